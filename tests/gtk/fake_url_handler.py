#!/usr/bin/env python3
"""A desktop's default handler as opener_test.py installs it.

It tells the test it started, waits for the test's go (the workbench and
its lab have ended by then), writes on its outputs as a browser does, and
reports what its descriptors point to, its session, its group, its umask,
its working folder and its environment, as one JSON line on the test's
socket.
  fake_url_handler.py <test socket> <uri>
"""
import json
import os
import signal
import socket
import sys

# A real browser's SIGPIPE is at its default, whatever its starter ignored;
# Python's own start ignores it.
signal.signal(signal.SIGPIPE, signal.SIG_DFL)

test_socket, uri = sys.argv[1:3]
link = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
link.connect(test_socket)
link.sendall(f"started {os.getpid()}\n".encode())
heard = link.makefile("rb")
if heard.readline() != b"go\n":
    sys.exit(0)

print(f"fake handler: {uri}", flush=True)
print(f"fake handler: {uri}", file=sys.stderr, flush=True)

with open("/proc/self/status") as status:
    umask = next(line.split()[1] for line in status if line.startswith("Umask:"))
report = {
    "fds": [os.readlink(f"/proc/self/fd/{fd}") for fd in (0, 1, 2)],
    "sid": os.getsid(0),
    "pgid": os.getpgid(0),
    "pid": os.getpid(),
    "umask": umask,
    "cwd": os.getcwd(),
    "env": dict(os.environ),
    "uri": uri,
}
link.sendall((json.dumps(report) + "\n").encode())
link.close()
