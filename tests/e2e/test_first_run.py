"""A newcomer's first run: without a display the program says so and stops before any work;
against the stand-in service as scripts/try-standin.sh starts it (its own plain editor page),
a sign-in typed into the page, a PDF handed over by a second launch, and the editor page's
Save, Save As and Download buttons: the local file is written back with its notice, a copy
lands in Downloads, and the local document's download saves it in place."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import APP, App, StandInTest, pixel_colours, reports, screenshot, wait_until, write_pdf  # noqa: E402

SHOTS = os.path.join(os.environ.get("QB_BINARY_DIR", "build"), "e2e-screenshots")
ACCENT = "4f46e5"  # the sign-in page's button
TOAST = "1a1f36"  # the notices' background
# The plain editor page's buttons (tests/service/editor_page.cpp).
SAVE, SAVE_AS, DOWNLOAD = (0x25, 0x63, 0xeb), (0x7c, 0x3a, 0xed), (0x05, 0x96, 0x69)


def shot(name):
    os.makedirs(SHOTS, exist_ok=True)
    return screenshot(os.path.join(SHOTS, name))


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True, capture_output=True, timeout=30)


def colour_centre(png, rgb):
    """The middle of the pixels of colour `rgb` in `png` (a button's face), or None."""
    out = subprocess.run(["convert", png, "-fill", "black", "+opaque", "#%02x%02x%02x" % rgb, "-fill", "white",
                          "-opaque", "#%02x%02x%02x" % rgb, "-trim", "-format", "%w %h %X %Y", "info:"],
                         capture_output=True, text=True, check=True).stdout.split()
    w, h, x, y = (int(v) for v in out)
    return (x + w // 2, y + h // 2) if w > 20 and h > 10 else None


def press(name, rgb):
    """Clicks the page's button of colour `rgb` once it is drawn. The window sits at the
    screen's origin (no window manager), so screenshot pixels are pointer positions."""
    x, y = wait_until(lambda: colour_centre(shot(name), rgb), timeout=30, interval=0.3, what=f"{name} drawn")
    xdo("mousemove", "--sync", str(x), str(y))
    xdo("click", "1")


class NoDisplay(unittest.TestCase):
    def test_without_a_display_one_line_names_both_variables_and_nothing_else_is_done(self):
        home = tempfile.mkdtemp(prefix="qb-home-")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=home, SPDLOG_LEVEL="debug")
        for args in ([], ["--help"], [write_pdf(os.path.join(home, "a.pdf"))]):
            with self.subTest(args=args):
                run = subprocess.run([APP, *args], env=env, cwd=home, capture_output=True, text=True, timeout=60)
                self.assertNotEqual(run.returncode, 0)
                self.assertEqual(run.stdout, "")
                lines = run.stderr.splitlines()
                self.assertEqual(len(lines), 1, run.stderr)
                self.assertIn("DISPLAY", lines[0])
                self.assertIn("WAYLAND_DISPLAY", lines[0])
        # No data directory, no log line: the check comes before any other work.
        self.assertEqual(sorted(os.listdir(home)), ["a.pdf"])


class TryTheStandIn(StandInTest):
    def setUp(self):
        super().setUp()
        self.app = App(self.standin)
        config = self.app.env["XDG_CONFIG_HOME"]
        os.makedirs(config)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.downloads = os.path.join(self.app.home, "Downloads")
        os.makedirs(self.downloads)

    def sign_in(self):
        app = self.app
        wid = app.window_id()
        app.wait_log("[nav] allow app://localhost/login.html")
        wait_until(lambda: pixel_colours(shot("first-run-sign-in.png")).get(ACCENT, 0) > 2000, timeout=30,
                   interval=0.3, what="the sign-in page drawn")
        # The page puts the focus in the e-mail field; two tabs reach "Sign in with a password",
        # which moves the focus to the password.
        xdo("windowfocus", "--sync", wid)
        xdo("type", "--delay", "30", "new@example.com")
        app.key(wid, "Tab")
        app.key(wid, "Tab")
        app.key(wid, "space")
        xdo("type", "--delay", "30", "any password")
        xdo("key", "Return")
        wait_until(lambda: "[nav] allow app://localhost/welcome.html" in app.log(), timeout=30,
                   what=lambda: "the home page\n--- log:\n" + app.log())

    def test_sign_in_open_save_save_as_and_download_on_the_stand_ins_own_editor_page(self):
        app = self.app
        pdf = write_pdf(os.path.join(app.home, "Trial.pdf"), "my own words")
        app.start()
        self.sign_in()

        # A second launch hands the file to the running window and exits.
        self.assertEqual(app.launch_again([pdf]), 0)
        app.wait_log(f"[upload] {pdf} → uuid ")
        wait_until(lambda: reports(self.standin, "local-file"), timeout=30, what="the editor page")
        self.assertEqual(reports(self.standin, "local-file")[0], "Trial.pdf")

        press("first-run-editor.png", SAVE)
        app.wait_log(f"[mirror] dispatching saved toast for {pdf}")
        with open(pdf, "rb") as f:
            written = f.read()
        self.assertIn(b"my own words", written)
        self.assertTrue(written.endswith(b"% saved in the stand-in editor (save 1)\n"), written)
        wait_until(lambda: pixel_colours(shot("first-run-saved.png"), "640x120+320+0").get(TOAST, 0) > 500,
                   timeout=30, interval=0.3, what="the saved-file notice")

        press("first-run-save-as.png", SAVE_AS)
        copy = os.path.join(self.downloads, "Trial copy.pdf")
        app.wait_log(f"[download] wrote {len(written)} bytes to {copy}")
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), written)

        press("first-run-download.png", DOWNLOAD)
        wait_until(lambda: app.log().count(f"[mirror] wrote {len(written)} bytes to {pdf}") == 2, timeout=30,
                   what=lambda: "the download saved in place\n--- log:\n" + app.log())
        self.assertEqual(os.listdir(self.downloads), ["Trial copy.pdf"])
        shot("first-run-done.png")
        copies = [r for r in self.standin.requests("POST", "/api/document/*", origin="editor")]
        self.assertEqual([json.loads(r["body"]) for r in copies], [{"name": "Trial copy.pdf"}])


if __name__ == "__main__":
    unittest.main(verbosity=2)
