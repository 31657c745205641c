"""A fresh user for one test: its own home, XDG folders and the launcher's per-user files."""

import json
import os

APP_ID = "com.brenikmorvane.launcher"
GAME_FOLDER_NAME = "Brenik Morvane"


class UserProfile:
    def __init__(self, root):
        self.root = root
        self.home = os.path.join(root, "home")
        self.data_home = os.path.join(root, "data")
        self.config_home = os.path.join(root, "config")
        self.cache_home = os.path.join(root, "cache")
        self.runtime_dir = os.path.join(root, "runtime")
        for folder in (self.home, self.data_home, self.config_home, self.cache_home):
            os.makedirs(folder, exist_ok=True)
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)

    @property
    def app_dir(self):
        return os.path.join(self.data_home, APP_ID)

    @property
    def settings_path(self):
        return os.path.join(self.app_dir, "settings.json")

    @property
    def window_state_path(self):
        return os.path.join(self.app_dir, ".window-state.json")

    @property
    def log_path(self):
        return os.path.join(self.app_dir, "logs", "morvane-launcher.log")

    @property
    def default_game_dir(self):
        return os.path.join(self.data_home, GAME_FOLDER_NAME)

    def env(self):
        return {
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "GSETTINGS_BACKEND": "memory",
        }

    def write_settings(self, values):
        self._write_json(self.settings_path, values)

    def read_settings(self):
        return self._read_json(self.settings_path)

    def write_window_state(self, state):
        self._write_json(self.window_state_path, state)

    def read_window_state(self):
        return self._read_json(self.window_state_path)

    def _write_json(self, path, value):
        os.makedirs(self.app_dir, exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            json.dump(value, out)

    @staticmethod
    def _read_json(path):
        with open(path, encoding="utf-8") as src:
            return json.load(src)

    def log_text(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as src:
                return src.read()
        except FileNotFoundError:
            return ""
