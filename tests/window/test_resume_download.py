"""A download stopped half way is continued later, fetching only what is still missing: in the
same window, and after the launcher was closed and started again."""

import os
import time
import unittest

from harness.case import INSTALL_TIMEOUT, STARTUP_TIMEOUT, WindowTestCase
from harness.polling import wait_until
from harness.release import random_files

FILE_COUNT = 6
FILE_SIZE = 256 * 1024
# Slow enough that the download is still running when the test presses Cancel.
LIMIT_KBPS = 128


def content_requests(requests):
    return [r for r in requests if r["path"].startswith("/content/")]


class ResumeDownloadTest(WindowTestCase):
    def setUp(self):
        super().setUp()
        self.serve_release(random_files(FILE_COUNT, FILE_SIZE))
        self.profile.write_settings({"bandwidthLimitKBps": LIMIT_KBPS})
        self.total = self.site.content_bytes()

    def test_resume_in_the_same_window(self):
        run = self.start_driven()
        fetched_before = self._install_and_cancel(run.page)
        self._resume_and_check(run.page, fetched_before)

    def test_resume_after_a_restart(self):
        run = self.start_driven()
        fetched_before = self._install_and_cancel(run.page)
        run.close_by_button(self.x11)
        again = self.start_driven()
        self._resume_and_check(again.page, fetched_before)

    def _install_and_cancel(self, page):
        """Starts the install, cancels it at a fifth or more; returns the bytes the page showed
        as downloaded when Cancel was pressed."""
        page.wait_title("Ready to install", STARTUP_TIMEOUT)
        page.click("primary-button")

        def percent_shown():
            if page.attribute("progress-block", "data-phase") != "downloading":
                return None
            text = page.text("progress-percent") or ""
            value = int(text.strip().rstrip("%") or 0)
            return value if value >= 20 else None

        percent = wait_until(percent_shown, INSTALL_TIMEOUT, "the download to pass a fifth")
        self.assertLess(percent, 90, "the download is too fast to be stopped half way")
        self.assertEqual(page.primary_label(), "Cancel")
        page.click("primary-button")
        page.wait_title("Cancelled", 60)
        page.wait_primary("install", 30)
        self.assertFalse(os.path.exists(os.path.join(self.profile.default_game_dir, "BrenikMorvane.exe")),
                         "a cancelled first install left a playable game")
        return percent * self.total // 100

    def _resume_and_check(self, page, fetched_before):
        page.wait_primary("install", STARTUP_TIMEOUT)
        resumed_at = time.time()
        page.click("primary-button")
        page.wait_title("Ready to play", INSTALL_TIMEOUT)

        # Requests are told apart by when they began: nginx logs a cancelled transfer only once
        # its connection closes, which may be after the resumed download started. What nginx
        # counts as sent before Cancel is no measure (it includes what sat unread in socket
        # buffers); what the resumed run fetched is, since all of it was read.
        second_run = content_requests(self.site.nginx.requests(since=resumed_at))
        sent_again = sum(r["bytes"] for r in second_run)
        # What the page showed as done stays done; a little slack for the percentage's rounding.
        allowance = self.total - fetched_before + self.total // 100 + 64 * 1024
        self.assertLessEqual(sent_again, allowance,
                             f"the resumed download fetched {sent_again} of {self.total} bytes, although "
                             f"{fetched_before} were shown as downloaded before Cancel: {second_run}")

        self.assert_installed_as_published()


if __name__ == "__main__":
    unittest.main()
