#!/usr/bin/python3
"""Takes the README's pictures of the real launcher window (1180 x 740) on a private virtual
desktop: a first install downloading, the game running, the settings panel and a network error.

    /usr/bin/python3 -B tests/window/take_screenshots.py [--out FOLDER]

The release is published with morvane-publish and served by nginx on a free loopback port; the
programs are found as the window tests find them (MORVANE_*_BIN, else build/ci). Pictures are
written as JPEG into docs/screenshots/ unless --out names another folder."""

import argparse
import contextlib
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import programs  # noqa: E402
from harness.desktop import Desktop  # noqa: E402
from harness.launcher import DrivenRun  # noqa: E402
from harness.nginx import free_port  # noqa: E402
from harness.polling import wait_until  # noqa: E402
from harness.profile import UserProfile  # noqa: E402
from harness.release import ReleaseSite, build_waiting_game, write_game  # noqa: E402
from harness.x11 import X11  # noqa: E402

WINDOW_SIZE = (1180, 740)

NEWS = {
    "schemaVersion": 1,
    "updatedAt": "2026-10-03T12:00:00Z",
    "items": [
        {"id": "welcome", "title": "Welcome to Brenik", "date": "2026-09-12", "category": "announcement",
         "summary": "New to the city? Start here: the guilds, the wards and where to find a warm meal."},
        {"id": "autumn-fair", "title": "The Autumn Fair comes to Harrowgate", "date": "2026-10-03",
         "category": "event",
         "summary": "Lantern races, brass-duelling and a travelling menagerie fill the market square."},
        {"id": "patch-1-0-4", "title": "Patch 1.0.4: Tidewater fixes", "date": "2026-10-01", "category": "patch",
         "summary": "Ferry timetables, smoother lamplight and a long list of quest fixes along the Tidewater."},
        {"id": "dev-lamps", "title": "How the lamps learned to flicker", "date": "2026-09-20", "category": "dev",
         "summary": "A look behind the city's night lighting, from the first sketches to the shader."},
    ],
}
STATUS = {"schemaVersion": 1, "world": "Brenik", "online": True, "playersOnline": 37, "uptime": "4h 12m"}


def sample_game():
    """About 12 MB in files named like a game's, so the download shows a file, speed and time left."""
    files = {}
    for i in range(4):
        files[f"data/paks/world-{i}.pak"] = os.urandom(2 * 1024 * 1024)
    for i in range(40):
        files[f"data/maps/region-{i:03d}.map"] = os.urandom(100 * 1024)
    return files


class Studio:
    def __init__(self, root, out, stack):
        self.root, self.out, self.stack = root, out, stack
        self.desktop = Desktop(self._folder("desktop")).start()
        stack.callback(self.desktop.stop)
        self.x11 = X11(self.desktop)
        self.started = os.path.join(root, "game-started")
        self.may_exit = os.path.join(root, "game-may-exit")
        stack.callback(self.let_game_exit)

    def _folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def let_game_exit(self):
        open(self.may_exit, "w").close()

    def serve(self):
        site = ReleaseSite(self._folder("server"), programs.PUBLISH)
        exe = build_waiting_game(os.path.join(self.root, "waiting-game"), self.started, self.may_exit)
        game = write_game(os.path.join(self.root, "game-build"), sample_game(), exe)
        site.publish(game, "1.0.4", channel="live")
        site.write_feeds(NEWS, STATUS)
        site.start()
        self.stack.callback(site.stop)
        return site

    def launch(self, profile, endpoints):
        env = programs.clean_environment(self.desktop.env(), profile.env(), endpoints)
        run = DrivenRun(env, os.path.join(self.root, f"launcher-{os.path.basename(profile.root)}.out"))
        self.stack.callback(run.stop)
        window = self.x11.wait_main_window(run.pid, 90)
        return run, window

    def shoot(self, run, window, name):
        geometry = self.x11.geometry(window)
        if geometry[2:] != WINDOW_SIZE:
            raise SystemExit(f"the window is {geometry[2]}x{geometry[3]}, not {WINDOW_SIZE[0]}x{WINDOW_SIZE[1]}")
        # Fonts in place, two frames of the page drawn since, and the pointer off the window so
        # that nothing hovers.
        run.page.js_async("const done = arguments[0]; document.fonts.ready.then(() =>"
                          " requestAnimationFrame(() => requestAnimationFrame(() => done(true))));")
        self.x11.run("xdotool", "mousemove", "--sync", "1279", "799")
        path = os.path.join(self.out, name + ".jpg")
        self._wait_painted(window, path)
        self.x11.run("import", "-window", str(window), "-quality", "90", path)
        print("wrote", path)

    def _wait_painted(self, window, path):
        """The window's pixels lag the page by a few seconds on a software-rendered display:
        waits until two captures in a row look alike. The background's slow animation and a
        moving progress bar change a capture only a little; the page appearing over the first
        frame changes it a lot."""
        probe = path + ".probe.png"
        means = []

        def settled():
            self.x11.run("import", "-window", str(window), probe)
            means.append(float(self.x11.run("identify", "-format", "%[fx:mean]", probe)))
            recent = means[-2:]
            return len(recent) == 2 and max(recent) - min(recent) < 0.006

        try:
            wait_until(settled, 60, "the window's picture to settle", interval=0.7)
        finally:
            if os.path.exists(probe):
                os.remove(probe)


def take(studio):
    site = studio.serve()
    player = UserProfile(studio._folder("player"))
    # Slow enough to show the download, and the window stays up while the game runs.
    player.write_settings({"bandwidthLimitKBps": 512, "onLaunch": "stay-open"})
    run, window = studio.launch(player, site.endpoints())
    page = run.page

    page.wait_title("Ready to install", 90)
    page.click("primary-button")
    wait_until(lambda: page.attribute("progress-block", "data-phase") == "downloading"
               and int((page.text("progress-percent") or "0%").rstrip("%")) >= 15, 120, "the download to be under way")
    studio.shoot(run, window, "fresh-install-downloading")

    page.wait_title("Ready to play", 300)
    page.click("primary-button")
    page.wait_title("Game running", 60)
    studio.shoot(run, window, "game-running")
    studio.let_game_exit()
    page.wait_title("Ready to play", 60)

    page.click("settings-button")
    page.find("settings-panel")
    studio.shoot(run, window, "settings-panel")
    page.click("settings-close")
    run.close_by_button(studio.x11)

    # A newcomer whose launcher cannot reach the distribution server; news and status still come.
    newcomer = UserProfile(studio._folder("newcomer"))
    unreachable = f"http://127.0.0.1:{free_port()}"
    endpoints = {**site.endpoints(), "MORVANE_LATEST_URL": unreachable + "/latest.json",
                 "MORVANE_MANIFEST_URL": unreachable + "/manifest.json"}
    run, window = studio.launch(newcomer, endpoints)
    run.page.find("error-action", 120)
    wait_until(lambda: run.page.exists("news-card"), 60, "the news")
    studio.shoot(run, window, "network-error")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(programs.SOURCE_DIR, "docs", "screenshots"))
    args = parser.parse_args()
    missing = programs.missing_programs()
    if missing:
        raise SystemExit("missing programs: " + ", ".join(missing))
    os.makedirs(args.out, exist_ok=True)
    # The web engine's helpers may still write their caches for a moment after the program ended.
    with tempfile.TemporaryDirectory(prefix="morvane-screenshots-", ignore_cleanup_errors=True) as root:
        with contextlib.ExitStack() as stack:
            take(Studio(root, os.path.abspath(args.out), stack))


if __name__ == "__main__":
    main()
