#!/usr/bin/env python3
"""The design documents still describe the tree they live in.

    design_docs_test.py <source folder>

Fails, naming each fault, when docs/DESIGN.md is missing, when the README's
"Set-up" section no longer links it, when a document links a file that is
gone, when a path a document names (in backticks, in a link or in a command
of a code block) under one of the project's folders no longer exists, when a
bare file name it names (`road.cpp`) is no file of the tree, or when a name
it writes as a call (`catch_from_start()`, `Workbench::handle()`) occurs in
no source file. A document that moves with the code keeps passing; one left
behind fails here instead of misleading its reader.

What a build, an install or a test run makes (`web/dist`,
`web/node_modules`, `web/test-output`, the folders under `build/`) is not in a fresh clone: a path under one of
GENERATED_PATHS is accepted without existing, and fails instead when git
does not ignore it, so no tracked file can hide there.
"""
import glob
import re
import subprocess
import sys
from pathlib import Path

ROOTS = ("src/", "tests/", "scripts/", "web/", "bench/", "standins/", "cmake/", "docs/", "runtime/", "build/")
# Folders a build or an install makes, which a document may name before they exist.
GENERATED_PATHS = ("web/node_modules", "web/dist", "web/test-output", "build")
# A bare file name with one of these endings must be a file of the tree.
SOURCE_ENDINGS = (".cpp", ".h", ".c", ".sh", ".py", ".mjs", ".js", ".ts", ".vue", ".cmake", ".in", ".md", ".html")
# Files the build makes; the documents may name them though no source is so named.
GENERATED = {"vade_config.h", "content_security_policy.h", "embedded_assets.cpp"}
# Where a name written as a call must occur.
CODE_FOLDERS = ("src", "tests", "standins", "bench", "scripts", "cmake", "web/src", "web/scripts", "web/tests")
CODE_ENDINGS = {".cpp", ".h", ".c", ".sh", ".py", ".mjs", ".js", ".ts", ".vue", ".cmake", ".txt", ".in"}
SKIP_FOLDERS = {"node_modules", "dist", ".git"}


def tree_files(root: Path):
    """The files of the source tree beneath root: those git tracks or would
    (so a build folder of any name is no part of it), else every file but
    the usual build output."""
    try:
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"], capture_output=True, check=True).stdout
        for name in listed.decode("utf-8", "replace").split("\0"):
            if name and (root / name).is_file():
                yield root / name
        return
    except (OSError, subprocess.CalledProcessError):
        pass
    for path in root.rglob("*"):
        parts = path.relative_to(root).parts
        if path.is_file() and not SKIP_FOLDERS.intersection(parts) and not parts[0].startswith("build"):
            yield path


def path_exists(root: Path, text: str) -> bool:
    # A placeholder (`<name>`, `<folder>`) stands for any one name.
    pattern = re.sub(r"<[^<>/]*>", "*", text).replace("…", "*")
    if any(c in pattern for c in "*?["):
        return bool(glob.glob(str(root / pattern)))
    return (root / pattern).exists()


def generated(path: str):
    """The folder of GENERATED_PATHS that path lies in, if any."""
    parts = path.rstrip("/")
    for folder in GENERATED_PATHS:
        if parts == folder or parts.startswith(folder + "/"):
            return folder
    return None


def git_ignores(root: Path, path: str):
    """Whether git ignores path (placeholders read as one name); None outside
    a git checkout, where nothing can be asked."""
    probe = re.sub(r"<[^<>/]*>", "x", path).replace("…", "x").replace("*", "x").rstrip("/") + "/x"
    try:
        answer = subprocess.run(["git", "-C", str(root), "check-ignore", "-q", "--no-index", "--", probe],
                                capture_output=True)
    except OSError:
        return None
    if answer.returncode not in (0, 1):
        return None
    return answer.returncode == 0


def candidates(document: str):
    """(kind, text) for each thing a document names: backtick spans, link
    targets, and the words of its fenced code blocks."""
    fenced = re.compile(r"^```.*?^```", re.S | re.M)
    for block in fenced.findall(document):
        for word in block.split():
            yield "word", word
    prose = fenced.sub("", document)
    # Indented code blocks (four spaces after a blank line) hold commands.
    for line in prose.splitlines():
        if line.startswith("    ") and not line.lstrip().startswith(("-", "|")):
            for word in line.split():
                yield "word", word
    for span in re.findall(r"`([^`\n]+)`", prose):
        yield "span", span.strip()
    for target in re.findall(r"\]\(([^)\s]+)\)", prose):
        yield "link", target


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    root = Path(sys.argv[1]).resolve()
    docs = root / "docs"
    faults = []

    design = docs / "DESIGN.md"
    if not design.is_file():
        faults.append("docs/DESIGN.md is missing")
    readme = (root / "README.md").read_text(encoding="utf-8") if (root / "README.md").is_file() else ""
    setup = re.search(r"^## Set-up\n(.*?)(?=^## |\Z)", readme, re.S | re.M)
    if not setup or "docs/DESIGN.md" not in setup.group(1):
        faults.append('README.md\'s "Set-up" section does not link docs/DESIGN.md')

    names = {p.name for p in tree_files(root)} | GENERATED
    code = None  # the text of every source file, read at the first call met

    for doc in sorted(docs.glob("*.md")):
        where = doc.relative_to(root)
        text = doc.read_text(encoding="utf-8")
        for kind, item in candidates(text):
            if kind == "link":
                if re.match(r"^[a-z]+:", item) or item.startswith("#"):
                    continue
                target = item.split("#", 1)[0]
                if target and not (doc.parent / target).exists():
                    faults.append(f"{where}: links {item}, which does not exist")
                continue
            # The first word of a span or a word of a command, without the
            # punctuation around it.
            word = item.split()[0] if item.split() else ""
            word = word.strip("\"',;:").rstrip(".")
            path = word.strip("()")
            if path.startswith(ROOTS):
                if generated(path):
                    if git_ignores(root, path) is False:
                        faults.append(f"{where}: names {path}, build output that git does not ignore")
                    continue
                if not path_exists(root, path):
                    faults.append(f"{where}: names {path}, which does not exist")
                continue
            if kind != "span" or " " in item:
                continue
            if re.fullmatch(r"\w[\w.+-]*", path) and path.endswith(SOURCE_ENDINGS):
                if path not in names:
                    faults.append(f"{where}: names the file {path}, which is no file of the tree")
                continue
            call = re.fullmatch(r"(?:[A-Za-z_]\w*::)*(~?[A-Za-z_]\w*)\(\)", word)
            if call:
                if code is None:
                    code = "\n".join(
                        p.read_text(encoding="utf-8", errors="replace")
                        for folder in CODE_FOLDERS for p in tree_files(root / folder)
                        if p.suffix in CODE_ENDINGS)
                if not re.search(r"\b" + re.escape(call.group(1)) + r"\b", code):
                    faults.append(f"{where}: names {word}, which occurs in no source file")

    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s) in the design documents")
        return 1
    print("the design documents name only what the tree holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
