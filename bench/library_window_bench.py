#!/usr/bin/env python3
"""load_library over a folder of many PDFs (200,000 unless QB_LIBRARY_FILES says otherwise) in
the real window, against `find DIR -name '*.pdf' | sort` over the same folder in the same run:

  calls    a page calls load_library once a round; per round: the page's wait for the answer
           (invoke to the parsed value), find | sort just before or just after it (the order
           alternates), the UI process's longest main-loop stall while the call ran, and the UI
           process's peak resident growth during the call against the answer's own size (the
           UTF-8 bytes of its JSON text);
  home     the home page listing that folder: exec until its first rows are on the screen,
           read from the X server's frame buffer, and the UI main loop's longest stall until
           then, over as many launches.

The stall is measured from outside by main_loop_probe: one D-Bus call after another to the
application's exported actions, which GIO answers on the UI process's main thread; the
longest round trip is the longest the main loop did something else. The app and find | sort
run pinned to the same cores (QB_BENCH_CORES, the last two unless set); the probe and this
script run on the others. Median and range over QB_LIBRARY_ROUNDS (5) rounds; no pass or
fail. Needs a display and a session bus:
  cmake --build <build> --target library_window_bench
QB_LIBRARY_PARTS picks the parts: "calls", "home", or both (the default).
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.environ.get("QB_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
BINARY_DIR = os.environ.get("QB_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP, App, StandIn, report, reports, reset_peak, status_kib, wait_until, write_pdf  # noqa: E402
from library_paint_bench import Rows, bench_cores  # noqa: E402
from startup_bench import view_top  # noqa: E402

PROBE = os.path.join(BINARY_DIR, "bench", "main_loop_probe")
FILES = int(os.environ.get("QB_LIBRARY_FILES", "200000"))
ROUNDS = int(os.environ.get("QB_LIBRARY_ROUNDS", "5"))
PARTS = os.environ.get("QB_LIBRARY_PARTS", "calls,home").split(",")
BUS_NAME, OBJECT_PATH = "com.quillbox.desktop", "/com/quillbox/desktop"

# Each round waits for /go/<round>, then calls load_library and reports what it saw.
CALLS_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>library</title><script>
const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: JSON.stringify(v)}));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const go = async (round) => { while (!(await fetch('/go/' + round)).ok) await wait(20); };
(async () => {
  const core = window.__SHELL__.core;
  await core.invoke('platform_name');
  await report('ready', true);
  for (let round = 0; round < ROUNDS; round++) {
    await go(round);
    const started = performance.now();
    let library = await core.invoke('load_library');
    const took = performance.now() - started;
    const files = library.folders[0].files.length;
    const bytes = new TextEncoder().encode(JSON.stringify(library)).length;
    library = null;
    report('round', {round, took, files, bytes});
  }
})().catch((e) => report('failed', String(e)));
</script></head><body>library</body></html>"""


def make_folder(root):
    """FILES empty-ish PDFs: a name a file, a few bytes each."""
    folder = os.path.join(root, "Scans")
    os.makedirs(folder)
    for i in range(FILES):
        fd = os.open(os.path.join(folder, f"Scan-{(i * 7919) % FILES:06d}.pdf"), os.O_WRONLY | os.O_CREAT, 0o644)
        os.write(fd, b"%PDF-1.4\n"[: i % 10])
        os.close(fd)
    return folder


def find_sort_ms(folder, cores):
    start = time.monotonic()
    subprocess.run(["taskset", "-c", cores, "sh", "-c", f"find '{folder}' -name '*.pdf' | sort >/dev/null"],
                   check=True)
    return (time.monotonic() - start) * 1000


class Probe:
    """main_loop_probe on the cores the app does not use."""

    def __init__(self, env, cores):
        others = sorted(set(os.sched_getaffinity(0)) - {int(c) for c in cores.split(",")})
        pin = ["taskset", "-c", ",".join(map(str, others))] if others else []
        self.proc = subprocess.Popen([*pin, PROBE, BUS_NAME, OBJECT_PATH], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)

    def longest_ms(self):
        """The longest round trip since the last call, and how many calls it answered."""
        self.proc.stdin.write("\n")
        self.proc.stdin.flush()
        longest, calls = self.proc.stdout.readline().split()
        return float(longest), int(calls)

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def spread(values, unit="", digits=0):
    f = f"{{:.{digits}f}}{unit}"
    return f"median {f.format(statistics.median(values))}  [{f.format(min(values))} .. {f.format(max(values))}]"


def run_calls(folder, cores):
    standin = StandIn()
    standin.editor_page(CALLS_PAGE.replace("ROUNDS", str(ROUNDS)))
    app = App(standin, log_level="")
    app.plant_session(standin)
    with open(os.path.join(app.data_dir, "folders.json"), "w") as f:
        json.dump([folder], f)
    app.args = [write_pdf(os.path.join(app.home, "doc.pdf"))]
    app.prefix = ["taskset", "-c", cores]
    app.start()
    probe = None
    rows = []
    try:
        report(standin, "ready", timeout=120)
        probe = Probe(app.env, cores)
        wait_until(lambda: probe.longest_ms()[1] > 0, 30, 0.2, "the probe's first answer")
        for r in range(ROUNDS):
            find_first = r % 2 == 0
            found = find_sort_ms(folder, cores) if find_first else None
            idle, _ = probe.longest_ms()
            before = reset_peak(app.proc.pid)
            probe.longest_ms()
            standin.respond("GET", f"/go/{r}", origin="editor", body="go")
            got = wait_until(lambda: [x for x in reports(standin, "round") if x["round"] == r], 600, 0.05,
                             f"round {r}")[0]
            stall, calls = probe.longest_ms()
            peak = status_kib(app.proc.pid, "VmHWM")
            if got["files"] != FILES:
                sys.exit(f"library_window_bench: the answer listed {got['files']} files, not {FILES}")
            if not find_first:
                found = find_sort_ms(folder, cores)
            rows.append({**got, "find": found, "stall": stall, "calls": calls, "idle": idle,
                         "growth": (peak - before) * 1024})
            time.sleep(0.5)  # the page's value let go before the next round's peak is read
    finally:
        if probe:
            probe.stop()
        app.stop()
        standin.stop()
    took = [r["took"] for r in rows]
    found = [r["find"] for r in rows]
    ratio = [t / f for t, f in zip(took, found)]
    mib = lambda b: b / (1 << 20)  # noqa: E731
    print(f"calls: load_library of {FILES} PDFs, {ROUNDS} rounds, app and find pinned to cores {cores}, order alternated")
    print(f"  load_library, page's wait                 {spread(took, ' ms')}")
    print(f"  find DIR -name '*.pdf' | sort             {spread(found, ' ms')}")
    print(f"  ratio load_library / find|sort            {spread(ratio, digits=2)}  (aim <= 2)")
    print(f"  UI main loop's longest stall, during call {spread([r['stall'] for r in rows], ' ms', 1)}"
          f"  (probe calls a round: {spread([r['calls'] for r in rows])})")
    print(f"  UI main loop's longest stall, idle before {spread([r['idle'] for r in rows], ' ms', 1)}")
    print(f"  answer's size                             {spread([mib(r['bytes']) for r in rows], ' MiB', 1)}")
    print(f"  UI peak resident growth                   {spread([mib(r['growth']) for r in rows], ' MiB', 1)}")
    print(f"  ratio growth / answer                     {spread([r['growth'] / r['bytes'] for r in rows], digits=2)}"
          f"  (aim <= 2)")


def run_home(folder, cores):
    screen = Rows()
    standin = StandIn()
    painted, stalls, found = [], [], []
    try:
        offset = view_top(standin)
        for r in range(ROUNDS):
            if r % 2 == 0:
                found.append(find_sort_ms(folder, cores))
            app = App(standin, log_level="")
            app.plant_session(standin)
            with open(os.path.join(app.data_dir, "folders.json"), "w") as f:
                json.dump([folder], f)
            app.prefix = ["taskset", "-c", cores]
            start = time.monotonic()
            app.start()
            probe = None
            try:
                probe = Probe(app.env, cores)
                while screen.count(offset) < 2:
                    if time.monotonic() > start + 300 or app.proc.poll() is not None:
                        sys.exit("library_window_bench: the home page never showed its rows")
                    time.sleep(0.005)
                painted.append((time.monotonic() - start) * 1000)
                stalls.append(probe.longest_ms()[0])
            finally:
                if probe:
                    probe.stop()
                app.stop()
            if r % 2 == 1:
                found.append(find_sort_ms(folder, cores))
    finally:
        standin.stop()
    print(f"home: the home page listing {FILES} PDFs, {ROUNDS} launches, pinned to cores {cores}")
    print(f"  exec to the first rows painted            {spread(painted, ' ms')}")
    print(f"  UI main loop's longest stall until then   {spread(stalls, ' ms', 1)}  (from the probe's first call)")
    print(f"  find DIR -name '*.pdf' | sort             {spread(found, ' ms')}")


def main():
    cores = bench_cores()
    work = tempfile.mkdtemp(prefix="qb-library-window-")
    try:
        started = time.monotonic()
        folder = make_folder(work)
        print(f"a folder of {FILES} PDFs made in {time.monotonic() - started:.1f} s")
        if "calls" in PARTS:
            run_calls(folder, cores)
        if "home" in PARTS:
            run_home(folder, cores)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
