"""The navigation policy on the editor page in the real window: refused main-frame loads are
judged before anything is requested and leave the page in place; frames are not judged."""
import json
import os
import socket
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from harness import StandIn, wait_until, stop_checked  # noqa: E402
import test_bridge  # noqa: E402

# Each press of the menu's Save runs the next step. The page reports each press with its
# load's id, so a report from a later step shows that the same page is still in place.
EDITOR_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>editor</title>
<script>
const id = Math.random().toString(36).slice(2);
const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: JSON.stringify(v)}));
const follow = (href) => { const a = document.createElement('a'); a.href = href; document.body.append(a); a.click(); };
const steps = STEPS;
let n = 0;
window.__SHELL__.event.listen('quillbox://menu/save', () => {
  const step = steps[n++];
  // The load starts once the report is in: a refused load stops the page's requests in flight.
  report('step', {id, n}).finally(() => {
    if (step) step[0] === 'link' ? follow(step[1]) : (location.href = step[1]);
  });
}).then(() => report('loaded', id));
</script></head><body>
<iframe id="site" src="SITE/en/frame-page"></iframe>
<iframe id="blank" src="about:blank"></iframe>
</body></html>"""


def closed_port(host):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class RefusedLoads(unittest.TestCase):
    def setUp(self):
        self.standin = StandIn()
        site, editor = self.standin.site, self.standin.editor
        foreign = f"http://127.0.0.2:{closed_port('127.0.0.2')}/x"
        self.cases = [
            # (how, address, the line it must log)
            ("href", "data:text/html,<p>replaced</p>", "[nav] BLOCK data:text/html,<p>replaced</p>"),
            ("link", f"{site}/logout", f"[nav] handing {site}/logout to the browser"),
            ("link", f"{site}/logout", f"[nav] handing {site}/logout to the browser"),
            ("href", f"{site}/en/settings?tab=1", f"[nav] handing {site}/en/settings?tab=1 to the browser"),
            ("href", foreign, f"[nav] BLOCK {foreign}"),
            # A redirect of an allowed address to a refused one: the hop is never requested.
            ("href", f"{editor}/go-away", f"[nav] handing {site}/en/pricing to the browser"),
        ]
        steps = [[how, address] for how, address, _ in self.cases]
        page = EDITOR_PAGE.replace("STEPS", json.dumps(steps)).replace("SITE", site)
        self.standin.editor_page(page)
        self.standin.respond("GET", "/go-away", origin="editor", status=302, content_type="text/html",
                             headers=[["Location", f"{site}/en/pricing"]])
        self.standin.respond("GET", "/en/frame-page", content_type="text/html", body="<p>frame</p>")
        test_bridge.RemotePage.start_signed_in_on_a_pdf(self)

    def tearDown(self):
        stop_checked(self.app, self.standin)

    def reports(self, key):
        out = []
        for r in self.standin.requests("GET", "/report", origin="editor"):
            q = urllib.parse.parse_qs(r["query"] or "")
            if q.get("k") == [key]:
                out.append(json.loads(q["v"][0]))
        return out

    def press_save(self, wid, n, page_id):
        self.app.key(wid, "ctrl+s")
        try:
            wait_until(lambda: {"id": page_id, "n": n} in self.reports("step"), what=f"step {n} on the same page")
        except AssertionError as e:
            # Which it was: a press the page never heard, or a page put in its place.
            raise AssertionError(f"{e}\nsteps reported: {self.reports('step')}\npages loaded: {self.reports('loaded')}"
                                 f"\n--- log:\n{self.app.log()[-4000:]}") from None

    def test_refused_main_frame_loads_are_never_requested_and_the_page_stays(self):
        page_id = wait_until(lambda: self.reports("loaded"), what="the editor page")[0]
        wid = self.app.window_id()
        for n, (_, address, line) in enumerate(self.cases, start=1):
            self.press_save(wid, n, page_id)
            wait_until(lambda: self.app.log().count(line) >= sum(1 for c in self.cases[:n] if c[2] == line),
                       what=f"{line!r}\n--- log:\n{self.app.log()}")
        # One more press reaches the same page: none of the loads replaced or reloaded it.
        self.press_save(wid, len(self.cases) + 1, page_id)
        self.assertEqual(self.reports("loaded"), [page_id])

        site_paths = [r["path"] for r in self.standin.requests(origin="site")]
        for refused in ("/logout", "/en/settings", "/en/pricing"):
            self.assertNotIn(refused, site_paths)
        self.assertTrue(self.standin.requests("GET", "/go-away", origin="editor"))
        # The site's refused pages went to the browser, signed in.
        opened = wait_until(lambda: len(self.opened()) >= 4 and self.opened(), what="the hand-offs")
        for address in (f"{self.standin.site}/logout", f"{self.standin.site}/en/settings?tab=1",
                        f"{self.standin.site}/en/pricing"):
            self.assertTrue(any(o.startswith(address) and "accessToken=" in o for o in opened), (address, opened))
        self.assertNotIn("replaced", "".join(opened))

    def test_frames_are_not_judged(self):
        wait_until(lambda: self.reports("loaded"), what="the editor page")
        # A site page that the main frame may not show loads in a frame, unlogged.
        wait_until(lambda: self.standin.requests("GET", "/en/frame-page", origin="site"), what="the frame's page")
        log = self.app.log()
        self.assertNotIn("/en/frame-page", log)
        self.assertNotIn("[nav] BLOCK about:blank", log)
        self.assertIn(f"[nav] allow {self.standin.editor}/en/", log)

    def opened(self):
        return test_bridge.RemotePage.opened(self)


# Loads started a turn apart from the page's first script on, each replacing the one before
# while that one may still wait for the web process it moves to.
HURRIED_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>editor</title>
<script>
const id = Math.random().toString(36).slice(2);
const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: JSON.stringify(v)}));
const follow = (href) => {
  const a = document.createElement('a');
  a.href = href;
  document.documentElement.append(a);
  a.click();
};
const start = ([how, href]) => how === 'link' ? follow(href) : (location.href = href);
const steps = STEPS;
(function next(n) {
  if (n === steps.length)
    return window.__SHELL__.event.listen('quillbox://menu/save', () => report('step', id)).then(() => report('loaded', id));
  start(steps[n]);
  setTimeout(() => next(n + 1));
})(0);
</script></head><body></body></html>"""


class HurriedLoads(unittest.TestCase):
    def setUp(self):
        self.standin = StandIn()
        site = self.standin.site
        foreign = f"http://127.0.0.2:{closed_port('127.0.0.2')}"
        self.cases = [
            ("href", f"{foreign}/first"),
            ("href", f"{foreign}/second"),
            ("link", f"{foreign}/third"),
            ("href", "data:text/html,<p>replaced</p>"),
            ("href", f"{foreign}/fourth"),
            ("link", f"{site}/logout"),
            ("href", f"{foreign}/fifth"),
            ("link", f"{foreign}/sixth"),
        ]
        steps = [[how, address] for how, address in self.cases]
        self.standin.editor_page(HURRIED_PAGE.replace("STEPS", json.dumps(steps)))
        test_bridge.RemotePage.start_signed_in_on_a_pdf(self)

    def tearDown(self):
        stop_checked(self.app, self.standin)

    def line(self, address):
        if address.startswith(self.standin.site):
            return f"[nav] handing {address} to the browser"
        return f"[nav] BLOCK {address}"

    def test_every_refused_load_is_logged_once_though_the_next_replaces_it(self):
        lines = [self.line(address) for _, address in self.cases]
        try:
            wait_until(lambda: all(line in self.app.log() for line in lines), what="every refused load")
        except AssertionError as e:
            raise AssertionError(f"{e}\n--- log:\n{self.app.log()}") from None
        page_id = wait_until(lambda: RefusedLoads.reports(self, "loaded"), what="the editor page")[0]
        # A round trip to the same page: none of the loads replaced it, and a late second report
        # of any load has had the time to come.
        self.app.key(self.app.window_id(), "ctrl+s")
        wait_until(lambda: page_id in RefusedLoads.reports(self, "step"), what="the menu's Save on the same page")
        log = self.app.log()
        self.assertEqual({line: log.count(line) for line in lines}, {line: 1 for line in lines})
        self.assertEqual(RefusedLoads.reports(self, "loaded"), [page_id])
        self.assertNotIn("/logout", [r["path"] for r in self.standin.requests(origin="site")])
        opened = wait_until(self.opened, what="the hand-off")
        self.assertEqual([o for o in opened if o.startswith(f"{self.standin.site}/logout")], opened[:1])

    def opened(self):
        return test_bridge.RemotePage.opened(self)


if __name__ == "__main__":
    unittest.main(verbosity=2)
