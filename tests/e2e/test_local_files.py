"""Local files between the pages and the system, in the real window: a PDF whose name is not
UTF-8 is listed readably and reaches the real file when uploaded, opened or shown; and a file
an editor page writes into Downloads is handed to the system's default handler only when it
is a document, never a launcher, a script, a program or a web page."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, StandInTest, install_recording_handler, report, row_boxes, screenshot, wait_until, write_pdf  # noqa: E402

SHOTS = os.path.join(os.environ.get("QB_BINARY_DIR", "build"), "e2e-screenshots")
REFUSED = ('Only documents (PDF, image, office and text files) are opened from Quillbox; use "Show in folder" to '
           'find this file.')

REPORTING = """
const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: JSON.stringify(v === undefined ? null : v)}));
const outcome = (p) => p.then((v) => ({ok: v === undefined ? null : v}), (e) => ({err: String(e)}));
"""

# The editor page finds the listed file in the library, as the home page listed it, and hands
# its path to the system.
LISTED_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>editor</title><script>""" + REPORTING + """
(async () => {
  const core = window.__SHELL__.core;
  const library = await core.invoke('load_library');
  const file = library.folders[0].files[0];
  report('listed', {name: file.name, path: file.path});
  report('open', await outcome(core.invoke('open_path', {path: file.path})));
  report('show', await outcome(core.invoke('reveal_in_folder', {path: file.path})));
})();
</script></head><body><h1>Editor</h1></body></html>"""

# The editor page writes files of its own choosing into Downloads and asks for each to be
# opened; the PDF last, so that once the handler has it, it would have had the others.
SAVED_NAMES = ["evil.desktop", "run.sh", "invoice.html", "setup.exe", "fine.pdf"]
SAVING_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>editor</title><script>""" + REPORTING + """
(async () => {
  const core = window.__SHELL__.core;
  const bytes = Array.from(new TextEncoder().encode('#!/bin/sh\\ntouch "$HOME/ran"\\n'));
  for (const filename of NAMES) {
    const path = await core.invoke('save_downloaded_file', {filename, bytes});
    report(filename, {path, open: await outcome(core.invoke('open_path', {path}))});
  }
})();
</script></head><body><h1>Editor</h1></body></html>""".replace("NAMES", json.dumps(SAVED_NAMES))

HANDLED_TYPES = ["application/pdf", "inode/directory", "application/x-desktop", "application/x-shellscript",
                 "text/html", "application/x-ms-dos-executable", "application/x-msdownload"]


def recording_opener(home):
    """The default handler of every type above: records each path it is given, as bytes."""
    record = os.path.join(home, "opened.txt")
    install_recording_handler(home, "recording-opener", f'for a in "$@"; do printf "%s\\n" "$a" >> "{record}"; done',
                              "%f", HANDLED_TYPES)

    def opened():
        try:
            with open(record, "rb") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []
    return opened


class LocalFiles(StandInTest):
    def signed_in_app(self):
        self.app = App(self.standin)
        self.app.plant_session(self.standin)
        return self.app

    def test_a_pdf_whose_name_is_not_utf8_is_listed_uploaded_opened_and_shown(self):
        app = self.signed_in_app()
        opened = recording_opener(app.home)
        folder = os.path.join(app.home, "Papers")
        os.makedirs(folder)
        pdf = os.path.join(os.fsencode(folder), b"caf\xe9.pdf")
        write_pdf(pdf, "latin-1 name")
        os.makedirs(app.data_dir, exist_ok=True)
        with open(os.path.join(app.data_dir, "folders.json"), "w") as f:
            json.dump([folder], f)
        self.standin.editor_page(LISTED_PAGE)
        app.start()
        wid = app.window_id()
        app.wait_log("[nav] allow app://localhost/welcome.html")

        # The folder's one row; its Upload button sits at the row's right end.
        os.makedirs(SHOTS, exist_ok=True)
        rows = wait_until(lambda: row_boxes(screenshot(os.path.join(SHOTS, "non-utf8-listed.png"))), timeout=30,
                          interval=0.3, what="the file's row")
        self.assertEqual(len(rows), 1)
        subprocess.run(["xdotool", "mousemove", "--window", wid, "1200", str(sum(rows[0]) // 2), "click", "1"],
                       check=True, timeout=10)
        upload = wait_until(lambda: self.standin.requests("POST", "/en/document/upload"), what="the upload")[0]
        self.assertIn('filename="caf\ufffd.pdf"', upload["body"])
        self.assertIn("latin-1 name", upload["body"])

        # Listed readably, and carried so that it names the file itself.
        self.assertEqual(report(self.standin, "listed"), {"name": "caf\ufffd.pdf", "path": f"file://{folder}/caf%E9.pdf"})
        self.assertEqual(report(self.standin, "open"), {"ok": None})
        self.assertEqual(report(self.standin, "show"), {"ok": None})
        # With no file manager on the bus, showing it opens its folder.
        wait_until(lambda: len(opened()) == 2, timeout=30, what=lambda: f"the file and its folder opened: {opened()}")
        self.assertEqual(sorted(opened()), sorted([pdf, os.fsencode(folder)]))

    def test_a_page_saved_launcher_script_program_or_web_page_is_not_handed_to_the_system(self):
        app = self.signed_in_app()
        opened = recording_opener(app.home)
        app.args = [write_pdf(os.path.join(app.home, "Opened.pdf"))]
        self.standin.editor_page(SAVING_PAGE)
        app.start()

        downloads = os.path.join(app.home, "Downloads")
        outcomes = {name: report(self.standin, name) for name in SAVED_NAMES}
        for name in SAVED_NAMES:
            self.assertEqual(outcomes[name]["path"], os.path.join(downloads, name), name)
            expected = {"ok": None} if name.endswith(".pdf") else {"err": REFUSED}
            self.assertEqual(outcomes[name]["open"], expected, name)
        fine = os.fsencode(os.path.join(downloads, "fine.pdf"))
        wait_until(lambda: fine in opened(), timeout=30, what=lambda: f"the PDF opened: {opened()}")
        self.assertEqual(opened(), [fine])
        self.assertFalse(os.path.exists(os.path.join(app.home, "ran")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
