#!/usr/bin/env python3
"""Start-up of the real window against a bare GTK 4 + WebKitGTK 6.0 window (bare_window)
showing the same loading page, measured by what a person sees: frames read straight from the
X server's frame buffer every few milliseconds.

  mapped   exec until the window is on the screen, as the X server shows a window not drawn
           yet: black;
  first    exec until the first frame the program drew is on the screen (the area evenly in
           one colour other than that black), and whether it is already the page's colour;
  colour   exec until the view's area is the page's colour;
  spinner  exec until the spinner's accent is painted;
  memory   the peak resident size of the whole process tree (the process and its children,
           web processes included), the sum of their VmHWM, a moment after the spinner shows.

All four programs run pinned to the same cores (QB_BENCH_CORES, "0,1" unless set), taking
turns: the order rotates from round to round. The third, bare+, is the bare window with what
ours has before its first frame and the bare window lacks (bare_window_featured): a menu bar
with our menus' titles, one instance per session on the bus, curl and OpenSSL linked. The
fourth, bare-sw (bare_window_software), is the bare window painting its page without the GL
compositor, as ours paints its loading page: what is left of ours past that one choice. Two
series: launches as a person makes them after the first, each program with a cache folder of
its own that one launch filled first (the GL driver keeps the shaders it compiled there); and
first launches, each with an empty one. Prints the median and range of each over the rounds
and the ratios of ours to each peer; no pass or fail. The stand-in service never answers
the session check, so the real window stays on its loading page. Needs a display and a session
bus:
  cmake --build <build> --target startup_bench
"""
import ctypes
import ctypes.util
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.environ.get("QB_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
BINARY_DIR = os.environ.get("QB_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from harness import App, StandIn, process_tree as tree  # noqa: E402

BARE = os.path.join(BINARY_DIR, "bench", "bare_window")
# The bare window with what ours has before its first frame: menu bar, one instance, libraries.
FEATURED = os.path.join(BINARY_DIR, "bench", "bare_window_featured")
# The bare window painting its page without the GL compositor, as ours paints its loading page.
SOFTWARE = os.path.join(BINARY_DIR, "bench", "bare_window_software")
PROGRAMS = ("ours", "bare", "bare+", "bare-sw")
PEERS = PROGRAMS[1:]
# The bare window's page: ours unless another is named, to compare one page of ours with another.
PAGE = os.environ.get("QB_BARE_PAGE", os.path.join(SOURCE_DIR, "web", "pages", "loading.html"))
ROUNDS = max(5, int(os.environ.get("QB_STARTUP_ROUNDS", "5")))
CORES = os.environ.get("QB_BENCH_CORES", "0,1")
SETTLE_S = 1.0  # after the spinner, before the peak memory is read
VIEW_W, VIEW_H = 1280, 860
PAGE_RGB = (0xf5, 0xf6, 0xfb)
ACCENT_RGB = (0x4f, 0x46, 0xe5)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads regions of the root window; with no compositor, that is what is on screen."""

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

    def grab(self, x, y, w, h):
        """The region's pixels as the frame buffer holds them: blue, green, red, pad."""
        image = self.x.XGetImage(self.display, self.root, x, y, w, h, ctypes.c_ulong(-1).value, 2)  # ZPixmap
        if not image:
            return b""
        size = image.contents.bytes_per_line * image.contents.height
        data = ctypes.string_at(image.contents.data, size)
        self.x.XFree(image.contents.data)
        self.x.XFree(image)
        return data


def pattern(rgb, tolerance):
    """A frame-buffer pixel within `tolerance` of `rgb` on every channel."""
    channel = lambda v: b"[" + re.escape(bytes([max(0, v - tolerance)])) + b"-" + \
        re.escape(bytes([min(255, v + tolerance)])) + b"]"  # noqa: E731
    return re.compile(b"".join(channel(v) for v in reversed(rgb)) + b".", re.DOTALL)


PAGE_PIXEL = pattern(PAGE_RGB, 1)
ACCENT_PIXEL = pattern(ACCENT_RGB, 12)  # the spinner's edges are smoothed
UNDRAWN = pattern((0, 0, 0), 0)


class Probe:
    """Where to look for one program's view: a patch of page away from the spinner, and the
    square around the spinner at the view's centre."""

    PATCH = 24

    def __init__(self, screen, view_top):
        self.screen = screen
        self.patch = (40, view_top + 40, self.PATCH, self.PATCH)
        self.spinner = (VIEW_W // 2 - 60, view_top + VIEW_H // 2 - 60, 120, 120)
        self.empty = screen.grab(*self.patch)  # the bare root window, before anything maps

    def even(self):
        """The patch's one colour, when something other than the root window fills it evenly."""
        now = self.screen.grab(*self.patch)
        return now[:4] if now and now != self.empty and now == now[:4] * (len(now) // 4) else None

    def page_colour(self):
        return len(PAGE_PIXEL.findall(self.screen.grab(*self.patch))) == self.PATCH * self.PATCH

    def spinner_painted(self):
        return len(ACCENT_PIXEL.findall(self.screen.grab(*self.spinner))) >= 12


def peak_by_name(pids):
    """Each process's peak resident KiB by its name, the program's own as "ui"."""
    by_name = {}
    for n, pid in enumerate(pids):
        try:
            with open(f"/proc/{pid}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        name = "ui" if n == 0 else status["Name"].strip()
        by_name[name] = by_name.get(name, 0) + int(status.get("VmHWM", "0 kB").split()[0])
    return by_name


def stop(proc):
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def watch(probe, t0, proc):
    """Polls the screen until the spinner shows: seconds from exec to each sight, and the
    colour of the first frame drawn."""
    seen = {}
    while "spinner" not in seen:
        now = time.monotonic()
        if now > t0 + 60 or proc.poll() is not None:
            raise SystemExit("startup_bench: the loading page never showed")
        if "first" not in seen and (rgb := probe.even()) is not None:
            seen.setdefault("mapped", now - t0)
            if not UNDRAWN.fullmatch(rgb):
                seen["first"], seen["first_rgb"] = now - t0, rgb
        if "first" in seen and "colour" not in seen and probe.page_colour():
            seen["colour"] = now - t0
        if "colour" in seen and probe.spinner_painted():
            seen["spinner"] = time.monotonic() - t0
        time.sleep(0.002)
    return seen


def measure(probe, start):
    """Starts one program: what `watch` saw, and its tree's peak memory a moment later."""
    t0 = time.monotonic()
    proc = start()
    try:
        seen = watch(probe, t0, proc)
        time.sleep(SETTLE_S)
        by_name = peak_by_name(tree(proc.pid))
        return dict(seen, memory=sum(by_name.values()), by_name=by_name,
                    first_is_page=bool(PAGE_PIXEL.fullmatch(seen["first_rgb"])))
    finally:
        stop(proc)


def pinned(argv):
    return ["taskset", "-c", CORES, *argv]


def menubar_height(app):
    _, height = app.geometry(app.window_id())
    return height - VIEW_H


def view_top(standin):
    """Where our view starts on the screen, below the menu bar, read off one launch."""
    probe_app = App(standin).start()
    try:
        return menubar_height(probe_app)
    finally:
        probe_app.stop()


def ms(seconds):
    return f"{seconds * 1000:.0f}"


def row(name, values, unit, scale):
    medians = {p: statistics.median(v) for p, v in values.items()}
    spread = lambda v: f"{scale(min(v))}-{scale(max(v))}"  # noqa: E731
    cells = " ".join(f"{scale(medians[p]):>6} ({spread(values[p]):>11})" for p in PROGRAMS)
    ratios = " ".join(f"{medians['ours'] / medians[p]:>6.2f}x" for p in PEERS)
    print(f"  {name:<28} {cells} {ratios}  {unit}")


def run_rounds(screen, standin, offset, cache_of):
    """ROUNDS launches of each program, taking turns; `cache_of(name)` is the cache folder a
    launch of that program gets, or None for an empty one of its own."""
    def ours():
        app = App(standin, env=cache_env(cache_of("ours")), log_level=None)  # the level a person runs at
        app.plant_session(standin)

        def start():
            with open(app.stderr_path, "w") as err:
                app.proc = subprocess.Popen(pinned([os.path.join(BINARY_DIR, "quillbox-desktop")]),
                                            env=app.env, cwd=app.home, stdout=subprocess.DEVNULL, stderr=err)
            return app.proc
        try:
            return measure(Probe(screen, offset), start)
        finally:
            app.stop()

    def peer(binary, name):
        def launch():
            home = App(None, env=cache_env(cache_of(name)))  # a private home, the same environment as ours
            try:
                return measure(Probe(screen, offset if binary == FEATURED else 0), lambda: subprocess.Popen(
                    pinned([binary, PAGE]), env=home.env, cwd=home.home, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL))
            finally:
                home.stop()
        return launch

    runs = {"ours": ours, "bare": peer(BARE, "bare"), "bare+": peer(FEATURED, "bare+"),
            "bare-sw": peer(SOFTWARE, "bare-sw")}
    results = {name: [] for name in runs}
    if cache_of("ours") is not None:
        for run in runs.values():
            run()  # fills the program's cache, as its first launch on a machine does
    for n in range(ROUNDS):
        turns = list(runs.items())
        turns = turns[n % len(turns):] + turns[:n % len(turns)]  # each goes first, ..., last in turn
        for name, run in turns:
            results[name].append(run())
    return results


def cache_env(folder):
    return {"XDG_CACHE_HOME": folder} if folder else {}


def report(title, results):
    print(f"{title}: median (range) of {ROUNDS} rounds, all pinned to cores {CORES}, order rotated")
    print(f"  {'measure':<28} " + " ".join(f"{p:>6} {'':>13}" for p in PROGRAMS) + " " + " ".join(f"{'/' + p:>7}" for p in PEERS))
    for key, name in (("mapped", "exec to the window mapped"), ("first", "exec to the first frame drawn"),
                      ("colour", "exec to the page's colour"),
                      ("spinner", "exec to the spinner painted")):
        row(name, {p: [r[key] for r in results[p]] for p in PROGRAMS}, "ms", ms)
    row("peak memory of the tree", {p: [r["memory"] for r in results[p]] for p in PROGRAMS}, "MiB",
        lambda kib: f"{kib / 1024:.0f}")
    for name in PROGRAMS:
        rs = results[name]
        shown = sum(r["first_is_page"] for r in rs)
        print(f"  {name}: first frame drawn in the page's colour in {shown} of {len(rs)} rounds")
        names = sorted({n for r in rs for n in r["by_name"]})
        parts = ", ".join(f"{n} {statistics.median(r['by_name'].get(n, 0) for r in rs) / 1024:.0f}" for n in names)
        print(f"  {name}: peak MiB by process (medians): {parts}")


def main():
    screen = Screen()
    standin = StandIn()
    standin.respond("GET", "/en/account", hang=True)
    caches = {name: tempfile.mkdtemp(prefix="qb-bench-cache-") for name in PROGRAMS}
    try:
        # The menu bar's height puts our view lower than the bare window's.
        offset = view_top(standin)
        # A person's launches after the first find the caches the first one filled (the GL
        # driver's compiled shaders above all); a first launch on a machine finds none.
        warm = run_rounds(screen, standin, offset, caches.get)
        cold = run_rounds(screen, standin, offset, lambda name: None)
    finally:
        standin.stop()
        for folder in caches.values():
            shutil.rmtree(folder, ignore_errors=True)
    report("start-up, each program with its own cache, filled by one launch before", warm)
    report("start-up, a first launch: empty caches", cold)


if __name__ == "__main__":
    main()
