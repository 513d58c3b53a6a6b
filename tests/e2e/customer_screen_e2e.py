"""The customer screen on real displays: Xorg's dummy driver with a second
output that comes and goes, openbox, and the program built against the local
platform. The window opens on the customer-screen page, covers the second
display, closes when it goes away and comes back when it returns or when a
person closes it."""

from __future__ import annotations

import re
import signal
import time
import unittest

from e2e_common import ORIGIN, Session, no_other_instance, wait_until
from xharness import HarnessError

TITLE = "^Tarvo Customer Screen$"
DETECTED = 'second display detected; opening customer screen on Some("DUMMY1")'
PLACED = 'customer screen placed at PhysicalPosition { x: 1920, y: 0 } on monitor Some("DUMMY1")'


def count(text: str, needle: str) -> int:
    return text.count(needle)


SECOND_DISPLAY = (1920, 0, 1920, 1080)


def covered(s, wid: int) -> tuple[int, int, int, int]:
    """The window's frame once the window manager has carried out the placement
    (it applies the frame after the program's record), or the last one seen."""
    def frame():
        f = s.x.frame_geometry(wid)
        return (f.x, f.y, f.width, f.height)
    try:
        return wait_until(lambda: frame() == SECOND_DISPLAY and SECOND_DISPLAY, 5, "the frame")
    except HarnessError:
        return frame()


class CustomerScreen(unittest.TestCase):
    def test_follows_the_second_display(self):
        no_other_instance()
        with Session("customer-screen", second_display=True) as s:
            s.start()
            main = s.x.wait_window("^Tarvo v1\\.0\\.7$", timeout=30)
            started = time.monotonic()
            screen = s.x.wait_window(TITLE, timeout=5)
            self.assertLess(time.monotonic() - started, 1.5, "the customer screen came late")

            entry = s.platform.wait_request("/device/screen/customer/index", timeout=20)
            self.assertEqual(entry["query"], "d=2")
            wait_until(lambda: PLACED in s.log_text(), 10, "the placement record")
            self.assertEqual(covered(s, screen), SECOND_DISPLAY)
            log = s.log_text()
            self.assertEqual(count(log, DETECTED), 1)
            self.assertEqual(count(log, PLACED), 1)
            self.assertRegex(log, r"\]\[tarvo\]\[INFO\] " + re.escape(DETECTED))
            s.platform.wait_request("/main", timeout=20)
            time.sleep(1)  # let both pages paint
            s.screenshot("customer-screen-two-displays")

            # The display goes away: the window closes, silently.
            before = s.log_text()
            s.x.remove_second_display()
            wait_until(lambda: not s.x.search(TITLE), 3.5, "the customer screen to close")
            self.assertEqual(s.log_text(), before)
            self.assertIsNone(s.proc.poll(), "the program ended with the display")
            s.x.wait_window("^Tarvo v1\\.0\\.7$", timeout=5)

            # It comes back: the window opens again on it.
            s.x.add_second_display()
            again = s.x.wait_window(TITLE, timeout=3.5)
            wait_until(lambda: count(s.log_text(), PLACED) == 2, 5, "the second placement")
            self.assertEqual(covered(s, again), SECOND_DISPLAY)

            # A person closes it, once its page is there, while both displays
            # remain: it is back within a tick. The new window has a new id, so
            # the close is seen even when the new one comes before a poll.
            wait_until(lambda: len(s.platform.requests("/device/screen/customer/index")) == 2, 10,
                       "the second customer-screen page")
            s.x.close_window_until(again, lambda: again not in s.x.search(TITLE), "the customer screen to close by hand")
            s.x.wait_window(TITLE, timeout=3.5)
            wait_until(lambda: count(s.log_text(), DETECTED) == 3, 5, "the third opening")
            self.assertIsNone(s.proc.poll(), "the program ended")
            wait_until(lambda: len(s.platform.requests("/device/screen/customer/index")) == 3, 10,
                       "the third customer-screen page")

    def test_lands_on_the_second_display_when_opened_and_focused_under_the_pointer(self):
        # openbox puts each new window under the pointer and gives it the
        # focus. The program is held still while the second display comes on
        # and the pointer moves there, so the window opens under it.
        no_other_instance()
        with Session("customer-screen-under-pointer", placement="UnderMouse") as s:
            s.start()
            main = s.x.wait_window("^Tarvo v1\\.0\\.7$", timeout=30)
            wait_until(lambda: s.x.frame_geometry(main).x == 0, 5, "window main on the first display")
            s.proc.send_signal(signal.SIGSTOP)
            try:
                s.x.add_second_display()
                s.x.move_pointer(2880, 540)
            finally:
                s.proc.send_signal(signal.SIGCONT)
            screen = s.x.wait_window(TITLE, timeout=5)
            wait_until(lambda: "customer screen placed at" in s.log_text(), 10, "the placement record")
            self.assertEqual(covered(s, screen), SECOND_DISPLAY)
            self.assertIn(PLACED, s.log_text())
            self.assertEqual(s.x.frame_geometry(main).x, 0, "window main left the first display")
            self.assertNotIn("placement failed", s.log_text())

    def test_one_display_opens_nothing(self):
        no_other_instance()
        with Session("customer-screen-one") as s:
            s.start()
            s.x.wait_window("^Tarvo v1\\.0\\.7$", timeout=30)
            time.sleep(4)  # more than one tick of the check loop
            self.assertFalse(s.x.search(TITLE))
            self.assertNotIn("second display detected", s.log_text())
            self.assertFalse(s.platform.requests("/device/screen/customer/index"))


if __name__ == "__main__":
    unittest.main()
