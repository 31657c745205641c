"""A player's first start on a fresh machine: install the game, play, and the launcher steps
aside while the game runs."""

import unittest

from harness.case import INSTALL_TIMEOUT, STARTUP_TIMEOUT, WindowTestCase
from harness.polling import wait_until
from harness.processes import pid_alive
from harness.release import random_files


def percent_value(text):
    return int(text.strip().rstrip("%"))


class FirstStartTest(WindowTestCase):
    def test_install_then_play_minimises_the_window_until_the_game_exits(self):
        self.serve_release(random_files(5, 400_000))
        run = self.start_driven()
        page = run.page
        window = self.x11.wait_main_window(run.pid, STARTUP_TIMEOUT)

        page.wait_title("Ready to install", STARTUP_TIMEOUT)
        self.assertEqual(page.primary_label(), "Install")
        self.assertIn("not installed", page.text("version-line"))

        page.start_recording()
        page.click("primary-button")
        page.wait_title("Ready to play", INSTALL_TIMEOUT)
        page.wait_primary("play", 30)
        self.assertEqual(page.primary_label(), "Play")
        self.assertIn("v1.0.0", page.text("version-line"))

        seen = page.recorded()
        downloading = [s for s in seen if s["phase"] == "downloading"]
        self.assertTrue(downloading, f"the download was never shown: {seen}")
        self.assertTrue(any(s["kind"] == "cancel" for s in downloading),
                        f"no Cancel button while downloading: {downloading}")
        percents = [percent_value(s["percent"]) for s in downloading if s["percent"]]
        self.assertTrue(percents, f"no percentage while downloading: {downloading}")
        self.assertEqual(percents, sorted(percents), "the download's percentage went backwards")
        self.assertTrue(all(0 <= p <= 100 for p in percents), percents)

        self.assert_installed_as_published()

        page.click("primary-button")
        game = wait_until(self.game_pid, 60, "the game to start")
        wait_until(lambda: self.x11.is_minimized(window), 30, "the window to minimise while the game runs")
        page.wait_title("Game running", 30)

        self.let_game_exit()
        wait_until(lambda: self.x11.is_shown(window), 60, "the window to come back when the game exited")
        wait_until(lambda: self.x11.active_window() == window, 30, "the returned window to have the focus")
        page.wait_title("Ready to play", 30)
        self.assertFalse(pid_alive(game), "the window came back while the game still runs")


if __name__ == "__main__":
    unittest.main()
