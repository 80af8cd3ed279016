"""Start-up: the window on the loading page, its size rules, logging, and shutting down."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, StandIn, install_recording_handler, pixel_colours, process_tree, screenshot, wait_until, stop_checked  # noqa: E402

OFF_WHITE = (0xf5, 0xf6, 0xfb)
ACCENT = (0x4f, 0x46, 0xe5)
WHITE = (0xff, 0xff, 0xff)
TOAST = (0x1a, 0x1f, 0x36)
LOADING_ALLOWED = "[nav] allow app://localhost/loading.html"
# WebKit's compositing thread, "ThreadedCompositor", under the 15 characters a thread's name keeps.
COMPOSITOR = "Compositor"


def near(colours, rgb, tolerance=10):
    total = 0
    for hexv, count in colours.items():
        c = tuple(int(hexv[i:i + 2], 16) for i in (0, 2, 4))
        if all(abs(a - b) <= tolerance for a, b in zip(c, rgb)):
            total += count
    return total


def web_process_threads(app):
    """Each web process of the app's tree, by pid, with the names of its threads."""
    out = {}
    for pid in process_tree(app.proc.pid)[1:]:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            names = set()
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/comm") as f:
                    names.add(f.read().strip())
            out[pid] = names
        except OSError:
            continue
    return out


def composited(threads):
    return {pid for pid, names in threads.items() if any(COMPOSITOR in n for n in names)}


def view_colours(app, height, name):
    return pixel_colours(screenshot(os.path.join(app.home, name)), f"1280x860+0+{height - 860}")


def menubar_colour(app, height):
    """The colour most of the menu bar shows: the window's background behind its items."""
    colours = pixel_colours(screenshot(os.path.join(app.home, "menubar.png")), f"1280x{height - 860}+0+0")
    hexv = max(colours, key=colours.get)
    return tuple(int(hexv[i:i + 2], 16) for i in (0, 2, 4))


class Startup(unittest.TestCase):
    def setUp(self):
        self.standin = StandIn()
        # The session check never answers, so the window stays on the loading page.
        self.standin.respond("GET", "/en/account", hang=True)
        self.app = None

    def tearDown(self):
        stop_checked(self.app, self.standin)

    def test_the_window_opens_on_the_spinner_and_closing_it_ends_the_process(self):
        self.app = App(self.standin).start()
        wid = self.app.window_id()
        width, height = self.app.geometry(wid)
        self.assertEqual(width, 1280)
        self.assertGreater(height, 860, "the menu bar comes on top of the view's 860")
        shot = os.path.join(self.app.home, "loading.png")

        def spinner():
            colours = pixel_colours(screenshot(shot), f"1280x860+0+{height - 860}")
            return colours if near(colours, ACCENT, 12) > 20 else None

        # The window is in the page's colour from its first frame; the spinner comes with the page.
        colours = wait_until(spinner, timeout=30, interval=0.5, what="the loading page's spinner")
        self.assertGreater(near(colours, OFF_WHITE, 1) / sum(colours.values()), 0.8, "the off-white loading page")
        hints = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
        self.assertRegex(hints, r"minimum size: (9\d\d|[1-9]\d{3}) by ([6-9]\d\d|[1-9]\d{3})")
        # The window icon comes once the loading page is drawn; the window is named for it.
        wait_until(lambda: "Icon (" in subprocess.run(["xprop", "-id", wid, "_NET_WM_ICON"], capture_output=True,
                                                      text=True).stdout, timeout=30, interval=0.5, what="the window icon")
        self.assertNotEqual(menubar_colour(self.app, height), OFF_WHITE, "the menu bar keeps the theme's colour")
        self.assertEqual(self.app.log().count(LOADING_ALLOWED), 1, "the loading page is judged once")
        self.app.close_window(wid)
        self.assertEqual(self.app.wait_exit(), 0)

    def test_the_menus_work_on_the_spinner_while_the_check_is_held(self):
        self.standin.respond("GET", "/en/account", hold=True, json={"email": "user@example.com", "name": "Test User"})
        self.app = App(self.standin)
        opened_file = os.path.join(self.app.home, "opened.txt")
        install_recording_handler(self.app.home, "fake-browser", f'echo "$1" >> "{opened_file}"', "%u",
                                  ["x-scheme-handler/http", "x-scheme-handler/https"])
        self.app.plant_session(self.standin)
        self.app.start()
        wid = self.app.window_id()
        _, height = self.app.geometry(wid)
        wait_until(lambda: near(view_colours(self.app, height, "loading.png"), ACCENT, 12) > 20, timeout=30,
                   interval=0.5, what="the loading page's spinner")
        # A right-click on the spinner: the page keeps the context menu away, as every page does.
        subprocess.run(["xdotool", "mousemove", "--window", wid, "200", str(height - 600), "click", "3"], check=True,
                       timeout=10)
        shot = os.path.join(self.app.home, "save-on-spinner.png")

        def notice():
            # Until the page's listeners are in, the key finds nobody: pressed again until it shows.
            self.app.key(wid, "ctrl+s")
            return near(pixel_colours(screenshot(shot), f"1280x80+0+{height - 860}"), TOAST, 2) > 2000

        wait_until(notice, timeout=40, interval=1.0, what="the notice on the spinner")
        below_click = pixel_colours(shot, f"300x300+200+{height - 600}")
        self.assertEqual(near(below_click, OFF_WHITE, 1), sum(below_click.values()), "no menu below the click")
        self.app.key(wid, "F10")
        self.app.key(wid, "Left")
        self.app.key(wid, "Return")
        wait_until(lambda: os.path.exists(opened_file) and "https://quillbox.com" in open(opened_file).read(),
                   timeout=30, what="the website in the browser")
        self.assertEqual(len(self.standin.requests("GET", "/en/account")), 1)
        self.assertNotIn("welcome.html", self.app.log(), "the check is still held")
        self.standin.release()
        self.app.wait_log("[nav] allow app://localhost/welcome.html")

    def test_a_page_that_replaces_the_loading_page_at_once_is_laid_on_white(self):
        # Signed out, the check answers at once: the sign-in page may come before the loading
        # page's own request, which must still be judged.
        self.standin.respond("GET", "/en/account", status=401)
        self.app = App(self.standin).start()
        _, height = self.app.geometry(self.app.window_id())
        self.app.wait_log("[nav] allow app://localhost/login.html")
        wait_until(lambda: near(view_colours(self.app, height, "login.png"), WHITE, 0) > 0, timeout=20, interval=0.5,
                   what="the sign-in page's white card")
        self.assertEqual(self.app.log().count(LOADING_ALLOWED), 1)

    def test_the_menu_bar_follows_a_dark_theme_while_the_view_wears_the_page(self):
        self.standin.respond("GET", "/en/account", hold=True, json={"email": "user@example.com", "name": "Test User"})
        self.app = App(self.standin, env={"GTK_THEME": "Adwaita:dark"})
        self.app.plant_session(self.standin)
        self.app.start()
        _, height = self.app.geometry(self.app.window_id())
        colours = wait_until(lambda: (lambda c: c if near(c, ACCENT, 12) > 20 else None)(
            view_colours(self.app, height, "dark.png")), timeout=30, interval=0.5, what="the loading page's spinner")
        self.assertGreater(near(colours, OFF_WHITE, 1) / sum(colours.values()), 0.8, "the view wears the page")
        self.assertLess(sum(menubar_colour(self.app, height)), 3 * 100, "a dark menu bar")
        # Its titles are drawn light on it: readable.
        bar = pixel_colours(os.path.join(self.app.home, "menubar.png"))
        self.assertGreater(sum(n for hexv, n in bar.items() if int(hexv[0:2], 16) > 200), 50, "light titles")
        self.standin.release()

    def test_the_spinner_is_painted_without_the_compositor_and_the_next_page_with_it(self):
        # Signed in, and the check's answer held back until the spinner shows.
        self.standin.respond("GET", "/en/account", hold=True, json={"email": "user@example.com", "name": "Test User"})
        self.app = App(self.standin)
        self.app.plant_session(self.standin)
        self.app.start()
        _, height = self.app.geometry(self.app.window_id())
        wait_until(lambda: near(view_colours(self.app, height, "loading.png"), ACCENT, 12) > 20, timeout=30,
                   interval=0.5, what="the loading page's spinner")
        on_spinner = web_process_threads(self.app)
        self.assertTrue(on_spinner, "a web process paints the spinner")
        self.assertEqual(composited(on_spinner), set(), "the spinner needs no GL compositor")
        self.standin.release()
        self.app.wait_log("[nav] allow app://localhost/welcome.html")
        # The home page comes in the same web process, which now composites it, and it shows.
        with_compositor = wait_until(lambda: composited(web_process_threads(self.app)), timeout=30,
                                     what="a web process with the compositor")
        self.assertTrue(with_compositor & set(on_spinner), "the spinner's own process composites the next page")
        wait_until(lambda: near(view_colours(self.app, height, "home.png"), ACCENT, 12) > 1000, timeout=30,
                   interval=0.5, what="the home page's Open PDF button painted")

    def test_a_second_launch_hands_over_and_exits_zero(self):
        self.app = App(self.standin).start()
        self.app.window_id()
        self.assertEqual(self.app.launch_again(["-flag"]), 0)
        self.assertIsNone(self.app.proc.poll(), "the first instance keeps running")


class Logging(unittest.TestCase):
    def run_briefly(self, env, log_level):
        """The log up to the window's showing: the origins are read while the window is built."""
        app = App(None, env=env, log_level=log_level)
        try:
            app.start()
            app.window_id()
            return app.log()
        finally:
            app.stop()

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

    def test_the_editor_origin_is_read_before_the_site_origin(self):
        log = self.run_briefly({"QUILLBOX_BASE_URL": "http://127.0.0.1:9", "QUILLBOX_EDITOR_URL": "http://127.0.0.1:8"},
                               "info")
        editor, base = "[config] QUILLBOX_EDITOR_URL = http://127.0.0.1:8", "[config] QUILLBOX_BASE_URL = http://127.0.0.1:9"
        self.assertIn(editor, log)
        self.assertIn(base, log)
        self.assertLess(log.index(editor), log.index(base))

    def test_a_target_filter_admits_only_that_target(self):
        log = self.run_briefly({"QUILLBOX_BASE_URL": "http://127.0.0.1:9"}, "quillbox_desktop_lib::auth=info")
        self.assertNotIn("[config]", log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
