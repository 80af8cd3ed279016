"""Large page messages in the real window: they are answered, and the page keeps running
while they travel. The page counts its timer's ticks and measures its pauses; the pauses are
printed, not judged (a duration proves nothing on an idle machine and fails on a busy one:
bench/bridge_bench.py measures them)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, StandIn, report, wait_until, write_pdf, stop_checked  # noqa: E402

# The page's half of the measurement. While `send()` is in flight `pauses` counts and records
# the longest pause of the page's timer ticks, of its animation frames, and of small calls the
# shell answers one after another.
PAUSES_SCRIPT = """
const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: JSON.stringify(v === undefined ? null : v)}));
const shell = window.__SHELL__;
const outcome = (p) => p.then((v) => ({ok: v}), (e) => ({err: String(e)}));
const MB = 1024 * 1024;

async function pauses(send) {
  let done = false;
  const longest = {timer: 0, frame: 0, call: 0};
  const ticks = {timer: 0, frame: 0, call: 0};
  const clock = async (name, next) => {
    let last = performance.now();
    while (!done) {
      await next();
      const now = performance.now();
      longest[name] = Math.max(longest[name], now - last);
      ticks[name] += 1;
      last = now;
    }
  };
  const clocks = [
    clock('timer', () => new Promise((r) => setTimeout(r, 0))),
    clock('frame', () => new Promise((r) => requestAnimationFrame(r))),
    clock('call', () => shell.core.invoke('platform_name')),
  ];
  const started = performance.now();
  const answer = await outcome(send());
  const took = performance.now() - started;
  done = true;
  await Promise.all(clocks);
  return {answer, took, ticks, ...longest};
}
"""


def page(script):
    return ("<!doctype html><html><head><meta charset=\"utf-8\"><title>load</title><script>" + PAUSES_SCRIPT +
            script + "</script></head><body>load</body></html>")


LOAD_PAGE = page("""
(async () => {
  await shell.core.invoke('platform_name');
  const text = 'x'.repeat(20 * MB);
  report('text', await pauses(() => shell.core.invoke('platform_name', {ignored: text})));
  report('unknown', await pauses(() => shell.core.invoke('no_such_command', {ignored: text})));
  // A byte list whose last value is out of range: read to its end, then refused.
  const bytes = new Array(4 * MB).fill(7);
  bytes.push(256);
  report('bytes', await pauses(() => shell.core.invoke('save_downloaded_file', {filename: 'a.pdf', bytes})));
  report('oversize', await outcome(shell.core.invoke('platform_name', {ignored: 'y'.repeat(257 * MB)})));
  report('after', await outcome(shell.core.invoke('platform_name')));
})();
""")


# The old form, a list of numbers the page builds itself, and the bytes handed over as bytes.
SAVE_PAGE = page("""
(async () => {
  await shell.core.invoke('platform_name');
  const bytes = Array.from(new Uint8Array(20 * MB), (_, i) => i % 251);
  report('save', await pauses(() => shell.core.invoke('save_downloaded_file', {filename: 'big.pdf', bytes})));
})();
""")

SAVE_BYTES_PAGE = page("""
(async () => {
  await shell.core.invoke('platform_name');
  const bytes = new Uint8Array(20 * MB);
  for (let i = 0; i < bytes.length; i++) bytes[i] = i % 251;
  report('channel', '__shell_byte_channel__' in window);
  report('save', await pauses(() => shell.core.invoke('save_downloaded_file', {filename: 'big.pdf', bytes})));
})();
""")


# Many saves started at once, each with bytes of its own: file k holds (i + k) % 251 at i.
# The shell takes them in turn as room frees, and every one lands.
MANY = 100
MANY_SIZE = 10 * 1024 * 1024
SMALL = 8
SMALL_SIZE = 70 * 1024
MANY_PAGE = page("""
const saveAll = (prefix, count, size) => {
  const base = new Uint8Array(size + 251);
  for (let i = 0; i < base.length; i++) base[i] = i %% 251;
  const files = Array.from({length: count}, (_, k) => base.slice(k, k + size));
  return Promise.all(files.map((bytes, k) =>
    outcome(shell.core.invoke('save_downloaded_file', {filename: prefix + k + '.bin', bytes}))));
};
(async () => {
  await shell.core.invoke('platform_name');
  report('small', await saveAll('small-', %d, %d));
  report('many', await saveAll('many-', %d, %d));
})();
""" % (SMALL, SMALL_SIZE, MANY, MANY_SIZE))


def peak_kib(pid):
    """The process's peak resident size so far, in KiB."""
    with open(f"/proc/{pid}/status") as f:
        return int(next(line for line in f if line.startswith("VmHWM:")).split()[1])


def start_app(html, downloads=None):
    """The stand-in serving `html` as the editor page, and the app opened on it."""
    standin = StandIn()
    standin.editor_page(html)
    app = App(standin)
    if downloads:
        os.makedirs(os.path.join(app.home, ".config"), exist_ok=True)
        with open(os.path.join(app.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="$HOME/{downloads}"\n')
    app.plant_session(standin)
    app.args = [write_pdf(os.path.join(app.home, "doc.pdf"))]
    app.start()
    return standin, app


class LargeMessages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin, cls.app = start_app(LOAD_PAGE)

    @classmethod
    def tearDownClass(cls):
        stop_checked(cls.app, cls.standin)

    def check_pauses(self, key, answer):
        r = report(self.standin, key, timeout=120)
        print(f"\n{key}: answered in {r['took']:.0f} ms; longest pause: timer {r['timer']:.0f} ms, "
              f"frame {r['frame']:.0f} ms, small call {r['call']:.0f} ms", file=sys.stderr)
        self.assertEqual(r["answer"], answer)
        self.assertGreater(r["ticks"]["timer"], 0, "the page's own timer ran while the message travelled")

    def test_a_20_mb_text_argument_is_answered_while_the_window_runs(self):
        self.check_pauses("text", {"ok": "linux"})

    def test_an_unknown_command_with_a_20_mb_argument_is_refused_by_name(self):
        self.check_pauses("unknown", {"err": "Command no_such_command not found"})

    def test_a_long_byte_list_is_read_to_its_end_off_the_main_thread(self):
        self.check_pauses("bytes", {"err": "invalid args `bytes` for command `save_downloaded_file`: "
                                           "invalid value: integer `256`, expected u8"})

    def test_a_message_past_the_limit_is_refused_and_the_bridge_goes_on(self):
        self.assertEqual(report(self.standin, "oversize", timeout=120),
                         {"err": "message is larger than the limit of 256 MiB"})
        self.assertEqual(report(self.standin, "after", timeout=120), {"ok": "linux"})


class LargeDownload(unittest.TestCase):
    def tearDown(self):
        stop_checked(self.app, self.standin)

    def check_saved(self, html, form):
        self.standin, self.app = start_app(html, downloads="Downloads")
        r = report(self.standin, "save", timeout=120)
        print(f"\nsave ({form}): answered in {r['took']:.0f} ms; longest pause: timer {r['timer']:.0f} ms, "
              f"frame {r['frame']:.0f} ms, small call {r['call']:.0f} ms", file=sys.stderr)
        saved = os.path.join(self.app.home, "Downloads", "big.pdf")
        self.assertEqual(r["answer"], {"ok": saved})
        with open(saved, "rb") as f:
            data = f.read()
        size = 20 * 1024 * 1024
        self.assertEqual(len(data), size)
        self.assertEqual(data, bytes(i % 251 for i in range(251)) * (size // 251) + bytes(range(size % 251)))
        self.assertGreater(r["ticks"]["timer"], 0, "the page's own timer ran while the download travelled")
        self.assertGreater(r["ticks"]["call"], 0, "small calls were answered while the download travelled")

    def test_a_20_mb_download_as_a_list_of_numbers_is_saved_while_the_page_keeps_running(self):
        self.check_saved(SAVE_PAGE, "list of numbers")

    def test_a_20_mb_download_as_a_byte_array_is_saved_byte_exact_while_the_page_keeps_running(self):
        self.check_saved(SAVE_BYTES_PAGE, "Uint8Array")
        # Its bytes came as bytes, through a channel the page's own scripts never see.
        self.assertIs(report(self.standin, "channel", timeout=30), False)
        self.app.wait_log(f"[bridge] {20 * 1024 * 1024} bytes came through the byte channel")


class ConcurrentDownloads(unittest.TestCase):
    maxDiff = None
    """The page starts every save at once; none is dropped, and each file holds its own bytes."""

    def setUp(self):
        self.standin, self.app = start_app(MANY_PAGE, downloads="Downloads")

    def tearDown(self):
        stop_checked(self.app, self.standin)

    def check_all_saved(self, key, prefix, count, size):
        answers = report(self.standin, key, timeout=600)
        downloads = os.path.join(self.app.home, "Downloads")
        self.assertEqual(answers, [{"ok": os.path.join(downloads, f"{prefix}{k}.bin")} for k in range(count)])
        base = (bytes(range(251)) * (size // 251 + 2))[:size + 251]
        for k in range(count):
            with open(os.path.join(downloads, f"{prefix}{k}.bin"), "rb") as f:
                self.assertTrue(f.read() == base[k:k + size], f"{prefix}{k}.bin differs from the page's bytes")

    def test_a_hundred_10_mib_saves_at_once_all_land_byte_exact(self):
        self.check_all_saved("small", "small-", SMALL, SMALL_SIZE)
        self.check_all_saved("many", "many-", MANY, MANY_SIZE)
        grown = peak_kib(self.app.proc.pid) / 1024
        print(f"\n{MANY} x {MANY_SIZE >> 20} MiB at once: the window's peak resident size {grown:.0f} MiB",
              file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
