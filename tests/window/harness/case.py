"""The base of every window test: a private desktop and user, a release site on demand, and the
launcher started through WebDriver or directly. Everything a test starts is ended by its pid and
its folder removed at the end (kept, with the program's output shown, when the test failed or
MORVANE_WINDOW_KEEP=1)."""

import filecmp
import os
import shutil
import sys
import tempfile
import unittest

from . import programs
from .desktop import Desktop
from .launcher import DrivenRun, PlainRun
from .nginx import free_port
from .profile import UserProfile
from .release import ReleaseSite, build_waiting_game, write_game
from .x11 import X11

# Bounds for events that take long on a loaded two-core machine running a sanitizer build.
STARTUP_TIMEOUT = 90
INSTALL_TIMEOUT = 240


class WindowTestCase(unittest.TestCase):
    session_bus = True

    @classmethod
    def setUpClass(cls):
        missing = programs.missing_programs()
        if missing:
            raise unittest.SkipTest("missing programs: " + ", ".join(missing))

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="morvane-window-")
        self.addCleanup(self._remove_folder)
        self.runs = []
        self.desktop = Desktop(self._subfolder("desktop"), session_bus=self.session_bus).start()
        self.addCleanup(self.desktop.stop)
        self.x11 = X11(self.desktop)
        self.profile = UserProfile(self._subfolder("user"))
        self.site = None
        self._closed_port = free_port()
        self.game_started = os.path.join(self.folder, "game-started")
        self.game_may_exit = os.path.join(self.folder, "game-may-exit")
        # A game left running by a failed test ends too.
        self.addCleanup(self.let_game_exit)

    # -- the server side ---------------------------------------------------------------------

    def serve_release(self, data_files, version="1.0.0", news=None, status=None):
        """Publishes a game holding `data_files` and a BrenikMorvane.exe that runs until the test
        creates `self.game_may_exit`, and serves it with nginx."""
        site = ReleaseSite(self._subfolder("server"), programs.PUBLISH)
        exe = build_waiting_game(os.path.join(self.folder, "waiting-game"), self.game_started, self.game_may_exit)
        game = write_game(os.path.join(self.folder, "game-build"), data_files, exe)
        site.publish(game, version)
        feeds = {}
        if news is not None:
            feeds["news"] = news
        if status is not None:
            feeds["status"] = status
        site.write_feeds(**feeds)
        site.start()
        self.addCleanup(site.stop)
        self.site = site
        return site

    def assert_installed_as_published(self):
        """The default game folder holds every file of the published build, byte for byte."""
        build = os.path.join(self.folder, "game-build")
        names = sorted(os.path.relpath(os.path.join(folder, name), build)
                       for folder, _, files in os.walk(build) for name in files)
        _, differing, missing = filecmp.cmpfiles(build, self.profile.default_game_dir, names, shallow=False)
        self.assertEqual((differing, missing), ([], []),
                         f"files differing from / missing in {self.profile.default_game_dir}")

    # -- the program ---------------------------------------------------------------------------

    def launcher_env(self, extra=None, desktop=True):
        layers = [self.profile.env()]
        if desktop:
            layers.append(self.desktop.env())
            if not self.session_bus:
                layers.append({"PATH": self._without_bus_autolaunch()})
        layers.append(self.site.endpoints() if self.site is not None else self._unserved_endpoints())
        if extra:
            layers.append(extra)
        return programs.clean_environment(*layers)

    def start_driven(self, args=(), env=None):
        """The launcher under WebKitWebDriver; `run.page` drives its page."""
        run = DrivenRun(env or self.launcher_env(), self._output_file("driven"), args)
        self._track(run)
        return run

    def start_plain(self, args=(), env=None):
        run = PlainRun(env or self.launcher_env(), self._output_file("plain"), args)
        self._track(run)
        return run

    def _track(self, run):
        self.runs.append(run)
        self.addCleanup(self._check_sanitizers, run)
        self.addCleanup(run.stop)

    def _check_sanitizers(self, run):
        reports = run.sanitizer_reports()
        if reports:
            self.fail(f"sanitizer reports in {run.output}:\n" + "\n".join(reports[:20]))

    def _unserved_endpoints(self):
        """Without a release site every endpoint names a closed loopback port: a test never
        reaches out to the real servers."""
        origin = f"http://127.0.0.1:{self._closed_port}"
        return {"MORVANE_LATEST_URL": origin + "/latest.json", "MORVANE_MANIFEST_URL": origin + "/manifest.json",
                "MORVANE_NEWS_URL": origin + "/news.json", "MORVANE_STATUS_URL": origin + "/status.json",
                "MORVANE_WEBSITE_URL": origin + "/", "MORVANE_LAUNCHER_UPDATE_URL": "off"}

    def _without_bus_autolaunch(self):
        """PATH for a machine without any session bus. With no bus address GLib would start one
        through `dbus-launch --autolaunch` (the X11 session's fallback), so a failing dbus-launch
        comes first, as on a desktop without dbus-x11."""
        folder = self._subfolder("no-bus-bin")
        stub = os.path.join(folder, "dbus-launch")
        with open(stub, "w", encoding="utf-8") as out:
            out.write("#!/bin/sh\nexit 1\n")
        os.chmod(stub, 0o755)
        return folder + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")

    # -- the game --------------------------------------------------------------------------------

    def game_pid(self):
        """The running game's pid once it wrote it, else None."""
        try:
            with open(self.game_started, encoding="utf-8") as src:
                text = src.read().strip()
        except FileNotFoundError:
            return None
        return int(text) if text.isdigit() else None

    def let_game_exit(self):
        with open(self.game_may_exit, "w", encoding="utf-8"):
            pass

    # -- folders and failure reports ---------------------------------------------------------------

    def _subfolder(self, name):
        path = os.path.join(self.folder, name)
        os.makedirs(path, exist_ok=True)
        return path

    def _output_file(self, kind):
        return os.path.join(self.folder, f"{kind}-{len(self.runs) + 1}.out")

    def _failed(self):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None:
            return False
        return any(test is self for test, _ in [*result.failures, *result.errors])

    def _remove_folder(self):
        if self._failed() or os.environ.get("MORVANE_WINDOW_KEEP") == "1":
            self._report()
            return
        shutil.rmtree(self.folder, ignore_errors=True)

    def _report(self):
        out = sys.stderr
        out.write(f"\n--- {self.id()}: test folder kept at {self.folder}\n")
        for run in self.runs:
            text = run.output_text()
            out.write(f"--- output of {run.output} (last 60 lines)\n")
            out.write("\n".join(text.splitlines()[-60:]) + "\n")
        log = self.profile.log_text()
        if log:
            out.write(f"--- {self.profile.log_path} (last 40 lines)\n")
            out.write("\n".join(log.splitlines()[-40:]) + "\n")
