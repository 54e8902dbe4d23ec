#!/usr/bin/env python3
"""A stop signal ends the product while its start waits on the display.

The update lab is started against a display that takes the connection and
never answers it, so the window's creation waits for good, before any loop
runs. Once the display has the connection, the lab gets SIGTERM, SIGINT or
SIGHUP: it must end with 0, as the orderly stop ends it. Each bound is met
only by a hang.
  early_signal_test.py <zuriz-vade> <output folder>
"""
import os
import select
import shutil
import signal
import socket
import subprocess
import sys

CONNECT_BOUND_S = 180
END_BOUND_S = 180

exe, out = sys.argv[1:3]
shutil.rmtree(out, ignore_errors=True)
os.makedirs(os.path.join(out, "home"))


def silent_display():
    """A listening socket in the abstract name of a free display number, the
    one an X client tries first: it accepts and never says a word."""
    for number in range(400, 1400):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            listener.bind(f"\0/tmp/.X11-unix/X{number}")
        except OSError:
            listener.close()
            continue
        listener.listen(4)
        return number, listener
    print("FAILED: no free display number")
    sys.exit(1)


def status(code):
    return f"killed by {signal.Signals(-code).name}" if code < 0 else f"exited {code}"


fail = False
for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    number, listener = silent_display()
    home = os.path.join(out, "home")
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": home,
        "LOCALAPPDATA": os.path.join(home, "local"),
        "XDG_RUNTIME_DIR": home,
        "DISPLAY": f":{number}",
        "GDK_BACKEND": "x11",
        "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"])),
        "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", ""),
    }
    with open(os.path.join(out, f"{stop.name}.err"), "wb") as err:
        lab = subprocess.Popen([exe], env=env, stdin=subprocess.DEVNULL, stdout=err, stderr=err)
    readable, _, _ = select.select([listener], [], [], CONNECT_BOUND_S)
    if not readable:
        lab.kill()
        print(f"FAILED: {stop.name}: the lab never reached the display ({status(lab.wait())})")
        fail = True
        continue
    client, _ = listener.accept()
    lab.send_signal(stop)
    try:
        code = lab.wait(END_BOUND_S)
    except subprocess.TimeoutExpired:
        lab.kill()
        lab.wait()
        code = None
    client.close()
    listener.close()
    if code == 0:
        print(f"ok: {stop.name} while the display never answers: exited 0")
    else:
        said = "did not end" if code is None else status(code)
        print(f"FAILED: {stop.name} while the display never answers: {said}")
        with open(os.path.join(out, f"{stop.name}.err"), errors="replace") as err:
            print(err.read()[-2000:])
        fail = True
sys.exit(1 if fail else 0)
