"""A remote editor page in the real window: the start-up globals, the page bridge, the menu
events, the permission set and the navigation policy."""
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, StandIn, install_recording_handler, report, reports, wait_until, write_pdf, stop_checked  # noqa: E402

# Reports go to the editor origin as GET /report?k=…&v=…, which the stand-in records.
EDITOR_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>editor</title>
<script>
const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: JSON.stringify(v === undefined ? null : v)}));
report('size', [window.innerWidth, window.innerHeight]);
report('globals', {isDev: window.__quillboxIsDev, editor: window.__quillboxEditorOrigin,
                   base: window.__quillboxBaseOrigin, shell: typeof window.__SHELL__});
const shell = window.__SHELL__;
const outcome = (p) => p.then((v) => ({ok: v}), (e) => ({err: String(e)}));
(async () => {
  report('platform', await outcome(shell.core.invoke('platform_name')));
  report('unknown', await outcome(shell.core.invoke('Platform_name')));
  // The menu's Save starts the navigation checks: a blocked host, a site page for the
  // browser, then home.
  await shell.event.listen('quillbox://menu/save', (e) => {
    // The loads start once the report is in: a refused load stops the page's requests in flight.
    report('menu-save', e && e.payload).finally(() => {
      location.href = 'FOREIGN';
      setTimeout(() => { location.href = 'SITE/en/pricing?plan=pro#faq'; }, 600);
      setTimeout(() => shell.core.invoke('go_home'), 1500);
    });
  });
  report('message-box', await outcome(shell.dialog.message('hello')));
  report('opener', await outcome(shell.opener.openUrl ? shell.opener.openUrl('https://example.com/') :
                                  Promise.reject('no opener part')));
  report('locale', await outcome(shell.os.locale ? shell.os.locale() : Promise.reject('no os part')));
  // Straight to the handler, without the page key: must reach nothing.
  window.webkit.messageHandlers.shell.postMessage({kind: 'command', name: 'open_external',
                                                   args: {url: 'https://forged.example/'}});
  report('ready', true);
})();
</script></head><body>
<iframe id="same" srcdoc="<script>parent.fetch('/report?k=frame&v=' + encodeURIComponent(JSON.stringify({isDev: typeof window.__quillboxIsDev, editor: typeof window.__quillboxEditorOrigin, shell: typeof window.__SHELL__})));</script>"></iframe>
<iframe id="cross" src="SITE/frame"></iframe>
</body></html>"""

CROSS_FRAME = """<!doctype html><script>
try { window.webkit.messageHandlers.shell.postMessage({key: 'guess', kind: 'command', name: 'open_external', args: {url: 'https://frame.example/'}}); } catch (e) {}
</script>"""


class RemotePage(unittest.TestCase):
    def setUp(self):
        self.standin = StandIn()
        # A refused host that needs no name resolution: a closed port on another loopback address.
        with socket.socket() as s:
            s.bind(("127.0.0.2", 0))
            self.foreign = f"http://127.0.0.2:{s.getsockname()[1]}/x"
        self.standin.editor_page(EDITOR_PAGE.replace("SITE", self.standin.site).replace("FOREIGN", self.foreign))
        self.standin.respond("GET", "/frame", content_type="text/html", body=CROSS_FRAME)
        self.start_signed_in_on_a_pdf()

    def tearDown(self):
        stop_checked(self.app, self.standin)

    def start_signed_in_on_a_pdf(self):
        """Starts the app signed in, a fake browser installed, with a PDF on its command line;
        other test classes call it with themselves."""
        self.app = App(self.standin)
        RemotePage.install_fake_browser(self)
        self.app.plant_session(self.standin)
        self.app.args = [write_pdf(os.path.join(self.app.home, "doc.pdf"))]
        self.app.start()

    def install_fake_browser(self):
        """The system's default handler for web addresses: records what it is asked to open."""
        self.opened_file = os.path.join(self.app.home, "opened.txt")
        install_recording_handler(self.app.home, "fake-browser", f'echo "$1" >> "{self.opened_file}"', "%u",
                                  ["x-scheme-handler/http", "x-scheme-handler/https"])

    def opened(self):
        try:
            return open(self.opened_file).read().split()
        except FileNotFoundError:
            return []

    def test_the_remote_page_sees_the_globals_and_its_frames_do_not(self):
        g = report(self.standin, "globals")
        self.assertEqual(g, {"isDev": False, "editor": self.standin.editor, "base": self.standin.site,
                             "shell": "object"})
        self.assertEqual(report(self.standin, "frame"), {"isDev": "undefined", "editor": "undefined",
                                                          "shell": "undefined"})

    def test_the_web_view_itself_is_1280_by_860(self):
        # The window adds its menu bar on top of the view's own size.
        self.assertEqual(report(self.standin, "size"), [1280, 860])

    def test_commands_work_and_built_in_operations_are_refused(self):
        self.assertEqual(report(self.standin, "platform"), {"ok": "linux"})
        self.assertEqual(report(self.standin, "unknown"), {"err": "Command Platform_name not found"})
        for key in ("message-box", "opener", "locale"):
            self.assertIn("err", report(self.standin, key), key)
        report(self.standin, "ready")
        # Neither the page's own keyless message nor the cross-origin frame reached a command.
        self.assertNotIn("https://forged.example/", self.opened())
        self.assertNotIn("https://frame.example/", self.opened())

    def test_menu_save_reaches_the_page_and_the_navigation_policy_holds(self):
        report(self.standin, "ready")
        wid = self.app.window_id()
        self.app.key(wid, "ctrl+s")
        self.assertIsNone(report(self.standin, "menu-save"))
        self.app.wait_log(f"[nav] BLOCK {self.foreign}")
        target = f"{self.standin.site}/en/pricing?plan=pro#faq"
        self.app.wait_log(f"[nav] handing {target} to the browser")
        opened = wait_until(self.opened, what="the browser hand-off")
        self.assertTrue(opened[0].startswith(f"{self.standin.site}/en/pricing?plan=pro&accessToken="), opened)
        self.assertTrue(opened[0].endswith("#faq"), opened)
        self.assertTrue(self.standin.requests("POST", "/desktop-app/handoff"))
        # go_home from the remote page sends the window to the home page.
        self.app.wait_log("[nav] allow app://localhost/welcome.html")
        self.assertNotIn("https://frame.example/", self.opened())


if __name__ == "__main__":
    unittest.main(verbosity=2)
