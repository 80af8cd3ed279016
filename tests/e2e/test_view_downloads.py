"""The web view's own downloads in the real window: whatever the editor page makes the view
download by itself (a download anchor, an attachment, a type it cannot show, a blob or data
anchor) is cancelled before it has a destination, so no file anywhere is created, replaced or
removed; the editor's downloads that the injected script captures still reach Downloads, and
the local document's still save in place."""
import base64
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, StandIn, pixel_colours, reports, screenshot, wait_until, write_pdf, stop_checked  # noqa: E402

CANCELLED = "[download] cancelled the web view's own download of "

# The page runs the steps the service lists at GET /steps, each once, in order, and reports
# each step (with the address it makes the view download) before it acts. The list is asked
# for again and again: a request lost to a navigation that became a download is just asked
# again, and the step it would have brought is not lost.
EDITOR_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>editor</title>
<script>
const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: JSON.stringify(v === undefined ? null : v)}));
const uuid = location.pathname.split('/').pop();
const absolute = (href) => new URL(href, location.href).href;
const click = (href, name) => {
  const a = document.createElement('a');
  a.href = href;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
};
const blob = (parts, name) => {
  const address = URL.createObjectURL(new Blob(parts, {type: 'application/pdf'}));
  return {address, act: () => click(address, name)};
};
const steps = {
  anchor: (s) => ({address: absolute(s.href), act: () => click(s.href, s.name)}),
  navigate: (s) => ({address: absolute(s.href), act: () => { location.href = s.href; }}),
  frame: (s) => ({address: absolute(s.href), act: () => document.body.append(Object.assign(
      document.createElement('iframe'), {src: s.href}))}),
  blob: (s) => blob([s.text], s.name),
  data: (s) => {
    const address = 'data:application/octet-stream;base64,' + btoa('\\u00ff\\u0000'.repeat(s.size / 2));
    // Too long for a report: its start and its length.
    return {start: address.slice(0, 400), length: address.length, act: () => click(address, s.name)};
  },
  // The editor's way: fetch the document, then save the bytes once more as a browser page would.
  fetch: async (s) => {
    const answer = await fetch(s.href);
    const saved = blob([await answer.arrayBuffer()], s.name);
    return {status: answer.status, address: saved.address, act: saved.act};
  },
  // Several of the editor's downloads at once, each read to its end as the editor would.
  fetch_all: async (s) => ({statuses: await Promise.all(s.hrefs.map(async (href) => {
    const answer = await fetch(href);
    await answer.arrayBuffer();
    return answer.status;
  }))}),
  ping: () => ({}),
};
(async () => {
  report('ready', uuid);
  let done = 0;
  for (;;) {
    let list = [];
    try {
      const answer = await fetch('/steps');
      if (answer.ok) list = await answer.json();
    } catch (_) {
      // asked again below
    }
    while (done < list.length) {
      const step = list[done++];
      const {act, ...seen} = await steps[step.kind](step);
      // The view's download starts once the report is in, so the report is never cut short.
      await report(step.id, seen);
      if (act) act();
    }
    await new Promise((r) => setTimeout(r, 50));
  }
})();
</script></head><body><h1>Editor</h1></body></html>"""

PLANTED = {
    "mine.pdf": b"%PDF-1.4 the user's own mine\n\x00\xff",
    "report.pdf": b"%PDF-1.4 the user's own report\n\xfe\x01",
}
ZIP = b"PK\x03\x04\x14\x00\x00\x00\x08\x00" + bytes(range(256))
HEADING = "200x60+0+40"  # where the page's heading is drawn
FETCHED = b"%PDF-1.7 fetched by the editor\n\x00\x01\xff"


def dark_pixels(png, geometry):
    return sum(n for c, n in pixel_colours(png, geometry).items() if max(bytes.fromhex(c)) < 0x40)


def files_under(root):
    """Every file a person would see under `root` (not its hidden top-level folders, which
    hold the caches and the app's data, nor the app's log), with its bytes."""
    out = {}
    for folder, dirs, names in os.walk(root):
        if folder == root:
            dirs[:] = [d for d in dirs if not d.startswith(".")]
            names = [n for n in names if n != "stderr.log"]
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root)] = f.read()
    return out


class ViewDownloads(unittest.TestCase):
    """The app opened on a local PDF, so the editor page is the local document's; its steps
    download other addresses, and one document of the service that is not the local one."""

    def setUp(self):
        self.standin = StandIn()
        self.standin.editor_page(EDITOR_PAGE)
        self.steps = []
        self.standin.respond("GET", "/steps", origin="editor", json=[])
        self.app = App(self.standin)
        self.app.plant_session(self.standin)
        home = self.app.home
        # The Downloads folder the app and the view both look up.
        config = self.app.env["XDG_CONFIG_HOME"]
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.downloads = os.path.join(home, "Downloads")
        os.makedirs(self.downloads)
        for name, data in PLANTED.items():
            with open(os.path.join(self.downloads, name), "wb") as f:
                f.write(data)
        self.pdf = write_pdf(os.path.join(home, "Local Report.pdf"), "original")
        self.app.args = [self.pdf]
        self.app.start()
        self.uuid = wait_until(lambda: reports(self.standin, "ready"), timeout=30, what="the editor page")[0]

    def tearDown(self):
        stop_checked(self.app, self.standin)

    def run_step(self, kind, **fields):
        """Lists one more step for the page and returns its report."""
        step = dict(id=f"step-{len(self.steps)}", kind=kind, **fields)
        self.steps.append(step)
        self.standin.respond("GET", "/steps", origin="editor", json=self.steps)
        return wait_until(lambda: reports(self.standin, step["id"]), timeout=30, what=f"the page's {kind} step")[0]

    def cancelled_lines(self):
        return [line.split(CANCELLED, 1)[1] for line in self.app.log().splitlines() if CANCELLED in line]

    def wait_cancelled(self, address, before):
        """Waits for the cancel line of `address`, then for the page's next step (a later event
        that anything the view still did would have come before); returns the new lines."""
        wait_until(lambda: address in self.cancelled_lines()[before:], timeout=20,
                   what=f"the cancel of {address[:80]}\n--- log:\n{self.app.log()}")
        self.run_step("ping")
        return self.cancelled_lines()[before:]

    def test_each_download_the_view_starts_by_itself_is_cancelled_and_touches_no_file(self):
        editor = self.standin.editor
        self.standin.respond("GET", "/plain", origin="editor", content_type="text/plain",
                             body="plain text that the anchor names mine.pdf")
        self.standin.respond("GET", "/attach", origin="editor", content_type="application/pdf",
                             headers=[["Content-Disposition", 'attachment; filename="report.pdf"']],
                             body="%PDF-1.4 an attachment of the service")
        for path, content_type in [("/archive", "application/zip"), ("/bytes", "application/octet-stream")]:
            self.standin.respond("GET", path, origin="editor", content_type=content_type,
                                 body_base64=base64.b64encode(ZIP).decode())
        home_before = files_under(self.app.home)
        cases = [
            # (what the page does, its fields)
            ("anchor", dict(href="/plain", name="mine.pdf")),
            ("navigate", dict(href="/attach")),
            ("frame", dict(href="/attach")),
            # A type the view cannot show is refused as it arrives; the page stays.
            ("navigate", dict(href="/archive")),
            ("navigate", dict(href="/bytes")),
            ("blob", dict(text="%PDF-1.4 made in the page", name="report.pdf")),
        ]
        for kind, fields in cases:
            with self.subTest(kind=kind, **fields):
                before = len(self.cancelled_lines())
                address = self.run_step(kind, **fields)["address"]
                if kind != "blob":
                    self.assertEqual(address, editor + fields["href"])
                self.assertEqual(self.wait_cancelled(address, before), [address])
                self.assertEqual(files_under(self.app.home), home_before)
        # The editor page is still the one shown: its heading is drawn, no error page in its place.
        shots = os.path.join(os.environ.get("QB_BINARY_DIR", "build"), "e2e-screenshots")
        os.makedirs(shots, exist_ok=True)
        shot = os.path.join(shots, "view-downloads.png")
        wait_until(lambda: dark_pixels(screenshot(shot), HEADING) > 300, timeout=20, interval=0.3,
                   what="the editor page drawn")

    def test_a_data_anchor_is_cancelled_and_its_address_logged_cut_on_one_line(self):
        home_before = files_under(self.app.home)
        seen = self.run_step("data", size=600_000, name="report.pdf")
        self.assertGreater(seen["length"], 600_000)
        wait_until(lambda: any(line.startswith("data:") for line in self.cancelled_lines()), timeout=20,
                   what="the cancel of the data address")
        self.run_step("ping")
        # One line, its address cut to at most 256 bytes: the start of the page's address.
        [logged] = self.cancelled_lines()
        self.assertLessEqual(len(logged.encode()), 256)
        self.assertGreater(len(logged), 200)
        self.assertTrue(seen["start"].startswith(logged))
        self.assertEqual(files_under(self.app.home), home_before)

    def test_a_captured_download_lands_once_under_a_free_name_though_the_page_saves_it_again(self):
        other = "0b7a3c52-2f6e-4e1a-9d0c-5a3b1f2e4d6c"
        self.standin.respond("GET", f"/api/document/{other}/download", origin="editor", content_type="application/pdf",
                             headers=[["Content-Disposition", 'attachment; filename="report.pdf"']],
                             body_base64=base64.b64encode(FETCHED).decode())
        before = len(self.cancelled_lines())
        seen = self.run_step("fetch", href=f"/api/document/{other}/download", name="report.pdf")
        self.assertEqual(seen["status"], 200)
        written = os.path.join(self.downloads, "report (1).pdf")
        self.app.wait_log(f"[download] wrote {len(FETCHED)} bytes to {written}")
        self.assertEqual(self.wait_cancelled(seen["address"], before), [seen["address"]])
        self.assertEqual(files_under(self.downloads), {**PLANTED, "report (1).pdf": FETCHED})

    def test_captured_downloads_started_at_once_all_land_and_one_past_64_mib_too(self):
        sizes = [70 * 1024] * 8 + [65 * 1024 * 1024]
        expected, hrefs = {}, []
        for k, size in enumerate(sizes):
            unit = f"%PDF-1.7 document {k} of the service\n"
            path = f"/api/document/{k:08x}-2f6e-4e1a-9d0c-5a3b1f2e4d6c/download"
            self.standin.respond("GET", path, origin="editor", content_type="application/pdf",
                                 headers=[["Content-Disposition", f'attachment; filename="doc-{k}.pdf"']],
                                 body=unit, endless=True, announced_length=size)
            hrefs.append(path)
            expected[f"doc-{k}.pdf"] = (unit.encode() * (size // len(unit) + 1))[:size]
        seen = self.run_step("fetch_all", hrefs=hrefs)
        self.assertEqual(seen["statuses"], [200] * len(sizes))
        for name, data in expected.items():
            self.app.wait_log(f"[download] wrote {len(data)} bytes to {os.path.join(self.downloads, name)}", timeout=120)
        self.assertEqual(files_under(self.downloads), {**PLANTED, **expected})

    def test_the_local_documents_download_saves_in_place_and_leaves_downloads_as_it_was(self):
        saved = b"%PDF-1.7 the local document saved by the editor\n\x00\xff"
        for origin in ("site", "editor"):
            self.standin.respond("GET", f"/api/document/{self.uuid}/download", origin=origin,
                                 content_type="application/pdf", body_base64=base64.b64encode(saved).decode())
        before = len(self.cancelled_lines())
        seen = self.run_step("fetch", href=f"/api/document/{self.uuid}/download", name="Local Report.pdf")
        self.app.wait_log(f"[mirror] wrote {len(saved)} bytes to {self.pdf}")
        with open(self.pdf, "rb") as f:
            self.assertEqual(f.read(), saved)
        self.assertEqual(self.wait_cancelled(seen["address"], before), [seen["address"]])
        self.assertEqual(files_under(self.downloads), PLANTED)
        self.assertNotIn("[download] wrote", self.app.log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
