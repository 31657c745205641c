"""The settings panel: a folder picked through the real folder dialog, the download limit and
what the launcher does when the game starts are kept in settings.json and shown again after
the launcher was closed and started again."""

import os
import unittest

from selenium.webdriver.common.keys import Keys

from harness.case import STARTUP_TIMEOUT, WindowTestCase
from harness.folder_dialog import FolderDialog
from harness.polling import wait_until
from harness.release import random_files


class SettingsTest(WindowTestCase):
    def test_choices_survive_a_restart(self):
        self.serve_release(random_files(2, 10_000))
        first_folder = os.path.join(self.folder, "games", "first")
        chosen_folder = os.path.join(self.folder, "library", "Brenik Games")
        os.makedirs(first_folder)
        os.makedirs(chosen_folder)
        self.profile.write_settings({"installDir": first_folder})

        run = self.start_driven()
        page = run.page
        window = self.x11.wait_main_window(run.pid, STARTUP_TIMEOUT)
        page.wait_loaded(STARTUP_TIMEOUT)
        page.click("settings-button")
        self.assertEqual(page.text("settings-folder"), first_folder)

        page.click("settings-browse")
        dialog = FolderDialog(self.x11, run.pid, window).wait_open()
        dialog.choose(chosen_folder)
        dialog.wait_closed()
        wait_until(lambda: page.text("settings-folder") == chosen_folder, 30,
                   lambda: f"the panel to show the chosen folder (it shows {page.text('settings-folder')!r}, "
                           f"error {page.text('settings-folder-error')!r})")

        # Opened again, the dialog starts in the folder now chosen: accepting it as it opened
        # keeps that folder.
        page.click("settings-browse")
        dialog = FolderDialog(self.x11, run.pid, window).wait_open()
        dialog.accept()
        dialog.wait_closed()
        self.assertEqual(page.text("settings-folder"), chosen_folder)

        slider = page.find("settings-limit-slider")
        slider.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
        wait_until(lambda: page.text("settings-limit") == "— 2.0 MB/s", 30,
                   lambda: f"the limit to read 2.0 MB/s (it reads {page.text('settings-limit')!r})")
        page.click("on-launch-stay-open")
        wait_until(lambda: page.attribute("on-launch-stay-open", "aria-checked") == "true", 30,
                   "Stay open to be chosen")
        self.assertFalse(page.find("settings-restore").is_enabled(),
                         "bringing the launcher back only applies to Minimize")
        page.click("settings-close")
        run.close_by_button(self.x11)

        saved = self.profile.read_settings()
        self.assertEqual(
            {key: saved.get(key) for key in ("installDir", "bandwidthLimitKBps", "onLaunch")},
            {"installDir": chosen_folder, "bandwidthLimitKBps": 2048, "onLaunch": "stay-open"})

        again = self.start_driven()
        page = again.page
        page.wait_loaded(STARTUP_TIMEOUT)
        page.click("settings-button")
        self.assertEqual(page.text("settings-folder"), chosen_folder)
        self.assertEqual(page.text("settings-limit"), "— 2.0 MB/s")
        self.assertEqual(page.find("settings-limit-slider").get_attribute("value"), "2048")
        self.assertEqual(page.attribute("on-launch-stay-open", "aria-checked"), "true")
        self.assertEqual(page.attribute("on-launch-minimize", "aria-checked"), "false")


if __name__ == "__main__":
    unittest.main()
