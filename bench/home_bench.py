#!/usr/bin/env python3
"""Start-up of a signed-in person to the home page: exec until the home page's "Open PDF"
button is painted, read straight from the X server's frame buffer, for this build's window
and for another build of it (QB_BASELINE_BINARY), against the same stand-in, which answers
the session check at once. Both pinned to the same cores (QB_BENCH_CORES, "0,1" unless set),
taking turns, the order alternated, median and range of QB_HOME_ROUNDS (9) rounds, and the
ratio; no pass or fail. Needs a display and a session bus:
  QB_BASELINE_BINARY=/path/to/other/quillbox-desktop cmake --build <build> --target home_bench
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from startup_bench import ACCENT_PIXEL, BINARY_DIR, CORES, VIEW_H, VIEW_W, Screen, ms, stop, view_top  # noqa: E402
from harness import App, StandIn  # noqa: E402

ROUNDS = max(5, int(os.environ.get("QB_HOME_ROUNDS", "9")))
# This build's window unless another is named, to compare two other builds.
OURS = os.environ.get("QB_OURS_BINARY", os.path.join(BINARY_DIR, "quillbox-desktop"))
# The home page's accent-coloured button fills far more of the view than the spinner's arc.
BUTTON_PIXELS = 1000


def to_home(screen, standin, binary, top):
    app = App(standin, log_level=None)
    app.plant_session(standin)
    try:
        t0 = time.monotonic()
        with open(app.stderr_path, "w") as err:
            app.proc = subprocess.Popen(["taskset", "-c", CORES, binary], env=app.env, cwd=app.home,
                                        stdout=subprocess.DEVNULL, stderr=err)
        while len(ACCENT_PIXEL.findall(screen.grab(0, top, VIEW_W, VIEW_H))) < BUTTON_PIXELS:
            if time.monotonic() > t0 + 60 or app.proc.poll() is not None:
                raise SystemExit(f"home_bench: the home page never showed ({binary})")
            time.sleep(0.005)
        return time.monotonic() - t0
    finally:
        stop(app.proc)
        app.stop()


def main():
    baseline = os.environ.get("QB_BASELINE_BINARY")
    if not baseline or not os.access(baseline, os.X_OK):
        sys.exit("home_bench: set QB_BASELINE_BINARY to the other build's quillbox-desktop")
    screen = Screen()
    standin = StandIn()
    standin.respond("GET", "/en/account", json={"email": "user@example.com", "name": "Test User"})
    try:
        top = view_top(standin)
        runs = {"ours": OURS, "baseline": baseline}
        times = {name: [] for name in runs}
        for binary in runs.values():
            to_home(screen, standin, binary, top)  # fills the caches, as a first launch does
        for n in range(ROUNDS):
            order = list(runs.items()) if n % 2 == 0 else list(reversed(runs.items()))
            for name, binary in order:
                times[name].append(to_home(screen, standin, binary, top))
    finally:
        standin.stop()
    print(f"exec to the home page painted, signed in: median (range) of {ROUNDS} rounds, cores {CORES}, "
          "order alternated")
    for name, values in times.items():
        print(f"  {name:<9} {ms(statistics.median(values)):>6} ms ({ms(min(values))}-{ms(max(values))})")
    print(f"  ours / baseline: {statistics.median(times['ours']) / statistics.median(times['baseline']):.3f}x")


if __name__ == "__main__":
    main()
