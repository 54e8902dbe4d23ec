#!/usr/bin/python3
# Presses a button of a window on this session's display once it shows and
# can be pressed, found by its accessible name through the accessibility bus,
# as a screen reader's user would press it: the page under it sees an
# ordinary activation. Used where nobody can reach a virtual display.
#   press-button.py NAME SECONDS
# Answers 0 once pressed, 1 when no such button could be pressed in time.
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

MAX_DEPTH = 60


def find(node, name, depth=0):
    if node is None or depth > MAX_DEPTH:
        return None
    try:
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
            states = node.get_state_set()
            if states.contains(Atspi.StateType.ENABLED) and states.contains(Atspi.StateType.SHOWING):
                return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), name, depth + 1)
            if found:
                return found
    except GLib.Error:
        # A window or page that went away while it was read.
        return None
    return None


def main():
    if len(sys.argv) != 3:
        print("usage: press-button.py NAME SECONDS", file=sys.stderr)
        return 2
    name, deadline = sys.argv[1], time.monotonic() + float(sys.argv[2])
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            button = find(desktop.get_child_at_index(i), name)
            if button:
                try:
                    if Atspi.Action.do_action(button, 0):
                        print(f"pressed {name}", flush=True)
                        return 0
                except GLib.Error:
                    pass
        time.sleep(0.5)
    print(f"no button {name} to press", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
