#!/usr/bin/env python3
"""A stop signal to a run script during its build ends the build at once;
after it, the script still ends stand-ins that hold on.

scripts/run and scripts/lib/local.sh build through vade_run_group
(scripts/lib/stop-signals.sh). Here a build of a slow build
(tests/data/slow-build), whose one step tells when it started and when a
stop signal reached it, gets SIGTERM once the step runs. cmake --build holds
SIGTERM back while its build tool runs and waits for it, so a stop that
reaches cmake alone reaches the build tool only once cmake is killed at the
stop's bound.

First a shell of that library builds it, once with cmake --build itself and
once with a function that calls it, as scripts/run builds. That stop's bound
is set past the test's own, so a stop that reaches cmake alone never reaches
the step and the test meets its bound; cmake itself may end at its signal or
wait for its tool, which the test leaves open.

Then the scripts' own build steps, each in a case of its own: a cmake on
PATH ends every call at once but the case's, which runs the slow build's
step as its build tool and, as cmake --build does, holds the signal back and
waits for the tool. The scripts keep their own bound, so there the step must
be stopped while that cmake still waits for it: a stop that reached cmake
alone reaches the step only once the script has killed cmake. A last case
lets local.sh's build end and stops its window beside stand-ins that only
SIGKILL ends: the script must end them within a bound of its own.

The started process must end with 143, and nothing of it may outlive it:
this test is a child subreaper, so waiting for children answers that there
are none only when none is left. Each bound is met only by a hang.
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
src = os.path.abspath(src)

for program in ("cmake", "ninja", "clang-16", "clang++-16"):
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


# Stand-ins for what the run scripts run: cmake, and in local.sh's build
# folder the local stand-ins and the window.
bin_dir, local_build = f"{out}/bin", f"{out}/local"
STANDINS = {
    f"{bin_dir}/cmake": f"""#!/bin/sh
# cmake as the run scripts call it: each call ends at once but the one a case
# stops at (VADE_TEST_SLOW_CALL, counted from 1), which runs the slow build's
# step as its build tool and, as cmake --build does, holds a stop signal back
# while the tool runs and waits for it.
echo >>"$VADE_TEST_EVENTS/calls"
[ "$(wc -l <"$VADE_TEST_EVENTS/calls")" -eq "$VADE_TEST_SLOW_CALL" ] || exit 0
trap : TERM INT HUP
"{src}/tests/data/slow-build/step.sh" &
tool=$! code=0
while kill -0 "$tool" 2>/dev/null; do wait "$tool"; code=$?; done
exit "$code"
""",
    f"{local_build}/standins/vade-standins": """#!/bin/sh
# The local stand-ins: a key, and a server that tells it is ready and then
# holds on to SIGTERM, as one that hangs would.
[ "$1" != key ] || { echo AAAA; exit 0; }
while [ $# -gt 0 ]; do
  [ "$1" != --ready-file ] || ready=$2
  shift
done
trap '' TERM
echo '{}' >"$ready"
exec sleep 3600
""",
    f"{local_build}/zuriz-vade": """#!/bin/sh
# The window: tells it started, and ends at its stop.
echo $$ >"$VADE_TEST_EVENTS/started"
exec sleep 3600
""",
}
for path, text in STANDINS.items():
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
# The display is only named: the window stand-in never opens it.
SCRIPTS_ENV = {"PATH": f"{bin_dir}:{os.environ['PATH']}", "LOCALAPPDATA": f"{out}/home", "VADE_LOCAL_BUILD": local_build,
               "DISPLAY": ":0"}
local_sh = [f"{src}/scripts/lib/local.sh", "--skip-install-deps"]


def library(line):
    """A shell of the stop library running line, with a stop bound longer than
    the test's: only a signal that reaches the build tool at once stops the
    step within the test's bound."""
    return ["bash", "-c", f'. "{src}/scripts/lib/stop-signals.sh"; vade_child_bound=3600; {line}', "build", build]


# name, command, extra environment, what the signal must end: "build" (the
# slow step, with real cmake), "held build" (the slow step while the cmake
# stand-in still waits for it) or "window".
CASES = (
    ("cmake --build", library('vade_run_group cmake --build "$1"'), {}, "build"),
    ("a function that builds", library('build() { cmake --build "$1"; }; vade_run_group build "$1"'), {}, "build"),
    ("scripts/run's release build", [f"{src}/scripts/run", "--skip-install-deps"],
     dict(SCRIPTS_ENV, VADE_TEST_SLOW_CALL="2"), "held build"),
    ("local.sh's configure", local_sh, dict(SCRIPTS_ENV, VADE_TEST_SLOW_CALL="1"), "held build"),
    ("local.sh's build of the stand-ins", local_sh, dict(SCRIPTS_ENV, VADE_TEST_SLOW_CALL="2"), "held build"),
    ("local.sh's configure with the key", local_sh, dict(SCRIPTS_ENV, VADE_TEST_SLOW_CALL="3"), "held build"),
    ("local.sh's build", local_sh, dict(SCRIPTS_ENV, VADE_TEST_SLOW_CALL="4"), "held build"),
    ("local.sh's window beside stand-ins that hold on", local_sh, dict(SCRIPTS_ENV, VADE_TEST_SLOW_CALL="0"), "window"),
)


def running(pid):
    """pid is a process that has not ended."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def run(index, name, argv, extra_env, ends):
    """One start, stopped by SIGTERM once its step or window runs; a list of failures."""
    failures = []
    events = f"{out}/events-{index}"
    os.makedirs(events)
    os.mkfifo(f"{events}/started")
    os.mkfifo(f"{events}/stopped")
    os.mkfifo(f"{events}/resume")
    with open(f"{out}/build-{index}.log", "wb") as log:
        top = subprocess.Popen(argv, env=dict(os.environ, VADE_TEST_EVENTS=events, **extra_env),
                               stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    top_fd, started, sent = os.pidfd_open(top.pid), None, 0.0
    signal.alarm(BOUND_S)
    try:
        started = read_event(f"{events}/started", top_fd)
        if started is None:
            failures.append(f"{name}: it ended before its step or window started")
        elif ends == "window":
            top.send_signal(signal.SIGTERM)
            sent = time.monotonic()
        else:
            # The step names itself and what it runs once that runs: a stop
            # sent before it ran would miss it, and it would outlive the step.
            if len(started.split()) != 2 or not all(map(running, started.split())):
                failures.append(f"{name}: the step said it started before what a stop must end ran: {started.strip()!r}")
            cmakes = [pid for pid in descendants(top.pid) if command(pid) == "cmake"]
            if len(cmakes) != 1:
                failures.append(f"{name}: not one cmake below the shell ({cmakes})")
            top.send_signal(signal.SIGTERM)
            sent = time.monotonic()
            # Reached only when the signal reached the build tool itself, or
            # once the script killed what it ran.
            read_event(f"{events}/stopped")
            if ends == "held build" and not all(running(pid) for pid in cmakes):
                failures.append(f"{name}: the step was stopped only once the cmake that waited for it was killed")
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
            print(f"{name}: it ended within {time.monotonic() - sent:.1f} s of the signal")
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
for index, (name, argv, extra_env, ends) in enumerate(CASES):
    failures = run(index, name, argv, extra_env, ends)
    for failure in failures:
        print(f"FAILED: {failure}")
    if failures:
        with open(f"{out}/build-{index}.log", errors="replace") as f:
            print("--- its output\n" + f.read()[-3000:])
    else:
        print(f"ok: SIGTERM during {name} ended it and all it ran")
    failed += failures
sys.exit(1 if failed else 0)
