"""Every road a person walks through the application, in the real window: signing in by
password, coming back signed in, opening a PDF through the real file dialog, saving and
its notice's actions, Save As, the folder list, and signing out. Keys and clicks go to
the window and to GTK's own file dialog the way a person sends them."""
import base64
import json
import os
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (App, Pixels, StandInTest, install_recording_handler, cookie, grab, pixel_colours,  # noqa: E402
                     report, reports, row_boxes, screenshot, wait_until, write_pdf)

SHOTS = os.path.join(os.environ.get("QB_BINARY_DIR", "build"), "e2e-screenshots")
ACCENT = "4f46e5"  # the pages' main button
DIALOG_BACKGROUND = "f6f5f4"  # GTK's own dialog; no page of the application uses it
# A notice's button: white at 14 % over the notice's background.
TOAST_BUTTON = (0x3a, 0x3e, 0x52)
NOTICE_REGION = "640x90+320+24"

# The editor page: a Save button that stores the document by PUT, the way the editor does;
# the menu's Save clicks it. It reports 'ready' once the menu's keys reach it.
EDITOR_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>editor</title></head><body>
<h1>Editor</h1><button id="save" type="button">Save</button>
<script>
const uuid = location.pathname.split('/').pop();
const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: JSON.stringify(v)}));
let saves = 0;
document.getElementById('save').addEventListener('click', async () => {
  const answer = await fetch('/en/document/' + uuid, {method: 'PUT', body: '{"pages":[]}'});
  report('saved', {n: ++saves, status: answer.status});
});
// The shell registers listeners in the order asked, so once this one is in, so are the
// injected script's menu listeners: the test's keys are not lost before then.
window.__SHELL__.event.listen('quillbox://menu/open-pdf', () => {}).then(() => report('ready', uuid));
</script></body></html>"""


def shot(name):
    os.makedirs(SHOTS, exist_ok=True)
    return screenshot(os.path.join(SHOTS, name))


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True, capture_output=True, timeout=30)


def type_text(text):
    xdo("type", "--delay", "30", text)


def click(x, y):
    # The window sits at the screen's origin (no window manager), so screenshot pixels are
    # pointer positions.
    xdo("mousemove", "--sync", str(x), str(y))
    xdo("click", "1")


def visible_windows(title):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], capture_output=True,
                       text=True, timeout=10)
    return r.stdout.split()


def window_box(wid):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True,
                         timeout=10).stdout
    vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])


def wait_dialog(title, name):
    """GTK's file dialog titled `title`, once it is mapped and drawn; its window id."""
    wid = wait_until(lambda: visible_windows(title), timeout=30, what=f"the dialog {title!r}")[0]

    def drawn():
        x, y, w, h = window_box(wid)
        return pixel_colours(shot(name), f"{w}x{h}+{x}+{y}").get(DIALOG_BACKGROUND, 0) > 5000
    wait_until(drawn, timeout=30, interval=0.3, what=f"the dialog {title!r} drawn")
    xdo("windowfocus", "--sync", wid)
    return wid


def accept_sensitive(wid, png):
    """Whether the label of the dialog's accept button (its bottom-right button) is drawn
    dark, as GTK draws a sensitive button's label."""
    x, y, w, h = window_box(wid)
    colours = pixel_colours(png, f"54x30+{x + w - 64}+{y + h - 38}")
    return sum(n for hexv, n in colours.items() if max(int(hexv[i:i + 2], 16) for i in (0, 2, 4)) < 0x60) > 20


def answer_dialog(title, path, name, keys="ctrl+l"):
    """Picks `path` in the dialog: `keys` bring up the field for a typed path (the location
    field, or the name field of a save dialog with everything in it selected)."""
    wid = wait_dialog(title, name)
    xdo("key", "--clearmodifiers", keys)
    type_text(path)
    # The dialog resolves a typed path on its own time and ignores Enter until then; its
    # accept button turns sensitive (its label dark) once it has.
    wait_until(lambda: accept_sensitive(wid, shot(name.replace(".png", "-typed.png"))), timeout=30,
               interval=0.2, what=f"the dialog {title!r} ready to accept")
    xdo("key", "Return")
    try:
        wait_until(lambda: not visible_windows(title), timeout=30, what=f"the dialog {title!r} closed")
    except AssertionError:
        shot(name.replace(".png", "-stuck.png"))
        raise


def png_pixels(png, region):
    """The pixels of the screenshot `png` within `region` ("WxH+X+Y")."""
    w, rest = region.split("x")
    h, x0, y0 = (int(v) for v in rest.split("+"))
    out = subprocess.run(["convert", png, "-crop", region, "+repage", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    rows = [[None] * int(w) for _ in range(h)]
    for line in out.splitlines()[1:]:
        where, _, rest = line.partition(":")
        x, y = (int(v) for v in where.split(","))
        hexv = rest.split("#", 1)[1][:6]
        rows[y][x] = tuple(int(hexv[i:i + 2], 16) for i in (0, 2, 4))
    return Pixels(x0, y0, rows)


def colour_boxes(pixels, rgb, tolerance=3):
    """Bounding boxes (x0, y0, x1, y1, in screen pixels) of the runs of columns of `pixels`
    that hold the colour `rgb`."""
    columns = {}
    for y, row in enumerate(pixels.rows):
        for x, c in enumerate(row):
            if c and all(abs(a - b) <= tolerance for a, b in zip(c, rgb)):
                columns.setdefault(x, []).append(y)
    boxes, run = [], []
    for x in sorted(columns) + [None]:
        if run and (x is None or x != run[-1] + 1):
            ys = [y for c in run for y in columns[c]]
            boxes.append((run[0] + pixels.x0, min(ys) + pixels.y0, run[-1] + pixels.x0, max(ys) + pixels.y0))
            run = []
        if x is not None:
            run.append(x)
    return boxes


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def open_button(png):
    """The home page's "Open PDF…" button: the accent-coloured box at the top bar's right."""
    boxes = [b for b in colour_boxes(png_pixels(png, "700x60+560+24"), (0x4f, 0x46, 0xe5), tolerance=2)
             if b[2] - b[0] > 40]
    return boxes[0] if boxes else None


def notice_buttons():
    """The buttons of the notice at the top centre of the view as the screen shows them now,
    left to right."""
    return [b for b in colour_boxes(grab(NOTICE_REGION), TOAST_BUTTON) if b[2] - b[0] > 20]


def wait_notice_buttons(name):
    """The two buttons of the notice, looked for once its script was dispatched. The notice
    goes away on its own some seconds after it is drawn, so each look is one quick read of
    the screen (a screenshot file turned into text takes seconds on a loaded machine, on the
    cores the page draws with) and the caller clicks at once. A screenshot `name` is kept
    when no notice turns up."""
    try:
        return wait_until(lambda: len(buttons := notice_buttons()) == 2 and buttons, timeout=30, interval=0.05,
                          what="the notice's two buttons")
    except AssertionError:
        shot(name)
        raise


def pdf_in(folder, name, text):
    os.makedirs(folder, exist_ok=True)
    return write_pdf(os.path.join(folder, name), text)


def ink_box(png, region, background="f5f6fb"):
    """The bounding box (screen pixels) of whatever is drawn over the page's background
    within `region`, or None."""
    w, rest = region.split("x")
    h, x0, y0 = (int(v) for v in rest.split("+"))
    out = subprocess.run(["convert", png, "-crop", region, "+repage", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    xs, ys = [], []
    for line in out.splitlines()[1:]:
        where, _, rest = line.partition(":")
        if rest.split("#", 1)[1][:6].lower() != background:
            x, y = (int(v) for v in where.split(","))
            xs.append(x + x0)
            ys.append(y + y0)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def install_fake_opener(home):
    """The desktop's default handlers for PDFs and folders: a program that records the paths
    it is given, one a line."""
    record = os.path.join(home, "opened.txt")
    install_recording_handler(home, "fake-opener", f'for a in "$@"; do printf "%s\\n" "$a" >> "{record}"; done', "%f",
                              ["application/pdf", "inode/directory"])

    def opened():
        try:
            with open(record) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []
    return opened


class Roads(StandInTest):
    def start(self, app):
        self.app = app
        # Outside a sandbox GTK 4.8 shows its own file dialog, which the keys drive, unless
        # this forces the desktop portal's.
        app.env.pop("GDK_DEBUG", None)
        app.start()
        return app.window_id()

    def signed_in_app(self, **kwargs):
        app = App(self.standin, **kwargs)
        app.plant_session(self.standin)
        return app

    def cookies(self, app):
        with open(os.path.join(app.data_dir, "cookies.json")) as f:
            return json.load(f)

    def folders(self, app):
        with open(os.path.join(app.data_dir, "folders.json")) as f:
            return json.load(f)

    def wait_sign_in_page(self, app, name):
        app.wait_log("[nav] allow app://localhost/login.html")

        def drawn():
            # The form's wide button, and no home page's top bar.
            png = shot(name)
            return pixel_colours(png).get(ACCENT, 0) > 2000 and open_button(png) is None
        wait_until(drawn, timeout=30, interval=0.3, what="the sign-in page drawn")

    def wait_home(self, app, name, loads=1):
        wait_until(lambda: app.log().count("[nav] allow app://localhost/welcome.html") >= loads, timeout=30,
                   what="the home page\n--- log:\n" + app.log())
        return wait_until(lambda: open_button(shot(name)), timeout=30, interval=0.3, what="the home page drawn")

    def sign_in_by_password(self, wid, name):
        self.wait_sign_in_page(self.app, name)
        # The page puts the focus in the e-mail field.
        xdo("windowfocus", "--sync", wid)
        type_text("ann@example.com")
        # From the e-mail field past the form's button to "Sign in with a password".
        self.app.key(wid, "Tab")
        self.app.key(wid, "Tab")
        self.app.key(wid, "space")
        # The page moves the focus to the password, the e-mail being filled in.
        type_text("correct horse")
        shot(name.replace(".png", "-typed.png"))
        xdo("key", "Return")
        sent = wait_until(lambda: self.standin.requests("POST", "/login"), what="the password sign-in")
        self.assertEqual(json.loads(sent[0]["body"]), {"email": "ann@example.com", "password": "correct horse"})

    # --- the roads ---------------------------------------------------------------------

    def test_sign_in_by_password_typed_into_the_page_reaches_the_home_page(self):
        wid = self.start(App(self.standin))
        self.sign_in_by_password(wid, "password-sign-in.png")
        self.wait_home(self.app, "password-home.png")
        self.assertEqual(self.standin.requests("POST", "/login/send-code"), [])
        # The session cookie the service set is kept for the next start.
        self.assertTrue(any(c["raw_cookie"].startswith("quillbox_session=") for c in self.cookies(self.app)))

    def test_after_a_sign_in_a_new_start_comes_to_the_home_page_signed_in(self):
        first = App(self.standin)
        wid = self.start(first)
        self.sign_in_by_password(wid, "restart-sign-in.png")
        self.wait_home(first, "restart-first-home.png")
        first.close_window(wid)
        self.assertEqual(first.wait_exit(), 0)

        jar = os.path.join(first.data_dir, "cookies.json")
        self.assertEqual(stat.S_IMODE(os.stat(jar).st_mode), 0o600)
        sessions = [c for c in self.cookies(first) if c["raw_cookie"].startswith("quillbox_session=")]
        self.assertEqual(len(sessions), 1)
        value = sessions[0]["raw_cookie"].split(";")[0].split("=", 1)[1]
        sign_ins = len(self.standin.requests("POST", "/login*"))
        checks = len(self.standin.requests("GET", "/en/account"))

        second = App(self.standin, home=first.home)
        self.start(second)
        self.wait_home(second, "restart-second-home.png")
        self.assertEqual(len(self.standin.requests("POST", "/login*")), sign_ins)
        self.assertNotIn("login.html", second.log())
        check = self.standin.requests("GET", "/en/account")[checks]
        self.assertEqual(cookie(check, "quillbox_session"), value)

    def test_open_pdf_by_the_home_pages_button_and_by_the_menu_goes_through_the_file_dialog(self):
        app = self.signed_in_app()
        first = write_pdf(os.path.join(app.home, "picked by button.pdf"), "first pick")
        second = pdf_in(os.path.join(app.home, "Papers"), "picked by keys.pdf", "second pick")
        self.standin.editor_page(EDITOR_PAGE)
        wid = self.start(app)
        button = self.wait_home(app, "open-home.png")

        click(*centre(button))
        answer_dialog("Open PDF", first, "open-dialog-button.png")
        upload = wait_until(lambda: self.standin.requests("POST", "/en/document/upload"), what="the upload")[0]
        self.assertIn('filename="picked by button.pdf"', upload["body"])
        self.assertIn("first pick", upload["body"])
        uuid = report(self.standin, "ready")
        app.wait_log(f"[upload] {first} → uuid {uuid}")

        # On the editor page: the menu's key; a cancelled dialog does nothing, the next one opens.
        self.app.key(wid, "ctrl+o")
        wait_dialog("Open PDF", "open-dialog-cancel.png")
        xdo("key", "Escape")
        wait_until(lambda: not visible_windows("Open PDF"), timeout=30, what="the cancelled dialog closed")
        self.app.key(wid, "ctrl+o")
        answer_dialog("Open PDF", second, "open-dialog-keys.png")
        uploads = wait_until(lambda: self.standin.requests("POST", "/en/document/upload")[1:], what="the upload")
        self.assertIn('filename="picked by keys.pdf"', uploads[0]["body"])
        self.assertEqual(len(self.standin.requests("POST", "/en/document/upload")), 2)
        wait_until(lambda: len(reports(self.standin, "ready")) == 2, what="the second editor page")
        wait_until(lambda: pixel_colours(shot("open-editor.png")).get(ACCENT, 0) == 0, timeout=30,
                   interval=0.3, what="the editor page drawn")

    def test_a_save_in_the_editor_shows_the_notice_whose_actions_reach_the_desktop(self):
        app = self.signed_in_app()
        opened = install_fake_opener(app.home)
        pdf = pdf_in(os.path.join(app.home, "Reports"), "Annual report.pdf", "original")
        app.args = [pdf]
        self.standin.editor_page(EDITOR_PAGE)
        wid = self.start(app)
        uuid = report(self.standin, "ready")
        self.save_and_use_both_notice_buttons(app, wid, uuid, pdf, opened, "saved-notice")

    def test_a_relative_command_line_pdf_is_saved_and_shown_by_its_full_path(self):
        app = self.signed_in_app()
        opened = install_fake_opener(app.home)
        # The folder as the process sees it: its working directory has no symbolic links.
        folder = os.path.realpath(os.path.join(app.home, "Letters"))
        pdf = pdf_in(folder, "reply.pdf", "original")
        app.args, app.cwd = ["reply.pdf"], folder
        self.standin.editor_page(EDITOR_PAGE)
        wid = self.start(app)
        uuid = report(self.standin, "ready")
        app.wait_log(f"[upload] {pdf} → uuid {uuid}")
        self.save_and_use_both_notice_buttons(app, wid, uuid, pdf, opened, "relative-notice")

    def save_and_use_both_notice_buttons(self, app, wid, uuid, pdf, opened, name):
        """Saves twice in the editor; the first notice's "Show in folder" and the second's
        "Open" must hand the folder and the file `pdf` (both whole paths) to the desktop."""
        saved = b"%PDF-1.7 saved by the editor"
        for origin in ("site", "editor"):
            self.standin.respond("GET", f"/api/document/{uuid}/download", origin=origin, body=saved.decode(),
                                 headers=[["Content-Type", "application/pdf"]])

        # Each notice takes one action, as a click on either button closes it.
        for n, (index, expected) in enumerate([(-2, os.path.dirname(pdf)), (-1, pdf)], start=1):
            app.key(wid, "ctrl+s")
            wait_until(lambda: {"n": n, "status": 200} in reports(self.standin, "saved"),
                       what=f"save {n}")
            wait_until(lambda: app.log().count(f"[mirror] dispatching saved toast for {pdf}") >= n,
                       what=lambda: "the notice\n--- log:\n" + app.log())
            click(*centre(wait_notice_buttons(f"{name}-{n}.png")[index]))
            wait_until(lambda: expected in opened(), timeout=30, what=lambda: f"{expected} opened\n{opened()}")
            with open(pdf, "rb") as f:
                self.assertEqual(f.read(), saved)
        self.assertEqual(opened(), [os.path.dirname(pdf), pdf])

    def test_save_as_writes_the_services_copy_where_the_dialog_says(self):
        app = self.signed_in_app()
        pdf = write_pdf(os.path.join(app.home, "Draft.pdf"), "draft")
        app.args = [pdf]
        self.standin.editor_page(EDITOR_PAGE)
        wid = self.start(app)
        uuid = report(self.standin, "ready")
        copy = b"%PDF-1.7 the service's copy \x00\xff"
        self.standin.respond("GET", f"/api/document/{uuid}/download", content_type="application/pdf",
                             body_base64=base64.b64encode(copy).decode())
        target_dir = os.path.join(app.home, "Elsewhere")
        os.makedirs(target_dir)
        target = os.path.join(target_dir, "Final version.pdf")

        self.app.key(wid, "ctrl+shift+s")
        # The name field holds the proposed name; it takes a whole path as well.
        answer_dialog("Save PDF As", target, "save-as-dialog.png", keys="ctrl+a")
        wait_until(lambda: os.path.exists(target) and open(target, "rb").read() == copy, timeout=30,
                   what="the file written")
        with open(pdf, "rb") as f:
            self.assertIn(b"draft", f.read())
        self.assertEqual(os.listdir(target_dir), ["Final version.pdf"])
        app.wait_log(f"[mirror] dispatching saved toast for {target}")

    def test_a_folder_added_by_the_dialog_is_listed_removed_and_kept_across_starts(self):
        app = self.signed_in_app()
        folder = os.path.join(app.home, "Scans")
        pdf_in(folder, "scan one.pdf", "scan")
        wid = self.start(app)
        button = self.wait_home(app, "folders-home.png")
        self.assertEqual(row_boxes(os.path.join(SHOTS, "folders-home.png")), [])
        # "Add folder…" sits just left of "Open PDF…".
        add_folder = (button[0] - 65, centre(button)[1])

        click(*add_folder)
        answer_dialog("Add a folder", folder, "folders-dialog.png")
        app.wait_log(f"[folders] add {folder} -> Added")
        self.assertEqual(self.folders(app), [folder])
        rows = wait_until(lambda: row_boxes(shot("folders-listed.png")), timeout=30, interval=0.3,
                          what="the folder's file listed")
        self.assertEqual(len(rows), 1)

        # "Remove" is the folder heading's right end, just above its list.
        remove = wait_until(lambda: ink_box(os.path.join(SHOTS, "folders-listed.png"),
                                            f"200x40+1060+{rows[0][0] - 45}"), timeout=5, what="Remove")
        click(*centre(remove))
        wait_until(lambda: self.folders(app) == [], timeout=30, what="the folder removed from folders.json")
        wait_until(lambda: row_boxes(shot("folders-removed.png")) == [], timeout=30, interval=0.3,
                   what="the folder's file no longer listed")

        click(*add_folder)
        answer_dialog("Add a folder", folder, "folders-dialog-again.png")
        wait_until(lambda: self.folders(app) == [folder], timeout=30, what="the folder added again")
        app.close_window(wid)
        self.assertEqual(app.wait_exit(), 0)

        again = App(self.standin, home=app.home)
        self.start(again)
        self.wait_home(again, "folders-restart.png")
        wait_until(lambda: len(row_boxes(shot("folders-restart.png"))) == 1, timeout=30, interval=0.3,
                   what="the folder's file listed after the restart")
        self.assertEqual(self.folders(again), [folder])

    def test_sign_out_from_the_home_page_forgets_the_session(self):
        app = self.signed_in_app()
        wid = self.start(app)
        button = self.wait_home(app, "sign-out-home.png")
        self.assertTrue(any(c["raw_cookie"].startswith("quillbox_session=") for c in self.cookies(app)))
        # "Sign out" sits just right of "Open PDF…".
        click(button[2] + 52, centre(button)[1])
        wait_until(lambda: self.standin.requests("POST", "/logout"), what="the sign-out at the service")
        self.wait_sign_in_page(app, "sign-out-sign-in.png")
        wait_until(lambda: not any("quillbox_session" in c["raw_cookie"] for c in self.cookies(app)), timeout=30,
                   what="the session cookie gone from cookies.json")
        # The page's Open PDF… is gone with the home page, and the next start asks for a sign-in.
        app.close_window(wid)
        self.assertEqual(app.wait_exit(), 0)
        again = App(self.standin, home=app.home)
        self.start(again)
        self.wait_sign_in_page(again, "sign-out-restart.png")
        self.assertNotIn("welcome.html", again.log())

if __name__ == "__main__":
    unittest.main(verbosity=2)
