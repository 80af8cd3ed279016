"""The service's origins as users have them: no port in the address (each origin on port 80
of a loopback address of its own), written plainly or with the default port, capitals and a
trailing slash. A PDF from the command line opens in the editor, whose script reaches the
shell; a viewer page of the site loads; another site page goes to the browser unrequested."""
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, StandInTest, cookie, report, reports, wait_until, write_pdf  # noqa: E402
import test_bridge  # noqa: E402

EDITOR_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>editor</title>
<script>
const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: JSON.stringify(v === undefined ? null : v)}));
(async () => {
  await report('globals', {editor: window.__quillboxEditorOrigin, base: window.__quillboxBaseOrigin});
  const shell = window.__SHELL__;
  const platform = await shell.core.invoke('platform_name').then((v) => ({ok: v}), (e) => ({err: String(e)}));
  await report('platform', platform);
  location.href = 'SITE/en/web-viewer/7';
})();
</script></head><body><h1>Editor</h1></body></html>"""

# On the site's origin: reports there (the request is the report), then leaves for a site page
# that belongs in the browser.
VIEWER_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>viewer</title>
<script>
const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: JSON.stringify(v)}));
window.__SHELL__.core.invoke('platform_name').then((v) => report('viewer', v), (e) => report('viewer', String(e)))
  .finally(() => { location.href = '/en/pricing?from=viewer'; });
</script></head><body>viewer</body></html>"""


def written(origin, style):
    """`origin` as a user may write it."""
    if style == "plain":
        return origin
    parts = urllib.parse.urlsplit(origin)
    return f"{parts.scheme.upper()}://{parts.hostname.upper()}:{parts.port or 80}/"


class ServiceOrigins(StandInTest):
    def open_pdf_and_follow_the_roads(self, style):
        self.standin.editor_page(EDITOR_PAGE.replace("SITE", self.standin.site))
        self.standin.respond("GET", "/en/web-viewer/7", content_type="text/html", body=VIEWER_PAGE)
        self.app = App(self.standin, env={"QUILLBOX_BASE_URL": written(self.standin.site, style),
                                          "QUILLBOX_EDITOR_URL": written(self.standin.editor, style)})
        test_bridge.RemotePage.install_fake_browser(self)
        session = self.app.plant_session(self.standin)
        pdf = write_pdf(os.path.join(self.app.home, "report.pdf"))
        self.app.args = [pdf]
        self.app.start()

        self.assertEqual(report(self.standin, "globals"),
                         {"editor": self.standin.editor, "base": self.standin.site})
        self.assertEqual(report(self.standin, "platform"), {"ok": "linux"})
        uuid = self.standin.requests("GET", "/en/*", origin="editor")[0]["path"].rsplit("/", 1)[1]
        self.assertIn(f"[nav] opening editor at {self.standin.editor}/en/{uuid}", self.app.log())

        viewer = wait_until(lambda: self.standin.requests("GET", "/en/web-viewer/7", origin="site"),
                            what="the viewer page")
        self.assertEqual(cookie(viewer[0], "quillbox_session"), session)
        site_reports = lambda: [r for r in self.standin.requests("GET", "/report", origin="site")]  # noqa: E731
        wait_until(site_reports, what="the viewer page's report")
        self.assertEqual(urllib.parse.parse_qs(site_reports()[0]["query"])["v"], ['"linux"'])

        target = f"{self.standin.site}/en/pricing?from=viewer"
        opened = wait_until(self.opened, what="the browser hand-off")
        self.assertTrue(opened[0].startswith(target + "&accessToken="), opened)
        self.assertEqual(self.standin.requests("GET", "/en/pricing", origin="site"), [])
        # Exactly once each, and no load judged twice.
        self.assertEqual(len(self.standin.requests("GET", f"/en/{uuid}", origin="editor")), 1)
        self.assertEqual(len(viewer), 1)
        self.assertEqual(len(reports(self.standin, "platform")), 1)

    def opened(self):
        return test_bridge.RemotePage.opened(self)

    def test_origins_written_without_a_port(self):
        self.open_pdf_and_follow_the_roads("plain")

    def test_origins_written_with_the_default_port_capitals_and_a_slash(self):
        self.open_pdf_and_follow_the_roads("loud")


if __name__ == "__main__":
    unittest.main(verbosity=2)
