"""Start-up: the window on the loading page, its size rules, logging, and shutting down."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, StandIn, pixel_colours, screenshot, wait_until  # noqa: E402

OFF_WHITE = (0xf5, 0xf6, 0xfb)
ACCENT = (0x4f, 0x46, 0xe5)


def near(colours, rgb, tolerance=10):
    total = 0
    for hexv, count in colours.items():
        c = tuple(int(hexv[i:i + 2], 16) for i in (0, 2, 4))
        if all(abs(a - b) <= tolerance for a, b in zip(c, rgb)):
            total += count
    return total


class Startup(unittest.TestCase):
    def setUp(self):
        self.standin = StandIn()
        # The session check never answers, so the window stays on the loading page.
        self.standin.respond("GET", "/en/account", hang=True)
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.stop()
        self.standin.stop()

    def test_the_window_opens_on_the_spinner_and_closing_it_ends_the_process(self):
        self.app = App(self.standin).start()
        wid = self.app.window_id()
        width, height = self.app.geometry(wid)
        self.assertEqual(width, 1280)
        self.assertGreater(height, 860, "the menu bar comes on top of the view's 860")
        shot = os.path.join(self.app.home, "loading.png")

        def painted():
            colours = pixel_colours(screenshot(shot), f"1280x860+0+{height - 860}")
            total = sum(colours.values())
            return colours if near(colours, OFF_WHITE, 1) / total > 0.8 else None

        # The page paints a moment after the window maps.
        colours = wait_until(painted, timeout=30, interval=0.5, what="the off-white loading page")
        self.assertGreater(near(colours, ACCENT, 12), 20, "the spinner's accent is drawn")
        hints = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
        self.assertRegex(hints, r"minimum size: (9\d\d|[1-9]\d{3}) by ([6-9]\d\d|[1-9]\d{3})")
        self.app.close_window(wid)
        self.assertEqual(self.app.wait_exit(), 0)

    def test_a_second_launch_hands_over_and_exits_zero(self):
        self.app = App(self.standin).start()
        self.app.window_id()
        self.assertEqual(self.app.launch_again(["-flag"]), 0)
        self.assertIsNone(self.app.proc.poll(), "the first instance keeps running")


class Logging(unittest.TestCase):
    def run_briefly(self, env, log_level):
        standin = StandIn()
        standin.respond("GET", "/en/account", hang=True)
        app = App(None, env=env, log_level=log_level)
        try:
            app.start()
            app.window_id()
            time.sleep(1.0)
            return app.log()
        finally:
            app.stop()
            standin.stop()

    def test_without_a_filter_no_line_of_ours_is_written(self):
        log = self.run_briefly({"QUILLBOX_BASE_URL": "http://127.0.0.1:9"}, None)
        self.assertNotIn("quillbox_desktop_lib", log)
        self.assertNotIn("[config]", log)

    def test_the_config_lines_follow_the_filter(self):
        log = self.run_briefly({"QUILLBOX_BASE_URL": "http://127.0.0.1:9/", "QUILLBOX_EDITOR_URL": "ftp://x"}, "info")
        self.assertRegex(log, r"\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ info\s+quillbox_desktop_lib::config\] "
                              r"\[config\] QUILLBOX_BASE_URL = http://127\.0\.0\.1:9\n")
        self.assertIn("[config] QUILLBOX_EDITOR_URL=ftp://x is not an absolute http(s) URL; "
                      "using https://editor.quillbox.com", log)

    def test_a_target_filter_admits_only_that_target(self):
        log = self.run_briefly({"QUILLBOX_BASE_URL": "http://127.0.0.1:9"}, "quillbox_desktop_lib::auth=info")
        self.assertNotIn("[config]", log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
