#!/usr/bin/env python3
"""A stop signal to the run script's window on a virtual display ends all of it.

Starts, in a session of its own, what `scripts/run --xvfb` becomes once it
has built and installed the workbench: its virtual display
(scripts/lib/virtual-display.sh) running its private session
(scripts/lib/private-session.sh --chromium) running the workbench, here the
product itself in a supervised start whose supervisor is this test. Once the
workbench's ready line arrives (its page is ready), the started process gets
SIGTERM, SIGINT or SIGHUP. It must end with 128 + the signal's number, and
nothing it started may outlive it: this test is a child subreaper, so every
process below the started one that outlives its parent becomes its child,
and only when none is left does waiting for children answer that there are
none. The display's and the session's folders must be gone too. Two last
starts run beside the workbench something that ignores SIGTERM: a process
of the session, as a loaded machine's accessibility bus launcher held on to
it, and then the throwaway browser (a stand-in for chromium, opened through
the session's https handler): the session must kill each soon enough to
remove its folders before its display's bound for it runs out. Each bound is
met only by a hang.
  trial_signal_test.py <source dir> <zuriz-vade> <output folder>
"""
import ctypes
import os
import shutil
import select
import signal
import socket
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
READY_BOUND_S = 300
END_BOUND_S = 180

src, exe, out = sys.argv[1:4]

for program in ("Xvfb", "xauth", "mcookie", "dbus-daemon", "gnome-keyring-daemon", "gdbus", "chromium"):
    if shutil.which(program) is None:
        print(f"{program} is not installed")
        sys.exit(77)

if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    print("FAILED: could not become a child subreaper")
    sys.exit(1)

shutil.rmtree(out, ignore_errors=True)
out = os.path.abspath(out)
home, tmp = f"{out}/home", f"{out}/tmp"
os.makedirs(f"{home}/run", mode=0o700)
os.makedirs(tmp)
env = dict(os.environ)
for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_DIRS", "VADE_UPDATE_ROOT",
             "VADE_UPDATE_HEALTH", "VADE_UPDATE_NONCE", "VADE_UPDATE_VERSION"):
    env.pop(name, None)
env.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config", XDG_CACHE_HOME=f"{home}/cache",
           XDG_RUNTIME_DIR=f"{home}/run", LOCALAPPDATA=f"{home}/local", TMPDIR=tmp, GDK_BACKEND="x11")
env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))


class Bound(Exception):
    pass


def on_alarm(signum, frame):
    raise Bound()


signal.signal(signal.SIGALRM, on_alarm)


def ps(pids):
    """The processes of those ids, as ps shows them."""
    if not pids:
        return ""
    return subprocess.run(["ps", "-o", "pid,ppid,sid,args", "-p", ",".join(map(str, pids))],
                          capture_output=True, text=True).stdout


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


def runtime_folders(session):
    """The runtime folders in the environments of the processes of that session."""
    found = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.getsid(int(entry)) != session:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                for var in f.read().split(b"\0"):
                    if var.startswith(b"XDG_RUNTIME_DIR=/tmp/vade-run."):
                        found.add(var.split(b"=", 1)[1].decode())
        except OSError:
            pass
    return found


# A process of the session (its runtime folder in its environment) that only
# SIGKILL ends, started beside the workbench.
HOLDOUT = """run=${DBUS_SESSION_BUS_ADDRESS#unix:path=}
XDG_RUNTIME_DIR=${run%/*} sh -c 'trap "" TERM; exec sleep 3600' &
exec "$@"
"""


# The throwaway browser, opened before the workbench starts: a chromium on
# PATH that the session's browser starter runs, which tells the start that it
# runs once it ignores SIGTERM. Its command line keeps the session's profile
# folder, by which the session finds it.
BROWSER = """gio open https://127.0.0.1:9/vade/authorize || exit 1
read -r _ <"$VADE_TEST_BROWSER"
exec "$@"
"""
browser_bin = f"{out}/bin"
os.makedirs(browser_bin)
with open(f"{browser_bin}/chromium", "w") as f:
    f.write("""#!/usr/bin/env python3
import os
import signal
signal.signal(signal.SIGTERM, signal.SIG_IGN)
with open(os.environ["VADE_TEST_BROWSER"], "w") as events:
    events.write(f"{os.getpid()}\\n")
while True:
    signal.pause()
""")
os.chmod(f"{browser_bin}/chromium", 0o755)


def run(name, signum, beside):
    """One start, stopped by signum once the workbench is ready; a list of failures."""
    failures = []
    supervisor = socket.socket()
    supervisor.bind(("127.0.0.1", 0))
    supervisor.listen(1)
    supervisor.settimeout(READY_BOUND_S)
    root = f"{out}/root-{name}"
    os.makedirs(root)
    start_env = dict(env, VADE_UPDATE_ROOT=root, VADE_UPDATE_HEALTH="127.0.0.1:%d" % supervisor.getsockname()[1],
                     VADE_UPDATE_NONCE="0" * 64, VADE_UPDATE_VERSION="0.1.0", VADE_DEFER_LAUNCHER_REFRESH="1")
    if beside is BROWSER:
        start_env.update(PATH=f"{browser_bin}:{env['PATH']}", VADE_TEST_BROWSER=f"{out}/{name}.browser")
        os.mkfifo(start_env["VADE_TEST_BROWSER"])
    with open(f"{out}/{name}.stdout", "wb") as stdout, open(f"{out}/{name}.stderr", "wb") as stderr:
        command = ["sh", "-c", beside, "sh", exe] if beside else [exe]
        top = subprocess.Popen([f"{src}/scripts/lib/virtual-display.sh", f"{src}/scripts/lib/private-session.sh",
                                "--chromium"] + command, env=start_env, stdin=subprocess.DEVNULL, stdout=stdout,
                               stderr=stderr, start_new_session=True)
    # The ready line, or the start's end (a start that fails need not wait
    # for the bound).
    deadline, calling = time.monotonic() + READY_BOUND_S, False
    while not calling and top.poll() is None and time.monotonic() < deadline:
        calling = bool(select.select([supervisor], [], [], 1)[0])
    line = b""
    if calling:
        connection, _ = supervisor.accept()
        connection.settimeout(READY_BOUND_S)
        try:
            while not line.endswith(b"\n"):
                chunk = connection.recv(4096)
                if not chunk:
                    break
                line += chunk
        except socket.timeout:
            pass
        connection.close()
    supervisor.close()
    if not line.endswith(b"\n"):
        failures.append(f"{name}: no ready line from the workbench")
    folders = runtime_folders(top.pid)
    if len(folders) != 1:
        failures.append(f"{name}: the session's runtime folder was not found ({sorted(folders)})")

    top.send_signal(signum)
    sent = time.monotonic()
    # Every process left below it is adopted here and reaped at once (the
    # session waits for some of them to be gone): waiting answers "no child"
    # only once none is left.
    signal.alarm(END_BOUND_S)
    try:
        while True:
            pid, status = os.waitpid(-1, 0)
            if pid == top.pid:
                top.returncode = os.waitstatus_to_exitcode(status)
    except ChildProcessError:
        signal.alarm(0)
        print(f"{name}: everything it started ended within {time.monotonic() - sent:.1f} s of the signal")
    except Bound:
        failures.append(f"{name}: processes outlived it:\n{ps(children())}")
        # Killed, and what they leave is adopted in turn.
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
    if top.returncode != 128 + signum:
        failures.append(f"{name}: the started process ended with {top.returncode}, not {128 + signum}")

    kept = sorted(os.listdir(tmp)) + sorted(f for f in folders if os.path.exists(f))
    if kept:
        failures.append(f"{name}: folders left: {kept}")
        for entry in kept:
            shutil.rmtree(os.path.join(tmp, entry), ignore_errors=True)
    with open(f"{out}/{name}.stderr", errors="replace") as f:
        if any("ERROR: AddressSanitizer" in l or "runtime error" in l for l in f):
            failures.append(f"{name}: a sanitizer report")
    return failures


failed = []
for name, signum, beside in (("term", signal.SIGTERM, None), ("int", signal.SIGINT, None),
                             ("hup", signal.SIGHUP, None), ("term-holdout", signal.SIGTERM, HOLDOUT),
                             ("term-browser", signal.SIGTERM, BROWSER)):
    failures = run(name, signum, beside)
    if failures:
        for failure in failures:
            print(f"FAILED: {failure}")
        with open(f"{out}/{name}.stderr", errors="replace") as f:
            print("--- stderr\n" + "".join(f.readlines()[-30:]))
    else:
        print(f"ok: {name}: {signal.Signals(signum).name} ended the window, its session and its display, and their folders went")
    failed += failures
sys.exit(1 if failed else 0)
