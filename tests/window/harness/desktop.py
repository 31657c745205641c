"""A private graphical session for one test: Xvfb on a display number the server picks itself,
the jwm window manager (minimising and focus need one) and, when asked, a D-Bus session bus.

Each test gets its own, so tests running side by side never share a display or a bus."""

import os
import subprocess

from .polling import wait_until
from .processes import end_process

SCREEN_WIDTH = 1280
SCREEN_HEIGHT = 800

# No tray and no tiling: the tray would reserve a strip of the screen and the stock "tiled"
# placement would move windows away from where the program puts them.
JWM_CONFIG = """<?xml version="1.0"?>
<JWM>
  <FocusModel>click</FocusModel>
  <SnapMode>none</SnapMode>
  <MoveMode>opaque</MoveMode>
  <ResizeMode>opaque</ResizeMode>
</JWM>
"""


class Desktop:
    def __init__(self, folder, session_bus=True):
        self.folder = folder
        self.session_bus = session_bus
        self.display = None
        self.bus_address = None
        self._xvfb = self._wm = self._bus = None

    def start(self):
        self._start_xvfb()
        self._start_wm()
        if self.session_bus:
            self._start_bus()
        return self

    def stop(self):
        for process in (self._bus, self._wm, self._xvfb):
            end_process(process)

    def env(self):
        """What a program needs to reach this session; the caller removes any inherited values."""
        values = {"DISPLAY": self.display}
        if self.bus_address:
            values["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return values

    def x_env(self):
        """Environment for the X tools (xdotool, xprop, xwininfo) on this display."""
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.display
        return env

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.folder, "xvfb.log"), "wb")
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=log, stderr=subprocess.STDOUT)
        os.close(write_end)
        with os.fdopen(read_end) as announced:
            number = announced.readline().strip()
        log.close()
        if not number:
            raise RuntimeError("Xvfb did not start; see " + os.path.join(self.folder, "xvfb.log"))
        self.display = f":{number}"

    def _start_wm(self):
        config = os.path.join(self.folder, "jwmrc")
        with open(config, "w", encoding="utf-8") as out:
            out.write(JWM_CONFIG)
        env = self.x_env()
        env["HOME"] = self.folder
        log = open(os.path.join(self.folder, "jwm.log"), "wb")
        self._wm = subprocess.Popen(["jwm", "-f", config], env=env, stdout=log, stderr=subprocess.STDOUT)
        log.close()

        def managing():
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.x_env(),
                                   capture_output=True, text=True)
            return "window id" in probe.stdout

        wait_until(managing, 30, "the window manager to take the display")

    def _start_bus(self):
        self._bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.bus_address = self._bus.stdout.readline().strip()
        self._bus.stdout.close()
        if not self.bus_address:
            raise RuntimeError("dbus-daemon did not print its address")
