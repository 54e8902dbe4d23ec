#!/usr/bin/python3
# Keeps a PNG of the whole X display in FILE, taken again every SECONDS, so
# a virtual display nobody can see can be looked at while it runs. Each
# picture replaces the last whole (written aside, then renamed).
#   display-picture.py FILE SECONDS
import os
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402


def main():
    if len(sys.argv) != 3:
        print("usage: display-picture.py FILE SECONDS", file=sys.stderr)
        return 2
    target, every = sys.argv[1], max(0.5, float(sys.argv[2]))
    aside = f"{target}.{os.getpid()}.tmp"
    if not Gdk.init_check([])[0]:
        print("display-picture.py: no display", file=sys.stderr)
        return 1
    while True:
        root = Gdk.get_default_root_window()
        picture = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
        if picture is not None and picture.savev(aside, "png", [], []):
            os.replace(aside, target)
        time.sleep(every)


if __name__ == "__main__":
    sys.exit(main())
