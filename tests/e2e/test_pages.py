"""The embedded pages and the injected script in the real window, driven the way a person
drives them: typing into the sign-in page, the keyboard on the home page, the menu's keys,
and the editor page's own requests."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, StandInTest, pixel_colours, row_boxes, screenshot, wait_until, write_pdf  # noqa: E402

# Where the screenshots are kept for a person to look at.
SHOTS = os.path.join(os.environ.get("QB_BINARY_DIR", "build"), "e2e-screenshots")
TOAST = "1a1f36"  # the notices' background
ERROR_BOX = "fef2f2"  # the sign-in page's error box
ACCENT = "4f46e5"  # the sign-in page's button

# The editor page: saves its document by PUT, then downloads another document, the way the
# editor's own scripts do; the injected script watches both requests.
EDITOR_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>editor</title></head><body>
<h1>Editor</h1>
<script>
const uuid = location.pathname.split('/').pop();
const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: JSON.stringify(v)}));
const go = async () => { while ((await fetch('/go')).status !== 200) await new Promise((r) => setTimeout(r, 200)); };
window.addEventListener('load', async () => {
  await go();  // the test says when: it first sets the service's copy of the document
  const saved = await fetch('/en/document/' + uuid, {method: 'PUT', body: '{"pages":[]}'});
  report('saved', saved.status);
  const other = await fetch('/api/document/OTHER/download');
  report('downloaded', other.status);
});
</script></body></html>"""


def shot(name):
    os.makedirs(SHOTS, exist_ok=True)
    return screenshot(os.path.join(SHOTS, name))


def type_line(wid, text):
    """Types `text` into the focused field, then presses Enter."""
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], capture_output=True, timeout=10)
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=True, timeout=30)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)


def notice_shown(wid_png_path):
    # The notice sits at the top centre of the 1280-wide view.
    return pixel_colours(wid_png_path, "500x120+390+20").get(TOAST, 0) > 500


def last_row(png):
    """The middle of the lowest list row, once there are two rows (the account file's and the
    folder's)."""
    rows = row_boxes(png, bottom=700)
    return (rows[-1][0] + rows[-1][1]) // 2 if len(rows) >= 2 else None


class Pages(StandInTest):
    def start(self, app):
        self.app = app
        app.start()
        return app.window_id()

    def wait_sign_in_drawn(self):
        """The log line comes with the decision to load; the keys wait for the page itself."""
        self.app.wait_log("[nav] allow app://localhost/login.html")
        wait_until(lambda: pixel_colours(shot("sign-in.png")).get(ACCENT, 0) > 2000, timeout=20,
                   interval=0.3, what="the sign-in page drawn")

    def wait_home_listed(self):
        self.app.wait_log("[nav] allow app://localhost/welcome.html")
        wait_until(lambda: self.standin.requests("GET", "/en/document/recent"), what="the library request")

    def test_sign_in_by_an_emailed_code_typed_into_the_page_then_the_home_page_and_its_notice(self):
        self.standin.control("document", {"name": "Quarterly report.pdf"})
        wid = self.start(App(self.standin))
        self.wait_sign_in_drawn()

        type_line(wid, "ann@example.com")
        sent = wait_until(lambda: self.standin.requests("POST", "/login/send-code"), what="the code request")
        self.assertEqual(json.loads(sent[0]["body"]), {"email": "ann@example.com"})
        type_line(wid, "123456")
        verified = wait_until(lambda: self.standin.requests("POST", "/login/verify-code"), what="the code check")
        self.assertEqual(json.loads(verified[0]["body"]), {"code": "123456", "email": "ann@example.com"})
        self.wait_home_listed()
        # The page draws the account file's row (a white box) once the answer is in.
        wait_until(lambda: pixel_colours(shot("home.png"), "1200x50+30+230").get("ffffff", 0) > 20000,
                   timeout=10, what="the account file's row")

        # The menu's Save with no document open: the injected script's notice.
        self.app.key(wid, "ctrl+s")
        wait_until(lambda: notice_shown(shot("notice.png")), timeout=10, what="the notice")

    def test_a_refused_code_shows_the_services_text(self):
        self.standin.respond("POST", "/login/verify-code", status=422,
                             json={"message": "The code is wrong.", "errors": {"code": ["That code has expired."]}})
        wid = self.start(App(self.standin))
        self.wait_sign_in_drawn()
        type_line(wid, "ann@example.com")
        wait_until(lambda: self.standin.requests("POST", "/login/send-code"), what="the code request")
        type_line(wid, "654321")
        wait_until(lambda: self.standin.requests("POST", "/login/verify-code"), what="the code check")
        # The page stays on the code step and shows the service's text in its error box.
        wait_until(lambda: pixel_colours(shot("refused-code.png")).get(ERROR_BOX, 0) > 2000, timeout=10,
                   what="the error box")
        self.assertNotIn("welcome.html", self.app.log())

    def test_a_sign_in_answer_whose_head_trickles_ends_with_the_error_and_the_controls_back(self):
        # A header line every 20 s: each comes well inside any wait per line, the head never ends.
        self.standin.respond("POST", "/login/send-code", trickle_head_ms=20000, once=True)
        wid = self.start(App(self.standin))
        self.wait_sign_in_drawn()
        type_line(wid, "ann@example.com")
        wait_until(lambda: self.standin.requests("POST", "/login/send-code"), what="the code request")
        # The disabled button is dimmed while the request is under way: of its colour only the
        # logo's is drawn (about 2000 pixels; the button adds about 12000).
        wait_until(lambda: pixel_colours(shot("trickling-head.png")).get(ACCENT, 0) < 5000, timeout=10,
                   interval=0.3, what="the busy button")

        def error_and_button():
            colours = pixel_colours(shot("trickled-head.png"))
            return colours.get(ERROR_BOX, 0) > 2000 and colours.get(ACCENT, 0) > 10000
        # The head's bound is 30 s from its first line.
        wait_until(error_and_button, timeout=90, interval=1, what="the error box and the button back")
        # The keyboard alone tries again: the field or the button takes the focus, Enter sends.
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], capture_output=True, timeout=10)
        subprocess.run(["xdotool", "key", "Tab", "Return"], check=True, timeout=10)
        wait_until(lambda: len(self.standin.requests("POST", "/login/send-code")) == 2, what="the second code request")

    def test_upload_on_a_local_row_opens_the_editor_whose_save_and_download_land_on_disk(self):
        app = App(self.standin)
        app.plant_session(self.standin)
        folder = os.path.join(app.home, "Papers")
        os.makedirs(folder)
        local = write_pdf(os.path.join(folder, "local one.pdf"), "original")
        with open(os.path.join(app.data_dir, "folders.json"), "w") as f:
            json.dump([folder], f)
        downloads = os.path.join(app.home, "Downloads here")
        os.makedirs(os.path.join(app.home, ".config"), exist_ok=True)
        with open(os.path.join(app.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads here"\n')
        other = self.standin.control("document", {"name": "Other.pdf", "body": "%PDF other document"})["uuid"]
        self.standin.editor_page(EDITOR_PAGE.replace("OTHER", other))

        wid = self.start(app)
        self.wait_home_listed()
        # The folder's file row is the last white box of the list; its Upload button sits at
        # the row's right end.
        row = wait_until(lambda: last_row(shot("home-with-folder.png")), timeout=10, what="the local file's row")
        subprocess.run(["xdotool", "mousemove", "--window", wid, "1200", str(row), "click", "1"], check=True,
                       timeout=10)
        uploaded = wait_until(lambda: self.standin.requests("POST", "/en/document/upload"), what="the upload")
        self.assertIn(b"original", uploaded[0]["body"].encode("latin-1", "replace"))
        editor = wait_until(lambda: [r for r in self.standin.requests("GET", origin="editor")
                                     if r["path"].startswith("/en/")], what="the editor page")
        uuid = editor[0]["path"].split("/")[-1]

        # The editor saves: the local file takes the document's bytes from the service.
        self.standin.respond("GET", f"/api/document/{uuid}/download", body="%PDF saved by the editor",
                             headers=[["Content-Type", "application/pdf"]])
        self.standin.respond("GET", f"/api/document/{uuid}/download", origin="editor",
                             body="%PDF saved by the editor", headers=[["Content-Type", "application/pdf"]])
        self.standin.respond("GET", "/go", origin="editor", status=200, body="go")
        wait_until(lambda: open(local, "rb").read() == b"%PDF saved by the editor", timeout=20,
                   what="the write-back of the save")
        # The other document's download lands in Downloads. Its bytes are written under a hidden
        # temporary name first, which the listing can catch before the file takes its own.
        landed = wait_until(lambda: [n for n in os.listdir(downloads) if not n.startswith(".")]
                            if os.path.isdir(downloads) else None, timeout=20, what="the download")
        with open(os.path.join(downloads, landed[0]), "rb") as f:
            self.assertEqual(f.read(), b"%PDF other document")
        # The editor page is drawn in place of the home page (whose button colour goes).
        wait_until(lambda: pixel_colours(shot("editor.png")).get(ACCENT, 0) == 0, timeout=10,
                   what="the editor page drawn")

        # The back button returns home.
        subprocess.run(["xdotool", "mousemove", "--window", wid, "40", "50", "click", "1"], check=True, timeout=10)
        wait_until(lambda: self.app.log().count("[nav] allow app://localhost/welcome.html") >= 2, timeout=20,
                   what="the way back home")


if __name__ == "__main__":
    unittest.main(verbosity=2)
