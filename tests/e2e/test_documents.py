"""Documents between the disk and the editor, in the real window: a PDF opened from the
command line is written back when the editor page asks, and a download from the page lands
in the Downloads folder that the user's XDG settings name, under a name that replaces nothing."""
import base64
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, StandIn, report, reports, wait_until, write_pdf, stop_checked  # noqa: E402

# The page waits for the test's go-ahead (GET /go answering 200), then calls the two
# commands and reports each outcome as GET /report?k=…&v=….
EDITOR_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>editor</title>
<script>
const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: JSON.stringify(v === undefined ? null : v)}));
const outcome = (p) => p.then((v) => ({ok: v}), (e) => ({err: String(e)}));
const uuid = location.pathname.split('/').pop();
const goAhead = async () => {
  for (let i = 0; i < 600; i++) {
    if ((await fetch('/go')).status === 200) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
};
(async () => {
  report('uuid', uuid);
  if (!await goAhead()) return report('gave-up', true);
  const core = window.__SHELL__.core;
  report('mirror', await outcome(core.invoke('mirror_save_to_disk', {uuid})));
  const bytes = Array.from(new TextEncoder().encode('%PDF-1.7 downloaded \\u00e9')).concat([0, 255]);
  report('download', await outcome(core.invoke('save_downloaded_file', {filename: 'report.pdf', bytes})));
})();
</script></head><body><h1>Editor</h1></body></html>"""

DOWNLOADED = "%PDF-1.7 downloaded é".encode() + b"\x00\xff"
SAVED = b"%PDF-1.7\n\x00\xff\xfe saved by the editor\n" + bytes(range(256)) * 8


class Documents(unittest.TestCase):
    def setUp(self):
        self.standin = StandIn()
        self.standin.editor_page(EDITOR_PAGE)
        self.standin.respond("GET", "/go", origin="editor", status=404, body="")
        self.app = App(self.standin)
        self.app.plant_session(self.standin)
        # The real lookup of the user's folders: XDG_CONFIG_HOME/user-dirs.dirs.
        self.downloads = os.path.join(self.app.home, "My Downloads")
        config = self.app.env["XDG_CONFIG_HOME"]
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/My Downloads"\n')
        os.makedirs(self.downloads)
        with open(os.path.join(self.downloads, "report.pdf"), "wb") as f:
            f.write(b"the user's own report")
        self.pdf = write_pdf(os.path.join(self.app.home, "Local Report.pdf"), "original")
        os.chmod(self.pdf, 0o640)
        self.app.args = [self.pdf]
        self.app.start()

    def tearDown(self):
        stop_checked(self.app, self.standin)

    def test_the_editor_saves_back_to_the_local_file_and_downloads_into_the_downloads_folder(self):
        uuid = report(self.standin, "uuid")
        self.standin.respond("GET", f"/api/document/{uuid}/download", content_type="application/pdf",
                             body_base64=base64.b64encode(SAVED).decode())
        self.standin.respond("GET", "/go", origin="editor", status=200, body="")

        self.assertEqual(report(self.standin, "mirror"), {"ok": None})
        with open(self.pdf, "rb") as f:
            self.assertEqual(f.read(), SAVED)
        self.assertEqual(os.stat(self.pdf).st_mode & 0o777, 0o640)
        self.app.wait_log(f"[mirror] wrote {len(SAVED)} bytes to {self.pdf}")
        self.app.wait_log(f"[mirror] dispatching saved toast for {self.pdf}")

        written = os.path.join(self.downloads, "report (1).pdf")
        self.assertEqual(report(self.standin, "download"), {"ok": written})
        with open(written, "rb") as f:
            self.assertEqual(f.read(), DOWNLOADED)
        with open(os.path.join(self.downloads, "report.pdf"), "rb") as f:
            self.assertEqual(f.read(), b"the user's own report")
        self.assertEqual(sorted(os.listdir(self.downloads)), ["report (1).pdf", "report.pdf"])
        self.app.wait_log(f"[download] wrote {len(DOWNLOADED)} bytes to {written}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
