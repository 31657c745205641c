"""The native folder picker, driven with real key presses as a player would use the keyboard."""

from .polling import wait_until


class FolderDialog:
    def __init__(self, x11, owner_pid, main_window):
        self.x11 = x11
        self.owner_pid = owner_pid
        self.main_window = main_window
        self.window = None

    def wait_open(self, timeout=60):
        def shown():
            others = [w for w in self.x11.windows_of(self.owner_pid)
                      if w != self.main_window and self.x11.wm_state(w) == "Normal"]
            return others[0] if others else None

        self.window = wait_until(shown, timeout, "the folder dialog to open")
        self.x11.activate(self.window)
        return self

    def choose(self, path):
        """Types `path` into the dialog's location field and accepts it."""
        self.x11.activate(self.window)
        self.x11.key("ctrl+l")
        self.x11.key("ctrl+a")
        self.x11.type(path)
        self.x11.key("Return")

    def accept(self):
        """Accepts what the dialog shows, as it opened."""
        self.x11.activate(self.window)
        self.x11.key("Return")

    def cancel(self):
        self.x11.activate(self.window)
        self.x11.key("Escape")

    def wait_closed(self, timeout=30):
        wait_until(lambda: self.window not in self.x11.client_list(), timeout, "the folder dialog to close")
