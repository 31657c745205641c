"""How the launcher starts: waiting for a process named by --wait-pid (the program it replaced,
after a self-update), and refusing to start without a graphical session."""

import os
import subprocess
import threading
import time
import unittest

from harness.case import STARTUP_TIMEOUT, WindowTestCase
from harness.polling import wait_until

NO_DISPLAY_MESSAGE = "Morvane Launcher needs a graphical desktop session: no display could be opened."
WAIT_PID_LIMIT = 15


class ReapedProcess:
    """A child process reaped the moment it ends, so that it never lingers as a zombie (which a
    pid check would still see), with the time it ended."""

    def __init__(self, args):
        self.process = subprocess.Popen(args)
        self.ended_at = None
        self._waiter = threading.Thread(target=self._wait, daemon=True)
        self._waiter.start()

    def _wait(self):
        self.process.wait()
        self.ended_at = time.monotonic()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self._waiter.join()


class WaitPidTest(WindowTestCase):
    def _wait_window(self, run):
        self.x11.wait_main_window(run.pid, STARTUP_TIMEOUT + WAIT_PID_LIMIT)

    def test_window_appears_only_after_the_process_ended(self):
        waited_for = ReapedProcess(["sleep", "3"])
        self.addCleanup(waited_for.stop)
        run = self.start_plain(["--wait-pid", str(waited_for.process.pid)])

        # Until the process ends there must be no window at all.
        too_early = []

        def ended_or_window_too_early():
            if waited_for.ended_at is not None:
                return True
            # Seen before the end was recorded, and the end still not recorded after it was seen.
            if self.x11.main_windows() and waited_for.ended_at is None:
                too_early.append(time.monotonic())
                return True
            return False

        wait_until(ended_or_window_too_early, 30, "the waited-for process to end")
        self.assertEqual(too_early, [], "the window appeared while the waited-for process still ran")
        self.assertTrue(run.running, "the launcher ended while it waited")
        self._wait_window(run)

    def test_gives_up_waiting_for_a_process_that_keeps_running(self):
        waited_for = ReapedProcess(["sleep", "600"])
        self.addCleanup(waited_for.stop)
        run = self.start_plain(["--wait-pid", str(waited_for.process.pid)])
        self._wait_window(run)
        self.assertIsNone(waited_for.ended_at, "the process ended by itself")


class NoDisplayTest(WindowTestCase):
    def test_without_a_display_it_says_so_and_exits_1_writing_no_log(self):
        env = self.launcher_env(desktop=False)
        self.assertNotIn("DISPLAY", env)
        self.assertNotIn("WAYLAND_DISPLAY", env)
        run = self.start_plain(env=env)
        self.assertEqual(run.wait_exit(STARTUP_TIMEOUT), 1, run.output_text())
        self.assertIn(NO_DISPLAY_MESSAGE, run.output_text().splitlines())
        self.assertFalse(os.path.exists(self.profile.log_path), "a log was written")


if __name__ == "__main__":
    unittest.main()
