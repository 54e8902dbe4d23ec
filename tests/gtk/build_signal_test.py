#!/usr/bin/env python3
"""A stop signal to a run script during its build ends the build at once.

scripts/run and scripts/lib/local.sh build through vade_run_group
(scripts/lib/stop-signals.sh). Here a shell of that library builds a slow
build (tests/data/slow-build) whose one step tells when it started and when
a stop signal reached it, once with cmake --build itself and once with a
function that calls it, as scripts/run builds. Once the step runs, the shell
gets SIGTERM. cmake --build holds SIGTERM back while its build tool runs and
waits for it, so a stop that reaches cmake alone reaches the build tool only
once cmake is killed at the stop's bound. That bound is set past the
test's own here, so a stop that reaches cmake alone never reaches the step
and the test meets its bound; cmake itself may end at its signal or wait
for its tool, which the test leaves open. The shell must end with 143, and nothing
of the build may outlive it: this test is a child subreaper, so waiting for
children answers that there are none only when none is left. Each bound is
met only by a hang.
  build_signal_test.py <source dir> <output folder>
"""
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
BOUND_S = 300

src, out = sys.argv[1:3]

for program in ("cmake", "ninja"):
    if shutil.which(program) is None:
        print(f"{program} is not installed")
        sys.exit(77)

if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    print("FAILED: could not become a child subreaper")
    sys.exit(1)

shutil.rmtree(out, ignore_errors=True)
out = os.path.abspath(out)
build = f"{out}/build"
os.makedirs(out)
subprocess.run(["cmake", "-S", f"{src}/tests/data/slow-build", "-B", build, "-G", "Ninja"],
               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)


class Bound(Exception):
    pass


def on_alarm(signum, frame):
    raise Bound()


signal.signal(signal.SIGALRM, on_alarm)


def descendants(top):
    """The processes below top, as /proc shows them now."""
    below = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        below.setdefault(ppid, []).append(int(entry))
    found, queue = [], [top]
    while queue:
        kids = below.get(queue.pop(), [])
        found += kids
        queue += kids
    return found


def command(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def children():
    """This process's children (the ones adopted among them)."""
    me = os.getpid()
    kids = []
    for task in os.listdir(f"/proc/{me}/task"):
        try:
            with open(f"/proc/{me}/task/{task}/children") as f:
                kids += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return kids


def read_event(path, started_by=None):
    """The line written into the pipe at path; None if started_by (a pidfd)
    ends before a writer came."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        data = b""
        while True:
            watched = [fd] + ([started_by] if started_by is not None and not data else [])
            ready = select.select(watched, [], [])[0]
            if fd in ready:
                chunk = os.read(fd, 4096)
                if not chunk:
                    return data.decode()
                data += chunk
            else:
                return None
    finally:
        os.close(fd)


# Each build, with a stop bound longer than the test's: only a signal that
# reaches the build tool at once stops the step within the test's bound.
CASES = (
    ("cmake --build", 'vade_child_bound=3600; vade_run_group cmake --build "$1"'),
    ("a function that builds", 'vade_child_bound=3600; build() { cmake --build "$1"; }; vade_run_group build "$1"'),
)


def run(index, name, line):
    """One build, stopped by SIGTERM once its step runs; a list of failures."""
    failures = []
    events = f"{out}/events-{index}"
    os.makedirs(events)
    os.mkfifo(f"{events}/started")
    os.mkfifo(f"{events}/stopped")
    os.mkfifo(f"{events}/resume")
    with open(f"{out}/build-{index}.log", "wb") as log:
        top = subprocess.Popen(["bash", "-c", f'. "{src}/scripts/lib/stop-signals.sh"; {line}', "build", build],
                               env=dict(os.environ, VADE_TEST_EVENTS=events), stdin=subprocess.DEVNULL,
                               stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    top_fd, started, sent = os.pidfd_open(top.pid), None, 0.0
    signal.alarm(BOUND_S)
    try:
        started = read_event(f"{events}/started", top_fd)
        if started is None:
            failures.append(f"{name}: the build ended before its step started")
        else:
            cmakes = [pid for pid in descendants(top.pid) if command(pid) == "cmake"]
            if len(cmakes) != 1:
                failures.append(f"{name}: not one cmake below the shell ({cmakes})")
            top.send_signal(signal.SIGTERM)
            sent = time.monotonic()
            # Reached only when the signal reached the build tool itself.
            read_event(f"{events}/stopped")
            with open(f"{events}/resume", "w") as resume:
                resume.write("\n")
        # Every process left below it is adopted here and reaped at once.
        while True:
            pid, status = os.waitpid(-1, 0)
            if pid == top.pid:
                top.returncode = os.waitstatus_to_exitcode(status)
    except ChildProcessError:
        signal.alarm(0)
        if started is not None:
            print(f"{name}: the build ended within {time.monotonic() - sent:.1f} s of the signal")
    except Bound:
        listing = subprocess.run(["ps", "-o", "pid,ppid,args", "-p", ",".join(map(str, children() or [0]))],
                                 capture_output=True, text=True).stdout
        failures.append(f"{name}: a hang:\n{listing}")
        while True:
            for pid in children():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                pid, status = os.waitpid(-1, 0)
            except ChildProcessError:
                break
            if pid == top.pid:
                top.returncode = os.waitstatus_to_exitcode(status)
    os.close(top_fd)
    if started is not None and top.returncode != 128 + signal.SIGTERM:
        failures.append(f"{name}: the started process ended with {top.returncode}, not {128 + signal.SIGTERM}")
    return failures


failed = []
for index, (name, line) in enumerate(CASES):
    failures = run(index, name, line)
    for failure in failures:
        print(f"FAILED: {failure}")
    if failures:
        with open(f"{out}/build-{index}.log", errors="replace") as f:
            print("--- its output\n" + f.read()[-3000:])
    else:
        print(f"ok: SIGTERM during {name} ended the build tool and what it ran")
    failed += failures
sys.exit(1 if failed else 0)
