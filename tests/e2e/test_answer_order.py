"""Answers reach the page with their keys in the order the app wrote them, call after call, and
a string holding half of a surrogate pair reaches a command with U+FFFD in its place, in the
real window. An answer large enough to cross as a file of its own arrives whole and in order
too, and leaves no file open behind it."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, StandInTest, process_tree, report, wait_until, write_pdf  # noqa: E402

CALLS = 10
# The account's recent documents as the service sends them: keys in no order a sort would give.
RECENT = ('{"documents":[{"uuid":"0b7d","size":3,"name_with_extension":"zeta.pdf","name":"zeta",'
          '"created_at":"2024-05-01T10:00:00.000000Z"}]}')

# Each answer's keys, the folder's and file's among them, once for each of several calls.
ORDER_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>editor</title><script>
const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: JSON.stringify(v === undefined ? null : v)}));
(async () => {
  const core = window.__SHELL__.core;
  const seen = {login: [], verify: [], library: [], cloud: [], folder: [], file: []};
  for (let i = 0; i < CALLS; i++) {
    seen.login.push(Object.keys(await core.invoke('login', {email: 'ann@example.com', password: 'wrong'})));
    seen.verify.push(Object.keys(await core.invoke('verify_magic_code', {email: 'ann@example.com', code: '000000'})));
    const library = await core.invoke('load_library');
    seen.library.push(Object.keys(library));
    seen.cloud.push(Object.keys(library.cloud[0]));
    seen.folder.push(Object.keys(library.folders[0]));
    seen.file.push(Object.keys(library.folders[0].files[0]));
  }
  report('keys', seen);
})().catch((e) => report('keys', {err: String(e)})).then(async () => {
  const core = window.__SHELL__.core;
  try {
    const path = await core.invoke('save_downloaded_file', {filename: '\\ud800report.pdf', bytes: [37, 80, 68, 70]});
    report('lone', {ok: path});
  } catch (e) {
    report('lone', {err: String(e)});
  }
});
</script></head><body><h1>Editor</h1></body></html>""".replace("CALLS", str(CALLS))

# Long names of one to four bytes a character: enough of them for an answer of over a MiB.
LARGE_FILES = 2600
LARGE_NAME = "{:05d} é文😀 " + "n" * 200 + ".pdf"

# One load_library call over the large folder: the keys, how many files kept their keys'
# order, the names as the page got them (FNV-1a over their UTF-16 units), and the text's size.
LARGE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>editor</title><script>
const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: JSON.stringify(v)}));
const fnv = (text) => {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return h;
};
(async () => {
  const library = await window.__SHELL__.core.invoke('load_library');
  const folder = library.folders[0], files = folder.files;
  report('large', {
    library: Object.keys(library), folder: Object.keys(folder), count: files.length,
    inOrder: files.filter((f) => Object.keys(f).join() === 'path,name,size').length,
    names: fnv(JSON.stringify(files.map((f) => f.name))),
    bytes: new TextEncoder().encode(JSON.stringify(library)).length,
  });
})().catch((e) => report('large', {err: String(e)}));
</script></head><body><h1>Editor</h1></body></html>"""


def fnv(text):
    h = 0x811C9DC5
    units = text.encode("utf-16-le")
    for i in range(0, len(units), 2):
        h = ((h ^ int.from_bytes(units[i:i + 2], "little")) * 0x01000193) & 0xFFFFFFFF
    return h


def answer_files_open(root):
    """The descriptors of answer files the app's processes still hold."""
    held = []
    for pid in process_tree(root):
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("/memfd:quillbox-answer"):
                held.append((pid, fd))
    return held


class AnswerOrder(StandInTest):
    def start_listing(self, page, folder_name, names):
        """The app signed in, opening the editor page `page`, with one listed folder of PDFs."""
        self.standin.respond("GET", "/en/document/recent", content_type="application/json", body=RECENT)
        self.standin.editor_page(page)
        self.app = App(self.standin)
        self.app.plant_session(self.standin)
        folder = os.path.join(self.app.home, folder_name)
        os.makedirs(folder)
        for name in names:
            write_pdf(os.path.join(folder, name))
        os.makedirs(self.app.data_dir, exist_ok=True)
        with open(os.path.join(self.app.data_dir, "folders.json"), "w") as f:
            json.dump([folder], f)
        self.app.args = [write_pdf(os.path.join(self.app.home, "doc.pdf"))]
        self.app.start()

    def test_answers_keep_their_key_order_and_a_lone_surrogate_arrives_as_the_replacement_character(self):
        refused = {"message": "These credentials do not match our records."}
        self.standin.respond("POST", "/login", status=422, json=refused)
        self.standin.respond("POST", "/login/verify-code", status=422, json={"message": "The code is wrong."})
        self.start_listing(ORDER_PAGE, "Papers", ["a.pdf"])

        keys = report(self.standin, "keys", timeout=60)
        self.assertNotIn("err", keys)
        expected = {
            "login": ["ok", "message", "isSubscribed"],
            "verify": ["ok", "message", "isSubscribed"],
            "library": ["cloud", "cloudError", "folders"],
            "cloud": ["uuid", "size", "name_with_extension", "name", "created_at"],
            "folder": ["path", "name", "files", "missing"],
            "file": ["path", "name", "size"],
        }
        for answer, order in expected.items():
            self.assertEqual(keys[answer], [order] * CALLS, answer)

        lone = report(self.standin, "lone")
        saved = os.path.join(self.app.home, "Downloads", "\ufffdreport.pdf")
        self.assertEqual(lone, {"ok": saved})
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), b"%PDF")

    def test_a_large_answer_arrives_whole_and_in_order_and_leaves_no_file_open(self):
        names = [LARGE_NAME.format(i) for i in range(LARGE_FILES)]
        self.start_listing(LARGE_PAGE, "Scans", reversed(names))

        large = report(self.standin, "large", timeout=60)
        self.assertNotIn("err", large)
        self.assertGreater(large["bytes"], 1 << 20, "the answer is large enough to cross as a file")
        self.assertIn("[bridge] an answer went to the page as a file", self.app.log())
        self.assertEqual(large["library"], ["cloud", "cloudError", "folders"])
        self.assertEqual(large["folder"], ["path", "name", "files", "missing"])
        self.assertEqual([large["count"], large["inOrder"]], [LARGE_FILES, LARGE_FILES])
        self.assertEqual(large["names"], fnv(json.dumps(names, ensure_ascii=False, separators=(",", ":"))))
        wait_until(lambda: not answer_files_open(self.app.proc.pid), timeout=10,
                   what=lambda: f"answer files still open: {answer_files_open(self.app.proc.pid)}")


if __name__ == "__main__":
    unittest.main()
