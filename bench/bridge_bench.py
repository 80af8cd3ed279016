#!/usr/bin/env python3
"""The page bridge under 20 MB messages, in the real window: how long the shell's main loop
stands still while one travels, and how long the message takes against dd writing 20 MB.

The application answers calls to its exported actions on its main loop, so the slowest of
back-to-back D-Bus calls made while a message travels is how long that loop stood still (the
aim is below 50 ms). Key presses sent to the window pass through that loop and then through
the page's own, so their longest gap holds the page's pauses too; both are printed, beside
the page's own timer. Needs a display and a session bus:
  cmake --build <build> --target bridge_bench
"""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SOURCE_DIR = os.environ.get("QB_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from harness import wait_until  # noqa: E402
from test_bridge_load import page, start_app  # noqa: E402

MB = 1024 * 1024
IDENTIFIER = "com.quillbox.desktop"
AIM_MS = 50

BENCH_PAGE = page("""
let keys = null;  // arrival times of key presses while measuring
window.addEventListener('keydown', () => { if (keys) keys.push(performance.now()); });
const wait = (ms) => new Promise((r) => setTimeout(r, ms));

async function measured(name, send) {
  keys = [];
  report('keys-on', name);
  while (keys.length < 5) await wait(10);
  const from = keys.length - 1;
  const r = await pauses(send);
  // Up to the first key after the answer, so a stall at the very end is counted too.
  const answered = performance.now();
  for (let waited = 0; keys[keys.length - 1] <= answered && waited < 5000; waited += 5) await wait(5);
  const seen = keys.slice(from);
  keys = null;
  let input = 0;
  for (let i = 1; i < seen.length; i++) input = Math.max(input, seen[i] - seen[i - 1]);
  report(name, {...r, input, keys: seen.length});
}

(async () => {
  await shell.core.invoke('platform_name');
  const text = 'x'.repeat(20 * MB);
  await measured('text', () => shell.core.invoke('platform_name', {ignored: text}));
  const bytes = Array.from({length: 20 * MB}, (_, i) => (i * 31) & 255);
  await measured('download', () => shell.core.invoke('save_downloaded_file', {filename: 'bench.pdf', bytes}));
})();
""")


def reported(standin, key, value=None):
    for r in standin.requests("GET", "/report", origin="editor"):
        q = urllib.parse.parse_qs(r["query"] or "")
        if q.get("k") == [key]:
            v = json.loads(q["v"][0])
            if value is None or v == value:
                return [v]
    return None


def dd_seconds(folder):
    """dd writing 20 MB to disk, synced: the floor for saving a 20 MB download."""
    start = time.monotonic()
    subprocess.run(["dd", "if=/dev/zero", f"of={os.path.join(folder, 'dd.bin')}", "bs=1M", "count=20", "conv=fsync"],
                   check=True, capture_output=True)
    return time.monotonic() - start


class MainLoopPings:
    """Calls org.gtk.Actions.List on the application one after another; each answer comes from
    its main loop, so the slowest call bounds the longest stop of that loop (less the cost of a
    call on an idle loop, measured before)."""

    def __init__(self, identifier):
        self.command = ["dbus-send", "--session", "--print-reply", f"--dest={identifier}",
                        "/" + identifier.replace(".", "/"), "org.gtk.Actions.List"]
        self.stop = threading.Event()
        self.longest = 0.0
        self.idle = min(self.call() for _ in range(5))

    def call(self):
        start = time.monotonic()
        subprocess.run(self.command, check=True, capture_output=True, timeout=60)
        return (time.monotonic() - start) * 1000

    def run(self):
        while not self.stop.is_set():
            self.longest = max(self.longest, self.call())

    def __enter__(self):
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        self.longest = max(0.0, self.longest - self.idle)


def measure(standin, app, name):
    wait_until(lambda: reported(standin, "keys-on", name), 60, what=f"the page ready for {name}")
    keys = subprocess.Popen(["xdotool", "key", "--delay", "5", "--repeat", "100000", "shift"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with MainLoopPings(IDENTIFIER) as pings:
            result = wait_until(lambda: reported(standin, name), 120, what=name)[0]
        return {**result, "loop": pings.longest}
    finally:
        keys.terminate()
        keys.wait()


def line(label, r, dd=None):
    ratio = f" = {r['took'] / (dd * 1000):.1f}x dd's {dd * 1000:.0f} ms" if dd else ""
    verdict = "within" if r["loop"] < AIM_MS else "past"
    return (f"{label}: answered in {r['took']:.0f} ms{ratio}; longest main-loop stop {r['loop']:.0f} ms "
            f"({verdict} the {AIM_MS} ms aim); longest gap between key presses at the page {r['input']:.0f} ms "
            f"({r['keys']} key presses); the page's own timer paused "
            f"{r['timer']:.0f} ms; frames {r['frame']:.0f} ms; small calls queued behind it {r['call']:.0f} ms")


def main():
    with tempfile.TemporaryDirectory(prefix="qb-dd-") as folder:
        dd = min(dd_seconds(folder) for _ in range(3))
    standin, app = start_app(BENCH_PAGE)
    try:
        wid = app.window_id()
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], capture_output=True, timeout=10)
        text = measure(standin, app, "text")
        download = measure(standin, app, "download")
    finally:
        app.stop()
        standin.stop()
    if text["answer"] != {"ok": "linux"} or "ok" not in download["answer"]:
        sys.exit(f"bridge_bench: unexpected answers: {text['answer']} / {download['answer']}")
    print(line("20 MB text message", text))
    print(line("20 MB download (a list of 20 M byte values)", download, dd))


if __name__ == "__main__":
    main()
