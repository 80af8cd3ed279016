#!/usr/bin/env python3
"""The page bridge under a 20 MB save, in the real window against the stand-in service:

1. the page's own longest timer pause while save_downloaded_file carries a 20 MB Uint8Array,
   against the same page's Array.from of the same bytes (a ratio; the aim is 0.1 or less);
2. a small call's answer time (the longest of back-to-back platform_name calls) while that
   save travels, and while a 4 M list holding a 256 travels, against the same calls with
   nothing else running (the difference, in ms);
3. the save past the page's own work (its answer time less the page's pause) against dd
   writing the same bytes with conv=fsync (a ratio).

4. a 500 MiB download the editor makes of a document not opened from disk, which the injected
   script hands to save_downloaded_file: the window's (UI process's) peak resident growth while
   it crosses and is written, against the file's size (a ratio; the aim is 1.1 or less), and
   the file checked byte for byte.

Each pair runs in alternating order, over ROUNDS rounds; median and range are printed. The
pairs share their cores: run the whole bench under one taskset, e.g.
  taskset -c 0,1 cmake --build <build> --target bridge_bench
QB_BENCH_PARTS picks the parts: "rounds" (1-3), "download" (4), or both (the default).
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

SOURCE_DIR = os.environ.get("QB_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from harness import report, reports, reset_peak, status_kib, wait_until  # noqa: E402
from test_bridge_load import page, start_app  # noqa: E402

ROUNDS = int(os.environ.get("QB_BENCH_ROUNDS", "5"))
PARTS = os.environ.get("QB_BENCH_PARTS", "rounds,download").split(",")
SIZE = 20 * 1024 * 1024
AIM = 0.1
DOWNLOAD_SIZE = 500 * 1024 * 1024
DOWNLOAD_AIM = 1.1
# A document of the service that is not the one opened from disk, and the text it repeats.
OTHER = "5d1c7a2e-8b3f-4c6d-9e0a-1f2b3c4d5e6f"
UNIT = "%PDF-1.7 a large document of the service, one line again and again\n"

# Each round waits for /go/<round>, which the bench answers once dd has had its turn (or
# before it, every other round); the round's figures come back as one report.
BENCH_PAGE = page("""
const ROUNDS = %d;
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const go = async (round) => { while (!(await fetch('/go/' + round)).ok) await wait(20); };

(async () => {
  await shell.core.invoke('platform_name');
  const bytes = new Uint8Array(20 * MB);
  for (let i = 0; i < bytes.length; i++) bytes[i] = i %% 251;
  const list = new Array(4 * MB).fill(7);
  list.push(256);
  let took = 1000;  // how long the idle calls run: as long as the last save took
  const runs = {
    save: async () => {
      const r = await pauses(() => shell.core.invoke('save_downloaded_file', {filename: 'bench.pdf', bytes}));
      took = r.took;
      return r;
    },
    from: () => pauses(() => new Promise((done) => { Array.from(bytes); setTimeout(done, 20); })),
    list: () => pauses(() => shell.core.invoke('save_downloaded_file', {filename: 'list.pdf', bytes: list})),
    idle: () => pauses(() => wait(took)),
  };
  const names = Object.keys(runs);
  for (let round = 0; round < ROUNDS; round++) {
    await go(round);
    const out = {};
    for (const name of round %% 2 ? [...names].reverse() : names) out[name] = await runs[name]();
    report('round', {round, ...out});
  }
})();
""" % ROUNDS)

LIST_REFUSAL = ("invalid args `bytes` for command `save_downloaded_file`: "
                "invalid value: integer `256`, expected u8")


def dd_seconds(source, folder):
    """dd copying the page's bytes to disk, synced before it ends."""
    target = os.path.join(folder, "dd.bin")
    start = os.times().elapsed
    subprocess.run(["dd", f"if={source}", f"of={target}", "bs=1M", "conv=fsync", "status=none"], check=True)
    took = os.times().elapsed - start
    os.remove(target)
    return took * 1000


def summary(values, unit="", digits=0):
    f = f"{{:.{digits}f}}{unit}"
    return f"median {f.format(statistics.median(values))}  range {f.format(min(values))} .. {f.format(max(values))}"


def check(round_, saved, data):
    answer = round_["save"]["answer"]
    if answer != {"ok": saved}:
        sys.exit(f"bridge_bench: the save answered {answer}")
    with open(saved, "rb") as f:
        if f.read() != data:
            sys.exit("bridge_bench: the saved file differs from the page's bytes")
    if round_["list"]["answer"] != {"err": LIST_REFUSAL}:
        sys.exit(f"bridge_bench: the list answered {round_['list']['answer']}")


def run_rounds(standin, app, source, folder, data):
    downloads = os.path.join(app.home, "Downloads")
    rounds, dd = [], []
    for r in range(ROUNDS):
        if r % 2 == 0:
            dd.append(dd_seconds(source, folder))
        standin.respond("GET", f"/go/{r}", origin="editor", body="go")
        got = wait_until(lambda: [x for x in reports(standin, "round") if x["round"] == r], 300, 0.2, f"round {r}")[0]
        if r % 2 == 1:
            dd.append(dd_seconds(source, folder))
        check(got, os.path.join(downloads, "bench.pdf"), data)
        # Each round saves under the same name, not beside the last one's file.
        for name in os.listdir(downloads):
            os.remove(os.path.join(downloads, name))
        rounds.append(got)
    return rounds, dd


def print_table(rounds, dd):
    save_pause = [r["save"]["timer"] for r in rounds]
    from_pause = [r["from"]["timer"] for r in rounds]
    ratio = [s / f for s, f in zip(save_pause, from_pause)]
    idle_call = [r["idle"]["call"] for r in rounds]
    save_call = [r["save"]["call"] - i for r, i in zip(rounds, idle_call)]
    list_call = [r["list"]["call"] - i for r, i in zip(rounds, idle_call)]
    past = [r["save"]["took"] - r["save"]["timer"] for r in rounds]
    past_ratio = [p / d for p, d in zip(past, dd)]
    cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    print(f"bridge_bench: 20 MiB, {len(rounds)} rounds, order alternated, processors {cpus}")
    print(f"1. page's longest timer pause, save (Uint8Array)   {summary(save_pause, ' ms')}")
    print(f"   same page's Array.from of the same bytes        {summary(from_pause, ' ms')}")
    print(f"   ratio save / Array.from                         {summary(ratio, digits=3)}  (aim <= {AIM})")
    print(f"2. small call, nothing else running                {summary(idle_call, ' ms')}")
    print(f"   during the save, more than that                 {summary(save_call, ' ms')}")
    print(f"   during a 4 M list holding a 256, more           {summary(list_call, ' ms')}")
    print(f"3. save past the page's own work                   {summary(past, ' ms')}")
    print(f"   dd of the same bytes, conv=fsync                {summary(dd, ' ms')}")
    print(f"   ratio save / dd                                 {summary(past_ratio, digits=2)}")


# The page waits for /go-download, then fetches the other document's download to its end as
# the editor would; the injected script captures it.
DOWNLOAD_PAGE = page("""
(async () => {
  await shell.core.invoke('platform_name');
  await report('ready', true);
  while (!(await fetch('/go-download')).ok) await new Promise((r) => setTimeout(r, 50));
  const started = performance.now();
  const answer = await fetch('/api/document/%s/download');
  const body = await answer.arrayBuffer();
  report('fetched', {status: answer.status, size: body.byteLength, took: performance.now() - started});
})();
""" % OTHER)


def same_as_unit(path, size):
    """Whether the file is UNIT repeated to `size` bytes, read a piece at a time."""
    unit = UNIT.encode()
    block = unit * ((1 << 20) // len(unit) + 1)
    step = len(block) - len(block) % len(unit)  # a whole number of units, so each piece starts one
    block = block[:step]
    with open(path, "rb") as f:
        left = size
        while left > 0:
            want = min(step, left)
            if f.read(want) != block[:want]:
                return False
            left -= want
        return f.read(1) == b""


def run_download():
    standin, app = start_app(DOWNLOAD_PAGE, downloads="Downloads")
    try:
        standin.respond("GET", f"/api/document/{OTHER}/download", origin="editor", content_type="application/pdf",
                        headers=[["Content-Disposition", 'attachment; filename="large.pdf"']],
                        body=UNIT, endless=True, announced_length=DOWNLOAD_SIZE)
        report(standin, "ready", timeout=120)
        pid = app.proc.pid
        before = reset_peak(pid)
        start = os.times().elapsed
        standin.respond("GET", "/go-download", origin="editor", body="go")
        saved = os.path.join(app.home, "Downloads", "large.pdf")
        app.wait_log(f"[download] wrote {DOWNLOAD_SIZE} bytes to {saved}", timeout=600)
        took = os.times().elapsed - start
        peak = status_kib(pid, "VmHWM")
        fetched = report(standin, "fetched", timeout=60)
        if fetched["status"] != 200 or fetched["size"] != DOWNLOAD_SIZE:
            sys.exit(f"bridge_bench: the page's fetch answered {fetched}")
        if not same_as_unit(saved, DOWNLOAD_SIZE):
            sys.exit("bridge_bench: the downloaded file differs from the service's bytes")
    finally:
        app.stop()
        standin.stop()
    grown = (peak - before) * 1024
    print(f"4. a {DOWNLOAD_SIZE >> 20} MiB editor download into Downloads, byte for byte, in {took:.1f} s "
          f"(the page's own fetch {fetched['took'] / 1000:.1f} s of it)")
    print(f"   window's resident size before {before / 1024:.0f} MiB, peak {peak / 1024:.0f} MiB, "
          f"growth {grown / (1 << 20):.0f} MiB")
    print(f"   ratio growth / file                             {grown / DOWNLOAD_SIZE:.3f}  (aim <= {DOWNLOAD_AIM})")


def run_bridge_rounds():
    data = (bytes(range(251)) * (SIZE // 251 + 1))[:SIZE]
    folder = tempfile.mkdtemp(prefix="qb-bridge-bench-")
    try:
        source = os.path.join(folder, "page.bin")
        with open(source, "wb") as f:
            f.write(data)
        standin, app = start_app(BENCH_PAGE, downloads="Downloads")
        try:
            rounds, dd = run_rounds(standin, app, source, folder, data)
        finally:
            app.stop()
            standin.stop()
        print_table(rounds, dd)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if "rounds" in PARTS:
        run_bridge_rounds()
    if "download" in PARTS:
        run_download()


if __name__ == "__main__":
    main()
