#!/usr/bin/env python3
"""What the workbench opens for the technician outlives it and gets none of
its output.

The probe runs the product's opener (GioOpener) with a pipe as its stdout
and stderr, in a process group of its own: the supervised workbench under
its update lab. It opens a page (the browser of the sign-in) or a folder
(the file manager of the workspace folder), whose default handler, in XDG
folders of the test's own, is fake_url_handler.py. Once the probe has opened
it, the test does what the lab's watchdog and reader do when the lab ends:
it kills the probe's process group and closes the pipe's reader. Then it
lets the handler go on. The handler writes on its outputs, as a browser
does, and must live to report: its outputs /dev/null, a session of its own,
the user's umask, and the environment and working folder the technician's
session would give it. The probe is started as the update lab starts the
workbench: the lab's handshake, the deferred refresh, the release's folder
as its working folder; the user has a shader cache folder of their own.
Each bound is met only by a hang.
  opener_test.py <vade-opener-probe> <fake_url_handler.py> <output folder>
"""
import json
import os
import pathlib
import select
import shutil
import signal
import socket
import subprocess
import sys

HANG_BOUND_S = 180
USER_UMASK = 0o022

probe_exe, handler_exe, out = sys.argv[1:4]
shutil.rmtree(out, ignore_errors=True)
folders = {name: os.path.join(out, name)
           for name in ("home", "data", "data-dirs", "config", "config-dirs", "workspace", "release")}
for folder in folders.values():
    os.makedirs(folder)
applications = os.path.join(folders["data"], "applications")
os.makedirs(applications)
sock_path = os.path.join(out, "handler.sock")

# (what is opened, what the handler may be given for it)
CASES = [
    ("https://example.invalid/x", {"https://example.invalid/x"}),
    (folders["workspace"], {folders["workspace"], pathlib.Path(folders["workspace"]).as_uri()}),
]

with open(os.path.join(applications, "vade-fake-handler.desktop"), "w") as desktop:
    desktop.write("[Desktop Entry]\nType=Application\nName=Fake handler\n"
                  f'Exec="{handler_exe}" "{sock_path}" %u\n'
                  "MimeType=x-scheme-handler/https;inode/directory;\n")
with open(os.path.join(folders["config"], "mimeapps.list"), "w") as mimeapps:
    mimeapps.write("[Default Applications]\nx-scheme-handler/https=vade-fake-handler.desktop\n"
                   "inode/directory=vade-fake-handler.desktop\n")

env = {
    "PATH": os.environ["PATH"],
    "HOME": folders["home"],
    "XDG_DATA_HOME": folders["data"],
    "XDG_DATA_DIRS": folders["data-dirs"],
    "XDG_CONFIG_HOME": folders["config"],
    "XDG_CONFIG_DIRS": folders["config-dirs"],
    # No session bus, so GIO starts the handler itself and no bus is started for it.
    "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(out, "no-bus"),
    "GIO_USE_VFS": "local",
    "GSETTINGS_BACKEND": "memory",
    "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"])),
    "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", ""),
    "MESA_SHADER_CACHE_DIR": os.path.join(folders["home"], "own-shader-cache"),
}
# What the update lab hands the release, none of which the handler may get.
WORKBENCH_ONLY = {
    "VADE_UPDATE_ROOT": os.path.join(out, "store"),
    "VADE_UPDATE_HEALTH": "127.0.0.1:5000",
    "VADE_UPDATE_NONCE": "0" * 64,
    "VADE_UPDATE_VERSION": "0.1.0",
    "VADE_DEFER_LAUNCHER_REFRESH": "1",
}
env.update(WORKBENCH_ONLY)


class Failed(Exception):
    pass


def readable(fd, what):
    ready, _, _ = select.select([fd], [], [], HANG_BOUND_S)
    if not ready:
        raise Failed(f"no {what} within {HANG_BOUND_S} s")


def open_and_outlive(listener, target, given):
    """The handler's report on itself, once the probe that opened `target` is gone."""
    reader, writer = os.pipe()
    probe = subprocess.Popen([probe_exe, target], stdin=subprocess.DEVNULL, stdout=writer, stderr=writer,
                             env=env, cwd=folders["release"], process_group=0, umask=USER_UMASK)
    os.close(writer)
    link = None
    try:
        # The probe's own word, past whatever GLib warned on the way.
        said = b""
        while b"opened\n" not in said:
            readable(reader, "line from the probe")
            chunk = os.read(reader, 4096)
            if not chunk:
                raise Failed(f"the probe ended without opening: {said.decode(errors='replace')!r}")
            said += chunk

        readable(listener, "start of the handler")
        link, _ = listener.accept()
        heard = link.makefile("rb")
        readable(link, "word from the handler")
        started = heard.readline().split()
        if len(started) != 2 or started[0] != b"started":
            raise Failed(f"the handler said {started!r}")
        handler = os.pidfd_open(int(started[1]))

        # The lab ends: its watchdog kills the workbench's group, its reader goes.
        os.killpg(probe.pid, signal.SIGKILL)
        probe.wait()
        os.close(reader)
        reader = None

        try:
            link.sendall(b"go\n")
            readable(link, "report from the handler")
            line = heard.readline()
        except (BrokenPipeError, ConnectionResetError):
            line = b""
        readable(handler, "end of the handler")
        os.close(handler)
        if not line:
            raise Failed("the handler did not live on after the probe and its output's reader ended")
        report = json.loads(line)
        print("handler:", report)

        problems = []
        if report["uri"] not in given:
            problems.append(f"it was given {report['uri']!r}")
        for fd, points_to in enumerate(report["fds"]):
            if points_to != "/dev/null":
                problems.append(f"its fd {fd} is {points_to}, not /dev/null")
        if report["sid"] != report["pid"]:
            problems.append(f"it is in session {report['sid']}, not one of its own")
        if report["pgid"] == probe.pid:
            problems.append("it is in the probe's process group")
        if int(report["umask"], 8) != USER_UMASK:
            problems.append(f"its umask is {report['umask']}, not the user's {USER_UMASK:04o}")
        if os.path.realpath(report["cwd"]) != os.path.realpath(folders["home"]):
            problems.append(f"its working folder is {report['cwd']}, not the user's home")
        for name in WORKBENCH_ONLY:
            if name in report["env"]:
                problems.append(f"it got the workbench's {name}")
        if report["env"].get("MESA_SHADER_CACHE_DIR") != env["MESA_SHADER_CACHE_DIR"]:
            problems.append(f"its MESA_SHADER_CACHE_DIR is {report['env'].get('MESA_SHADER_CACHE_DIR')!r}, "
                            "not the user's own")
        if problems:
            raise Failed("; ".join(problems))
    finally:
        if probe.poll() is None:
            os.killpg(probe.pid, signal.SIGKILL)
            probe.wait()
        if reader is not None:
            os.close(reader)
        if link:
            link.close()


listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sock_path)
listener.listen(1)
failed = False
for target, given in CASES:
    try:
        open_and_outlive(listener, target, given)
        print(f"PASSED {target}")
    except Failed as failure:
        print(f"FAILED {target}: {failure}")
        failed = True
sys.exit(1 if failed else 0)
