"""The saved session at start-up, the cookie copy into the web view, PDFs handed over on
the command line and by a second launch."""
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, StandInTest, cookie, wait_until, write_pdf  # noqa: E402


class SavedSession(StandInTest):
    def editor_pages(self):
        return [r for r in self.standin.requests("GET", "/en/*", origin="editor")]

    def test_a_pdf_on_the_command_line_opens_in_the_editor_signed_in(self):
        self.app = App(self.standin)
        session = self.app.plant_session(self.standin)
        pdf = write_pdf(os.path.join(self.app.home, "First Report.pdf"))
        self.app.args = [pdf]
        self.app.start()

        account = wait_until(lambda: self.standin.requests("GET", "/en/account"), what="the session check")[0]
        self.assertEqual(cookie(account, "quillbox_session"), session)
        self.app.wait_log("[cookie-bridge] mirroring 1 cookies to WKWebView")
        self.app.wait_log("[cookie-bridge] WKWebView cookies updated")
        upload = wait_until(lambda: self.standin.requests("POST", "/en/document/upload"), what="the upload")[0]
        self.assertIn('filename="First Report.pdf"', upload["body"])
        page = wait_until(self.editor_pages, what="the editor page")[0]
        uuid = page["path"].rsplit("/", 1)[1]
        self.app.wait_log(f"[nav] opening editor at {self.standin.editor}/en/{uuid}")
        # The copied cookies are the site's: the editor gets them only on the site's host.
        # (On a host of its own it shares no cookie domain with the site's loopback address;
        # the site's pages get them, test_service_origins.py.)
        same_host = urllib.parse.urlsplit(self.standin.editor).hostname == self.standin.site_host
        self.assertEqual(cookie(page, "quillbox_session"), session if same_host else None)
        self.assertIn(f"[upload] {pdf} → uuid {uuid}", self.app.log())

        # A second launch with another PDF hands it over and ends at once; its relative path
        # means the file in the folder that launch ran in.
        elsewhere = os.path.join(self.app.home, "elsewhere")
        os.makedirs(elsewhere)
        second = write_pdf(os.path.join(elsewhere, "second.pdf"), "two")
        self.assertEqual(self.app.launch_again(["second.pdf"], cwd=elsewhere), 0)
        wait_until(lambda: len(self.editor_pages()) >= 2, what="the second editor page")
        uploads = self.standin.requests("POST", "/en/document/upload")
        self.assertEqual(len(uploads), 2)
        self.assertIn('filename="second.pdf"', uploads[1]["body"])
        self.assertIn(f"[upload] {second} → uuid", self.app.log())

    def test_a_file_address_from_the_file_manager_opens_in_the_editor(self):
        # The .desktop file passes %U: a file address, percent-encoded.
        self.app = App(self.standin)
        self.app.plant_session(self.standin)
        pdf = write_pdf(os.path.join(self.app.home, "a b.pdf"))
        self.app.args = ["file://" + urllib.parse.quote(pdf)]
        self.app.start()
        upload = wait_until(lambda: self.standin.requests("POST", "/en/document/upload"), what="the upload")[0]
        self.assertIn('filename="a b.pdf"', upload["body"])
        wait_until(self.editor_pages, what="the editor page")

    def test_a_refused_session_shows_the_sign_in_page_and_keeps_the_file(self):
        self.app = App(self.standin)
        self.app.plant_cookies([{
            "raw_cookie": "quillbox_session=stale; Path=/",
            "path": ["/", True],
            "domain": {"HostOnly": self.standin.site_host},
            "expires": {"AtUtc": "2099-01-01T00:00:00Z"},
        }])
        before = open(os.path.join(self.app.data_dir, "cookies.json")).read()
        self.app.start()
        self.app.wait_log("[nav] allow app://localhost/login.html")
        self.assertNotIn("[cookie-bridge]", self.app.log())
        self.assertEqual(open(os.path.join(self.app.data_dir, "cookies.json")).read(), before)
        self.assertEqual(self.standin.requests("POST", "/en/document/upload"), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
