"""A second start while the launcher runs opens no second window: it brings the first one back
(un-minimised, focused) and ends with status 0. Checked on a desktop with a D-Bus session bus
and on one without any."""

import unittest

from harness.case import STARTUP_TIMEOUT, WindowTestCase
from harness.polling import wait_until


class SecondStart:
    def test_second_start_brings_the_first_window_back(self):
        first = self.start_plain()
        window = self.x11.wait_main_window(first.pid, STARTUP_TIMEOUT)
        self.x11.minimize(window)

        second = self.start_plain()
        self.assertEqual(second.wait_exit(STARTUP_TIMEOUT), 0, second.output_text())

        wait_until(lambda: self.x11.is_shown(window), 30, "the first window to come back")
        wait_until(lambda: self.x11.active_window() == window, 30, "the first window to have the focus")
        self.assertEqual(self.x11.managed_windows(), [window], "a second window was opened")
        self.assertTrue(first.running, "the first launcher ended")

        # The first one still answers for itself afterwards: a third start finds it too.
        self.x11.minimize(window)
        third = self.start_plain()
        self.assertEqual(third.wait_exit(STARTUP_TIMEOUT), 0, third.output_text())
        wait_until(lambda: self.x11.is_shown(window), 30, "the first window to come back again")
        self.assertEqual(self.x11.managed_windows(), [window], "a second window was opened")


class SecondStartWithSessionBusTest(SecondStart, WindowTestCase):
    session_bus = True


class SecondStartWithoutSessionBusTest(SecondStart, WindowTestCase):
    session_bus = False


if __name__ == "__main__":
    unittest.main()
