"""Where the window opens: centred at 1180 x 740 the first time, where and as large as the
player left it after that, and centred again when the remembered place is on no monitor."""

import unittest

from harness.case import STARTUP_TIMEOUT, WindowTestCase
from harness.desktop import SCREEN_HEIGHT, SCREEN_WIDTH
from harness.polling import wait_until

INITIAL_SIZE = (1180, 740)
MINIMUM_SIZE = (980, 640)


def centred(width, height):
    return (SCREEN_WIDTH - width) // 2, (SCREEN_HEIGHT - height) // 2


class WindowGeometryTest(WindowTestCase):
    def _open_window(self, run):
        window = self.x11.wait_main_window(run.pid, STARTUP_TIMEOUT)
        return window, self.x11.geometry(window)

    def assertNear(self, actual, expected, what, tolerance=2):
        self.assertTrue(all(abs(a - e) <= tolerance for a, e in zip(actual, expected)),
                        f"{what}: window at {actual}, expected {expected}")

    def test_where_the_window_opens(self):
        remembered_size = (1000, 700)
        cases = [
            ("first start", None, (*centred(*INITIAL_SIZE), *INITIAL_SIZE)),
            ("remembered place", {"width": 1000, "height": 700, "x": 120, "y": 60, "maximized": False},
             (120, 60, *remembered_size)),
            ("right of every monitor", {"width": 1000, "height": 700, "x": 5000, "y": 60, "maximized": False},
             (*centred(*remembered_size), *remembered_size)),
            ("above and left of every monitor",
             {"width": 1000, "height": 700, "x": -4000, "y": -3000, "maximized": False},
             (*centred(*remembered_size), *remembered_size)),
        ]
        for name, state, expected in cases:
            with self.subTest(name):
                if state is not None:
                    self.profile.write_window_state(state)
                run = self.start_plain()
                _, geometry = self._open_window(run)
                self.assertNear(geometry, expected, name)
                run.stop()

    def test_the_window_manager_sees_the_name_minimum_size_and_no_frame(self):
        run = self.start_plain()
        window, _ = self._open_window(run)
        self.assertEqual(self.x11.title(window), "Morvane Launcher")
        self.assertEqual(self.x11.wm_class(window)[0], "morvane-launcher")
        self.assertEqual(self.x11.minimum_size(window), MINIMUM_SIZE)
        self.assertEqual(self.x11.frame_extents(window), (0, 0, 0, 0), "the window manager drew a frame")

    def test_a_remembered_size_below_the_minimum_is_not_taken(self):
        self.profile.write_window_state({"width": 400, "height": 300, "x": 10, "y": 10, "maximized": False})
        run = self.start_plain()
        _, (_, _, width, height) = self._open_window(run)
        self.assertGreaterEqual(width, MINIMUM_SIZE[0])
        self.assertGreaterEqual(height, MINIMUM_SIZE[1])

    def test_remembered_maximised_window_opens_maximised(self):
        self.profile.write_window_state({"width": 1000, "height": 700, "x": 100, "y": 50, "maximized": True})
        run = self.start_plain()
        window, geometry = self._open_window(run)
        wait_until(lambda: self.x11.geometry(window) == (0, 0, SCREEN_WIDTH, SCREEN_HEIGHT), 30,
                   lambda: f"the window to fill the screen (it is at {self.x11.geometry(window)})")
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", self.x11.net_wm_state(window))

    def test_size_and_place_come_back_after_a_restart(self):
        run = self.start_driven()
        window, _ = self._open_window(run)
        run.page.wait_loaded(STARTUP_TIMEOUT)
        self.x11.move(window, 90, 40)
        self.x11.resize(window, 1020, 690)
        wait_until(lambda: self.x11.geometry(window) == (90, 40, 1020, 690), 30,
                   lambda: f"the window to move and resize (it is at {self.x11.geometry(window)})")
        run.close_by_button(self.x11)

        state = self.profile.read_window_state()
        self.assertEqual(state, {"width": 1020, "height": 690, "x": 90, "y": 40, "maximized": False})

        again = self.start_plain()
        _, geometry = self._open_window(again)
        self.assertNear(geometry, (90, 40, 1020, 690), "after a restart")


if __name__ == "__main__":
    unittest.main()
