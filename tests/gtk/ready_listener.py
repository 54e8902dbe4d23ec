#!/usr/bin/env python3
"""The update lab's side of a supervised release's start, for the window
tests: listens on 127.0.0.1, writes its port to PORT_FILE (a FIFO the test
reads), and prints the one ready line it is sent, which carries the
window's process id. A page that never gets ready is a hang: 5 minutes.
  ready_listener.py PORT_FILE
"""
import socket
import sys

s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
with open(sys.argv[1], "w") as f:
    f.write("%d\n" % s.getsockname()[1])
s.settimeout(300)
c, _ = s.accept()
c.settimeout(300)
data = b""
while not data.endswith(b"\n"):
    chunk = c.recv(4096)
    if not chunk:
        break
    data += chunk
sys.stdout.write(data.decode("utf-8", "replace"))
