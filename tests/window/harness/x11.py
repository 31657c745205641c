"""The window as the X server and the window manager see it, through xdotool, xprop, xwininfo
and ImageMagick's import: what WebDriver cannot reach (minimised state, focus, geometry, the
native folder dialog)."""

import re
import subprocess
import time

from .polling import WaitTimeout, holds_for, wait_until

WINDOW_TITLE = "Morvane Launcher"
WINDOW_CLASS = "morvane-launcher"


class X11:
    def __init__(self, desktop):
        self.desktop = desktop

    def run(self, *args, check=True):
        done = subprocess.run(list(args), env=self.desktop.x_env(), capture_output=True, text=True)
        if check and done.returncode != 0:
            raise RuntimeError(f"{' '.join(args)} failed ({done.returncode}): {done.stderr.strip()}")
        return done.stdout

    def client_list(self):
        """Every window the window manager manages (_NET_CLIENT_LIST), minimised ones included."""
        out = self.run("xprop", "-root", "_NET_CLIENT_LIST", check=False)
        return [int(value, 16) for value in re.findall(r"0x[0-9a-fA-F]+", out)]

    def prop(self, window, name):
        """The text after '=' or ':' of one property, or None when the window lacks it."""
        out = self.run("xprop", "-id", str(window), name, check=False)
        if "not found" in out or "no such atom" in out or not out.strip():
            return None
        match = re.match(r"^[^=:]*[=:]\s?(.*)$", out.strip(), re.S)
        return match.group(1) if match else None

    def wm_class(self, window):
        value = self.prop(window, "WM_CLASS") or ""
        return re.findall(r'"([^"]*)"', value)

    def title(self, window):
        value = self.prop(window, "_NET_WM_NAME") or self.prop(window, "WM_NAME") or ""
        match = re.match(r'^"(.*)"$', value.strip(), re.S)
        return match.group(1) if match else value

    def pid(self, window):
        value = self.prop(window, "_NET_WM_PID")
        return int(value) if value and value.strip().isdigit() else None

    def wm_state(self, window):
        """'Normal' or 'Iconic' for a window the manager took on; None for one it did not."""
        value = self.prop(window, "WM_STATE")
        match = re.search(r"window state:\s*(\w+)", value or "")
        return match.group(1) if match else None

    def net_wm_state(self, window):
        return re.findall(r"_NET_WM_STATE_\w+", self.prop(window, "_NET_WM_STATE") or "")

    def managed_windows(self):
        """Every managed launcher window (GTK's hidden leader window is not managed)."""
        return [w for w in self.client_list()
                if WINDOW_CLASS in (part.lower() for part in self.wm_class(w)) and self.wm_state(w) is not None]

    def main_windows(self):
        return [w for w in self.managed_windows() if self.title(w) == WINDOW_TITLE]

    def windows_of(self, pid):
        """Every managed window of process `pid` (its dialogs too)."""
        return [w for w in self.client_list() if self.pid(w) == pid]

    def wait_main_window(self, pid=None, timeout=90):
        """The one main window (of `pid` when given), once it is mapped."""

        def shown():
            windows = [w for w in self.main_windows() if pid is None or self.pid(w) == pid]
            if len(windows) > 1:
                raise AssertionError(f"{len(windows)} launcher windows are open: {windows}")
            return windows[0] if windows and self.wm_state(windows[0]) == "Normal" else None

        return wait_until(shown, timeout, "the launcher window to be shown")

    def frame_extents(self, window):
        """(left, right, top, bottom) of the frame the window manager draws around the window."""
        return tuple(int(v) for v in re.findall(r"\d+", self.prop(window, "_NET_FRAME_EXTENTS") or ""))

    def minimum_size(self, window):
        """The minimum size the program asks the window manager for, or None."""
        out = self.run("xprop", "-id", str(window), "WM_NORMAL_HINTS", check=False)
        match = re.search(r"minimum size: (\d+) by (\d+)", out)
        return (int(match.group(1)), int(match.group(2))) if match else None

    def is_minimized(self, window):
        return self.wm_state(window) == "Iconic" or "_NET_WM_STATE_HIDDEN" in self.net_wm_state(window)

    def is_viewable(self, window):
        return "IsViewable" in self.run("xwininfo", "-id", str(window), check=False)

    def is_shown(self, window):
        return self.wm_state(window) == "Normal" and not self.is_minimized(window) and self.is_viewable(window)

    def active_window(self):
        """The window the window manager says is active (its _NET_ACTIVE_WINDOW), or None."""
        out = self.run("xprop", "-root", "_NET_ACTIVE_WINDOW", check=False)
        match = re.search(r"window id # (0x[0-9a-fA-F]+)", out)
        return int(match.group(1), 16) if match else None

    def focused_window(self):
        out = self.run("xdotool", "getwindowfocus", check=False).strip()
        return int(out) if out.isdigit() else None

    def geometry(self, window):
        """(x, y, width, height) of the window's content on the screen."""
        out = self.run("xwininfo", "-id", str(window))
        values = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("w", "Width"), ("h", "Height")):
            values[key] = int(re.search(label + r":\s*(-?\d+)", out).group(1))
        return values["x"], values["y"], values["w"], values["h"]

    def minimize(self, window, timeout=30):
        """Minimises the window as a player would and waits until the window manager says it is.

        The request is sent again every few seconds: a window manager busy with the window's
        previous change (a raise and focus a moment ago) may drop one, and the tests are about what
        the launcher does once minimised, not about that race."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.run("xdotool", "windowminimize", str(window), check=False)
            if holds_for(3, lambda: self.is_minimized(window)):
                return
        raise WaitTimeout(f"timed out after {timeout:.0f} s waiting for the window to minimise")

    def activate(self, window):
        self.run("xdotool", "windowactivate", "--sync", str(window))

    def move(self, window, x, y):
        self.run("xdotool", "windowmove", "--sync", str(window), str(x), str(y))

    def resize(self, window, width, height):
        self.run("xdotool", "windowsize", "--sync", str(window), str(width), str(height))

    def click_at(self, x, y):
        """A real click of the primary button at a point of the screen."""
        self.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def key(self, *keys):
        """Real key presses (XTEST) to whatever has the focus; GTK ignores synthetic events."""
        self.run("xdotool", "key", "--delay", "60", *keys)

    def type(self, text):
        self.run("xdotool", "type", "--delay", "30", text)

    def capture(self, window, path):
        self.run("import", "-window", str(window), path)
