#!/usr/bin/env python3
"""Start-up of the real window against a bare GTK 4 + WebKitGTK 6.0 window (bare_window)
showing the same loading page, in the same run, taking turns:

  painted  exec until the loading page's spinner is on the screen, read straight from the X
           server's frame buffer every few milliseconds;
  first    exec until the stand-in reads our first request (the session check of a signed-in
           start), against exec until the bare window's page has loaded;
  memory   the peak resident size of the whole process tree (the process and its WebKit
           processes), the sum of their VmHWM, after the page has shown for a while;
  cpu      the processor time of the tree (utime + stime) over 5 s while the page shows.

Prints the median of each over the rounds and the ratios ours/bare; no pass or fail. The
stand-in service never answers the session check, so the real window stays on its loading
page. Needs a display and a session bus:
  cmake --build <build> --target startup_bench
"""
import ctypes
import ctypes.util
import os
import re
import statistics
import subprocess
import sys
import threading
import time

SOURCE_DIR = os.environ.get("QB_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
BINARY_DIR = os.environ.get("QB_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from harness import App, StandIn  # noqa: E402

BARE = os.path.join(BINARY_DIR, "bench", "bare_window")
# The bare window's page: ours unless another is named, to compare one page of ours with another.
PAGE = os.environ.get("QB_BARE_PAGE", os.path.join(SOURCE_DIR, "src", "pages", "loading.html"))
ROUNDS = int(os.environ.get("QB_STARTUP_ROUNDS", "5"))
SETTLE_S = 1.0  # after the first paint, before the processor time is counted
CPU_S = 5.0
TICKS = os.sysconf("SC_CLK_TCK")
# The spinner's #4f46e5 give or take 12 per channel (its edges are smoothed), as the frame
# buffer holds it: blue, green, red, pad.
ACCENT = re.compile(rb"[\xd9-\xf1][\x3a-\x52][\x43-\x5b]")


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads a region of the root window; with no compositor, that is what is on screen."""

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            sys.exit("startup_bench: no X display")
        self.root = self.x.XDefaultRootWindow(self.display)

    def accent_pixels(self, x, y, w, h):
        image = self.x.XGetImage(self.display, self.root, x, y, w, h, ctypes.c_ulong(-1).value, 2)  # ZPixmap
        if not image:
            return 0
        size = image.contents.bytes_per_line * image.contents.height
        data = ctypes.string_at(image.contents.data, size)
        self.x.XFree(image.contents.data)
        self.x.XFree(image)
        return len(ACCENT.findall(data))


def tree(root):
    """The process and all its descendants, by the parent pids in /proc."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(name))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def cpu_ticks(pids):
    total = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total[pid] = int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total


def peak_kib(pids):
    """The tree's peak resident size, and each process's by its name (the UI process first)."""
    total, by_name = 0, {}
    for n, pid in enumerate(pids):
        try:
            with open(f"/proc/{pid}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        kib = int(status.get("VmHWM", "0 kB").split()[0])
        total += kib
        name = "ui" if n == 0 else status["Name"].strip()
        by_name[name] = by_name.get(name, 0) + kib
    return total, by_name


def measure(screen, start, spinner_at, first_at):
    """Starts one program; its time to paint and to its first event, its tree's peak memory
    and processor share."""
    t0 = time.monotonic()
    proc = start()
    try:
        deadline = t0 + 60
        x, y = spinner_at
        while screen.accent_pixels(x - 60, y - 60, 120, 120) < 12:
            if time.monotonic() > deadline or proc.poll() is not None:
                raise SystemExit("startup_bench: the loading page never showed")
            time.sleep(0.002)
        painted = time.monotonic() - t0
        time.sleep(SETTLE_S)
        before = cpu_ticks(tree(proc.pid))
        time.sleep(CPU_S)
        pids = tree(proc.pid)
        after = cpu_ticks(pids)
        used = sum(after[p] - before.get(p, 0) for p in after)
        peak, by_name = peak_kib(pids)
        return painted, peak, used / TICKS / CPU_S, by_name, first_at(proc, t0) - t0
    finally:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def first_request_at(standin, t0):
    """When the stand-in read the first session check sent after t0."""
    times = [r["at"] for r in standin.requests("GET", "/en/account") if r["at"] >= t0]
    if not times:
        raise SystemExit("startup_bench: the session check never reached the stand-in")
    return min(times)


class LineTime:
    """When a program first wrote a given line on its standard output."""

    def __init__(self, line):
        self.line = line
        self.seen = threading.Event()
        self.when = None

    def watch(self, proc):
        def read():
            for raw in proc.stdout:
                if raw.decode().strip() == self.line and self.when is None:
                    self.when = time.monotonic()
                    self.seen.set()
        threading.Thread(target=read, daemon=True).start()
        return proc

    def at(self):
        if not self.seen.wait(30):
            raise SystemExit(f"startup_bench: no '{self.line}' line")
        return self.when


def menubar_height(app):
    _, height = app.geometry(app.window_id())
    return height - 860


def main():
    screen = Screen()
    standin = StandIn()
    standin.respond("GET", "/en/account", hang=True)
    results = {"ours": [], "bare": []}
    try:
        # The menu bar's height puts our spinner lower than the bare window's.
        probe = App(standin).start()
        try:
            offset = menubar_height(probe)
        finally:
            probe.stop()
        for _ in range(ROUNDS):
            app = App(standin)
            app.plant_session(standin)
            results["ours"].append(measure(screen, lambda: app.start().proc, (640, offset + 430),
                                           lambda proc, t0: first_request_at(standin, t0)))
            app.stop()
            home = App(None)  # a private home, the same environment as ours
            loaded = LineTime("loaded")
            results["bare"].append(measure(
                screen, lambda: loaded.watch(subprocess.Popen([BARE, PAGE], env=home.env, cwd=home.home,
                                                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)),
                (640, 430), lambda proc, t0: loaded.at()))
            home.stop()
    finally:
        standin.stop()

    med = {k: [statistics.median(r[i] for r in v) for i in (0, 1, 2, 4)] for k, v in results.items()}
    (op, om, oc, of), (bp, bm, bc, bf) = med["ours"], med["bare"]
    print(f"start-up, median of {ROUNDS} rounds, ours against a bare window on the same page")
    print(f"  exec to the spinner painted  ours {op * 1000:.0f} ms   bare {bp * 1000:.0f} ms   ratio {op / bp:.2f}")
    print(f"  exec to the first request    ours {of * 1000:.0f} ms   bare's page loaded {bf * 1000:.0f} ms   ratio "
          f"{of / bf:.2f}")
    print(f"  peak memory of the tree      ours {om / 1024:.0f} MiB   bare {bm / 1024:.0f} MiB   ratio {om / bm:.2f}")
    print(f"  processor over {CPU_S:.0f} s          ours {oc * 100:.1f}%   bare {bc * 100:.1f}%   ratio "
          f"{oc / bc if bc else float('inf'):.2f}")
    for k in ("ours", "bare"):
        rows = ", ".join(f"{r[0] * 1000:.0f} ms/{r[4] * 1000:.0f} ms/{r[1] / 1024:.0f} MiB/{r[2] * 100:.1f}%"
                         for r in results[k])
        print(f"  rounds {k} (painted/first/memory/processor): {rows}")
        names = sorted({n for r in results[k] for n in r[3]})
        parts = ", ".join(f"{n} {statistics.median(r[3].get(n, 0) for r in results[k]) / 1024:.0f} MiB" for n in names)
        print(f"  peak memory by process {k}: {parts}")


if __name__ == "__main__":
    main()
