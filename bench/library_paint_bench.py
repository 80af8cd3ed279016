#!/usr/bin/env python3
"""The home page listing a folder of many PDFs in the real window, against a bare GTK 4 +
WebKitGTK 6.0 window (bare_window) showing the same rows as a static page, in the same run,
taking turns, every program pinned to the same cores:

  painted  exec until the list's rows are on the screen, read straight from the X server's
           frame buffer every few milliseconds, minus the same for an empty folder: what the
           rows cost a person waiting for them;
  memory   VmHWM and VmRSS of the WebKitWebProcess children once the list has shown, and
           what the rows add to them over an empty folder.

The static page is the home page's markup and sheets with every row written out; its rows
are laid out and painted in full (containment off), as a page that does nothing about its
length. Prints the median and range of each over the rounds and the ratios ours/bare; no
pass or fail. Needs a display and a session bus:
  cmake --build <build> --target library_paint_bench
QB_LIBRARY_FILES (10000), QB_LIBRARY_ROUNDS (5) and QB_BENCH_CORES ("6,7") change the run.
"""
import base64
import ctypes
import html
import json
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
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP, App, StandIn, process_tree as tree, wait_until  # noqa: E402
from startup_bench import Screen, menubar_height  # noqa: E402

BARE = os.path.join(BINARY_DIR, "bench", "bare_window")
PAGES = os.path.join(SOURCE_DIR, "web", "pages")
FILES = int(os.environ.get("QB_LIBRARY_FILES", "10000"))
ROUNDS = int(os.environ.get("QB_LIBRARY_ROUNDS", "5"))
SETTLE_S = 1.0  # after the rows are painted, before the memory is read
CLOUD_NAME = "Quarterly report.pdf"
LINUX_STEPS = "In your file manager, right-click a PDF → Properties → Open With → Quillbox."
# The column read for rows: left of the names' ends, below the top bar (white as well).
COLUMN_X, BELOW_TOP_BAR, VIEW_HEIGHT = 300, 80, 860


def bench_cores():
    named = os.environ.get("QB_BENCH_CORES")
    if named:
        return named
    cores = sorted(os.sched_getaffinity(0))
    # The last two, leaving the others to the X server and this script's polling.
    return ",".join(map(str, cores[-2:] if len(cores) > 2 else cores))


class Rows(Screen):
    """Counts the list rows (white boxes of a row's height) crossed by one column of the screen."""

    def column(self, x, y, h):
        """Each pixel of a one-pixel column, top down, as its blue, green and red bytes."""
        image = self.x.XGetImage(self.display, self.root, x, y, 1, h, ctypes.c_ulong(-1).value, 2)  # ZPixmap
        if not image:
            return []
        stride = image.contents.bytes_per_line
        data = ctypes.string_at(image.contents.data, stride * image.contents.height)
        self.x.XFree(image.contents.data)
        self.x.XFree(image)
        return [data[i:i + 3] for i in range(0, len(data), stride)]

    def count(self, top):
        pixels = self.column(COLUMN_X, top + BELOW_TOP_BAR, VIEW_HEIGHT - BELOW_TOP_BAR)
        runs, run = 0, 0
        for pixel in pixels:
            if pixel == b"\xff\xff\xff":
                run += 1
                continue
            runs += 30 < run < 100  # a row; the bare white view before the page is far taller
            run = 0
        return runs + (30 < run < 100)


def make_folders(root):
    full, empty = os.path.join(root, "Scans"), os.path.join(root, "Empty")
    os.makedirs(full)
    os.makedirs(empty)
    for i in range(FILES):
        with open(os.path.join(full, f"scan-{i:05d}.pdf"), "wb") as f:
            f.write(b"%PDF-1.4\n" + b"x" * (i % 97))
    return full, empty


def size_text(size):
    return f"{size} B" if size < 1024 else f"{size / 1024:.1f} KB"


def row(icon, name, meta, badge, action):
    badge_html = f'<span class="badge">{badge}</span>' if badge else ""
    return (f'<li class="file-row"><span class="file-icon {icon}"></span><div class="file-main">'
            f'<div class="file-name">{html.escape(name)}</div><div class="file-meta">{meta}</div></div>'
            f'{badge_html}<button class="ghost" type="button">{action}</button></li>')


def static_page(folder):
    """The home page as the script leaves it, written out: the banner, one account row and the
    folder's rows, with the page's own sheets and logo inline (bare_window serves one document)."""
    page = open(os.path.join(PAGES, "welcome.html"), encoding="utf-8").read()
    sheets = "".join(open(os.path.join(PAGES, n), encoding="utf-8").read() for n in ("login.css", "welcome.css"))
    plain = ".file-row { content-visibility: visible; }"
    page = re.sub(r'<link rel="stylesheet" href="login.css">\s*<link rel="stylesheet" href="welcome.css">',
                  lambda _: f"<style>{sheets}\n{plain}</style>", page)
    page = page.replace('<script src="welcome.js"></script>', "")
    with open(os.path.join(PAGES, "icon.png"), "rb") as f:
        page = page.replace('src="icon.png"', f'src="data:image/png;base64,{base64.b64encode(f.read()).decode()}"')
    page = page.replace('<div id="default-reader-banner" class="banner" hidden>', '<div id="default-reader-banner" class="banner">')
    page = page.replace('<span id="banner-steps"></span>', f'<span id="banner-steps">{LINUX_STEPS}</span>')
    cloud = row("file-icon-cloud", CLOUD_NAME, "19 B · 1/1/2025", None, "Open")
    page = page.replace('<ul id="cloud-list" class="file-list"></ul>', f'<ul id="cloud-list" class="file-list">{cloud}</ul>')
    names = sorted(os.listdir(folder))
    heading = (f'<h3 class="folder-heading"><span>{os.path.basename(folder)}</span><span class="folder-path">'
               f'{html.escape(folder)}</span><button class="link" type="button">Remove</button></h3>')
    if names:
        rows = "".join(row("file-icon-pdf", n, size_text(os.path.getsize(os.path.join(folder, n))), "Local", "Upload")
                       for n in names)
        listing = f'<ul class="file-list">{rows}</ul>'
    else:
        listing = '<p class="empty">No PDFs in this folder.</p>'
    return page.replace('<section id="folders"></section>', f'<section id="folders">{heading}{listing}</section>')


def web_memory_kib(pid):
    """VmHWM and VmRSS summed over the WebKitWebProcess children of `pid`."""
    hwm = rss = 0
    for child in tree(pid):
        try:
            with open(f"/proc/{child}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        if status.get("Name", "").strip().startswith("WebKitWebProc"):  # the kernel keeps 15 characters
            hwm += int(status["VmHWM"].split()[0])
            rss += int(status["VmRSS"].split()[0])
    return hwm, rss


class Program:
    """One way of showing a folder: ours (the real window) or bare (the static page)."""

    def __init__(self, name, cores, standin, top):
        self.name, self.cores, self.standin, self.top = name, cores, standin, top

    def start(self, folder, page_dir):
        if self.name == "ours":
            app = App(self.standin, log_level="")
            app.plant_session(self.standin)
            with open(os.path.join(app.data_dir, "folders.json"), "w") as f:
                json.dump([folder], f)
            app.proc = subprocess.Popen(["taskset", "-c", self.cores, APP], env=app.env, cwd=app.home,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return app
        home = App(None)  # a private home, the same environment as ours
        page = os.path.join(page_dir, os.path.basename(folder) + ".html")
        home.proc = subprocess.Popen(["taskset", "-c", self.cores, BARE, page], env=home.env, cwd=home.home,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return home


def measure(screen, program, folder, page_dir, expected):
    """exec until `expected` rows are on the screen; then the web processes' memory."""
    t0 = time.monotonic()
    run = program.start(folder, page_dir)
    try:
        while screen.count(program.top) != expected:
            if time.monotonic() > t0 + 120 or run.proc.poll() is not None:
                raise SystemExit(f"library_paint_bench: {program.name} never showed {expected} rows")
            time.sleep(0.005)
        painted = time.monotonic() - t0
        time.sleep(SETTLE_S)
        return painted, web_memory_kib(run.proc.pid)
    finally:
        run.stop()


def rows_shown(screen, program, folder, page_dir):
    """How many rows the finished picture holds: the count once it has not changed for 2 s."""
    run = program.start(folder, page_dir)
    try:
        seen = {"count": 0, "since": time.monotonic()}

        def steady():
            count = screen.count(program.top)
            if count != seen["count"]:
                seen.update(count=count, since=time.monotonic())
            return count > 0 and time.monotonic() - seen["since"] > 2
        wait_until(steady, timeout=120, interval=0.05, what=f"{program.name}'s rows")
        return seen["count"]
    finally:
        run.stop()


def spread(values, scale=1.0, unit=""):
    values = [v * scale for v in values]
    return f"{statistics.median(values):.0f}{unit} [{min(values):.0f}–{max(values):.0f}]"


def main():
    screen = Rows()
    cores = bench_cores()
    work = tempfile.mkdtemp(prefix="qb-library-paint-")
    standin = StandIn()
    try:
        full, empty = make_folders(work)
        for folder in (full, empty):
            with open(os.path.join(work, os.path.basename(folder) + ".html"), "w", encoding="utf-8") as f:
                f.write(static_page(folder))
        standin.control("document", {"name": CLOUD_NAME})
        probe = App(standin).start()
        try:
            offset = menubar_height(probe)  # ours sits lower by its menu bar
        finally:
            probe.stop()
        programs = [Program("ours", cores, standin, offset), Program("bare", cores, standin, 0)]
        cases = {"full": full, "empty": empty}
        expected = {(p.name, c): rows_shown(screen, p, f, work) for p in programs for c, f in cases.items()}

        results = {(p.name, c): [] for p in programs for c in cases}
        for n in range(ROUNDS):
            # Taking turns: who goes first, and which folder, changes every round.
            order = programs if n % 2 == 0 else programs[::-1]
            names = list(cases) if n % 4 < 2 else list(cases)[::-1]
            for p in order:
                for c in names:
                    results[(p.name, c)].append(measure(screen, p, cases[c], work, expected[(p.name, c)]))
    finally:
        standin.stop()
        shutil.rmtree(work, ignore_errors=True)

    def column(name, case, i):
        return [r[0] if i == 0 else r[1][i - 1] for r in results[(name, case)]]

    cost = {p: [f - e for f, e in zip(column(p, "full", 0), column(p, "empty", 0))] for p in ("ours", "bare")}
    print(f"a folder of {FILES} PDFs on the home page, {ROUNDS} rounds, pinned to cores {cores}: median [range]")
    print(f"  rows on the screen when painted: " +
          ", ".join(f"{k[0]} {k[1]} {v}" for k, v in expected.items()))
    for p in ("ours", "bare"):
        print(f"  {p}: exec to painted  full {spread(column(p, 'full', 0), 1000, ' ms')}"
              f"   empty {spread(column(p, 'empty', 0), 1000, ' ms')}   the rows {spread(cost[p], 1000, ' ms')}")
    ours, bare = statistics.median(cost["ours"]), statistics.median(cost["bare"])
    print(f"  the rows' paint: ours {ours * 1000:.0f} ms against bare {bare * 1000:.0f} ms, ratio "
          f"{ours / bare if bare > 0 else float('inf'):.2f}")
    for label, i in (("VmHWM", 1), ("VmRSS", 2)):
        med = {(p, c): statistics.median(column(p, c, i)) for p in ("ours", "bare") for c in cases}
        for p in ("ours", "bare"):
            print(f"  {p}: web process {label}  full {spread(column(p, 'full', i), 1 / 1024, ' MiB')}"
                  f"   empty {spread(column(p, 'empty', i), 1 / 1024, ' MiB')}"
                  f"   per file {(med[(p, 'full')] - med[(p, 'empty')]) / FILES:.1f} KiB")
        print(f"  web process {label} full, ratio ours/bare {med[('ours', 'full')] / med[('bare', 'full')]:.2f}")


if __name__ == "__main__":
    main()
