"""Runs the real binary in a real window (the caller provides Xvfb and a session bus)
against the stand-in service, and reads back what happened: log lines, requests the
service received, files on disk, screenshots."""
import ctypes
import json
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest
import time
import urllib.parse
import urllib.request

BINARY_DIR = os.environ.get("QB_BINARY_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
APP = os.path.join(BINARY_DIR, "quillbox-desktop")
STANDIN = os.path.join(BINARY_DIR, "quillbox-standin")
# The origins' shape: "shipped", as the service's are (each on port 80 of a loopback address
# of its own, written without a port), or "ports" (127.0.0.1 and two free ports). A test
# file that runs the roads on explicit ports sets it before its tests start.
SHAPE = os.environ.get("QB_E2E_SHAPE", "shipped")
# Logged when the web process and the window judge a load differently: a fault, never expected.
DISAGREEMENT = "navigation rule disagrees with the handler"


def wait_until(predicate, timeout=20.0, interval=0.1, what="condition"):
    """Polls `predicate`; `what` may be a callable, read only at the timeout, so that a log
    it prints is the log as it stood then."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what() if callable(what) else what}")


def process_tree(root):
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


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return int(next(line for line in f if line.startswith(field + ":")).split()[1])


def reset_peak(pid):
    """Sets the process's peak resident size to what it holds now; its size then, in KiB."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    return status_kib(pid, "VmRSS")


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (FileNotFoundError, json.JSONDecodeError):
        return None


class StandIn:
    def __init__(self, shape=None):
        self.dir = tempfile.mkdtemp(prefix="qb-standin-")
        info = os.path.join(self.dir, "info.json")
        args = [STANDIN, "--info-file", info] + (["--own-addresses"] if (shape or SHAPE) == "shipped" else [])
        with open(os.path.join(self.dir, "stderr"), "w") as err:
            self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err)
        # Read once it parses: the file may be seen while it is still being written.
        origins = wait_until(lambda: read_json(info) or self.failed_to_start(), what="stand-in start")
        self.site, self.editor = origins["site"], origins["editor"]
        self.site_host = urllib.parse.urlsplit(self.site).hostname

    def failed_to_start(self):
        if self.proc.poll() is None:
            return None
        with open(os.path.join(self.dir, "stderr")) as f:
            raise AssertionError("the stand-in did not start: " + f.read().strip())

    def control(self, route, payload=None, method="POST", raw=None):
        data = raw if raw is not None else (json.dumps(payload).encode() if payload is not None else b"")
        req = urllib.request.Request(self.site + "/__standin/" + route, data=data if method == "POST" else None,
                                     method=method)
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read() or b"null")

    def respond(self, method, path, origin="site", **canned):
        self.control("respond", dict(method=method, path=path, origin=origin, **canned))

    def release(self):
        """Sends the answers set up with hold=True, and those asked for later."""
        self.control("release")

    def editor_page(self, html):
        self.control("editor-page", raw=html.encode())

    def session(self):
        return self.control("session")

    def requests(self, method=None, path=None, origin=None):
        out = []
        for r in self.control("requests", method="GET"):
            if r["path"].startswith("/__standin/"):
                continue
            if method and r["method"] != method:
                continue
            if path and not (r["path"] == path or (path.endswith("*") and r["path"].startswith(path[:-1]))):
                continue
            if origin and r["origin"] != origin:
                continue
            out.append(r)
        return out

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def reports(standin, key):
    """What the editor page reported under `key`: its GET /report?k=…&v=… requests, in order."""
    out = []
    for r in standin.requests("GET", "/report", origin="editor"):
        q = urllib.parse.parse_qs(r["query"] or "")
        if q.get("k") == [key]:
            out.append(json.loads(q["v"][0]))
    return out


def report(standin, key, timeout=30):
    """The first report under `key`, waited for."""
    return wait_until(lambda: reports(standin, key), timeout, what=f"report {key}")[0]


class StandInTest(unittest.TestCase):
    """A fresh stand-in service for each test, and the app the test starts, stopped after it."""

    def setUp(self):
        self.standin = StandIn()
        self.app = None

    def tearDown(self):
        stop_checked(self.app, self.standin)


def stop_checked(app, standin):
    """Stops both, then fails on what no test may leave behind: a load judged two ways, an
    editor page requested other than once per opening."""
    try:
        if app:
            app.stop()
            check_editor_opened_once(app, standin)
    finally:
        standin.stop()


def check_editor_opened_once(app, standin):
    """Each opening the log shows requested its editor page exactly once."""
    prefix = f"[nav] opening editor at {standin.editor}"
    openings = {}
    for line in app.last_log.splitlines():
        if prefix in line:
            path = line.split(prefix, 1)[1].strip()
            openings[path] = openings.get(path, 0) + 1
    for path, times in openings.items():
        asked = len([r for r in standin.requests("GET", path, origin="editor")])
        if asked != times:
            raise AssertionError(f"the editor page {path} was requested {asked} times for {times} openings")


def header(request, name):
    for k, v in request["headers"]:
        if k.lower() == name.lower():
            return v
    return None


def cookie(request, name):
    value = header(request, "Cookie") or ""
    for part in value.split(";"):
        k, _, v = part.strip().partition("=")
        if k == name:
            return v
    return None


# The name one running instance holds on the session bus.
INSTANCE_NAME = "com.quillbox.desktop"


class App:
    """One run of quillbox-desktop with a private home directory."""

    def __init__(self, standin=None, args=(), env=None, home=None, log_level="debug"):
        self.home = home or tempfile.mkdtemp(prefix="qb-home-")
        self.stderr_path = os.path.join(self.home, "stderr.log")
        self.env = self.make_env(standin, env, log_level)
        self.args = list(args)
        # The folder the binary starts in (its relative arguments name files there); None: the home.
        self.cwd = None
        # A command the binary runs under (e.g. prlimit); it must exec the binary in its place.
        self.prefix = []
        self.proc = None
        self.last_log = ""

    def make_env(self, standin, extra, log_level):
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUILLBOX_") and k != "SPDLOG_LEVEL"}
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"), XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   GTK_A11Y="none", NO_AT_BRIDGE="1", QUILLBOX_LOG_STYLE="never")
        if log_level:
            env["SPDLOG_LEVEL"] = log_level
        if standin:
            env.update(QUILLBOX_BASE_URL=standin.site, QUILLBOX_EDITOR_URL=standin.editor)
        env.update(extra or {})
        return env

    @property
    def data_dir(self):
        return os.path.join(self.home, ".local", "share", "com.quillbox.desktop")

    def plant_cookies(self, records):
        os.makedirs(self.data_dir, exist_ok=True)
        with open(os.path.join(self.data_dir, "cookies.json"), "w") as f:
            json.dump(records, f, indent=2)

    def plant_session(self, standin):
        """A cookies.json the stand-in accepts (its session cookie, host-only for its site)."""
        s = standin.session()
        self.plant_cookies([{
            "raw_cookie": f"{s['name']}={s['value']}; HttpOnly; Path=/; Max-Age=86400",
            "path": ["/", True],
            "domain": {"HostOnly": standin.site_host},
            "expires": {"AtUtc": "2099-01-01T00:00:00Z"},
        }])
        return s["value"]

    def start(self):
        with open(self.stderr_path, "w") as err:
            self.proc = subprocess.Popen([*self.prefix, APP, *self.args], env=self.env,
                                         cwd=self.cwd or self.home, stdout=subprocess.DEVNULL, stderr=err)
        return self

    def launch_again(self, args, cwd=None):
        """A second launch: returns its exit status."""
        p = subprocess.run([APP, *args], env=self.env, cwd=cwd or self.home, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=30)
        return p.returncode

    def log(self):
        try:
            with open(self.stderr_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # Upper bounds only: a slow start on a loaded two-core machine must not read as a fault.
    def wait_log(self, text, timeout=40.0):
        return wait_until(lambda: text in self.log(), timeout, what=lambda: repr(text) + "\n--- log:\n" + self.log())

    def window_id(self, timeout=60.0):
        def find():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                               capture_output=True, text=True)
            ids = r.stdout.split()
            for wid in ids:
                name = subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout
                if name.strip() == "Quillbox":
                    return wid
            return None
        return wait_until(find, timeout, what="the Quillbox window")

    def geometry(self, wid):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True).stdout
        vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(vals["WIDTH"]), int(vals["HEIGHT"])

    def key(self, wid, keys):
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], capture_output=True, timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True, timeout=10)

    def close_window(self, wid):
        send_delete_window(int(wid))

    def wait_exit(self, timeout=20.0):
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            # The bus lets the instance's name go a moment after the process: a launch before
            # that would hand itself over to nobody.
            wait_until(lambda: not instance_on_bus(), timeout=20, what="the instance's name off the bus")
        self.last_log = self.log() or self.last_log
        if os.environ.get("QB_KEEP_E2E") != "1":
            shutil.rmtree(self.home, ignore_errors=True)
        if DISAGREEMENT in self.last_log:
            raise AssertionError("the web process and the window judged a load differently:\n" +
                                 "\n".join(line for line in self.last_log.splitlines() if DISAGREEMENT in line)[:2000])


def instance_on_bus():
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        return False
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/",
                          "--method", "org.freedesktop.DBus.NameHasOwner", INSTANCE_NAME],
                         capture_output=True, text=True, timeout=10).stdout
    return "true" in out


def install_recording_handler(home, name, script, exec_code, mime_types):
    """Makes a program of shell text `script` the desktop's default handler of `mime_types`,
    started as `Exec=<program> <exec_code>`: the stand-in for a browser or a file opener."""
    program = os.path.join(home, name)
    with open(program, "w") as f:
        f.write("#!/bin/sh\n" + script + "\n")
    os.chmod(program, stat.S_IRWXU)
    apps = os.path.join(home, ".local", "share", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, f"{name}.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName={name}\n"
                f"Exec={program} {exec_code}\nMimeType={''.join(m + ';' for m in mime_types)}\n")
    config = os.path.join(home, ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(f"{m}={name}.desktop\n" for m in mime_types))


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True, timeout=30)
    return path


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as the pixels need.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class Pixels:
    """A rectangle of the screen: `rows[y][x]` is the (r, g, b) of the screen pixel
    (x0 + x, y0 + y)."""

    def __init__(self, x0, y0, rows):
        self.x0, self.y0, self.rows = x0, y0, rows


def grab(region):
    """The screen's pixels within `region` ("WxH+X+Y"), read from the X server in one round
    trip: a few milliseconds where a screenshot file and its conversion to text take
    seconds on a loaded machine, so a look at a short-lived notice lands while it is up."""
    w, rest = region.split("x")
    w = int(w)
    h, x0, y0 = (int(v) for v in rest.split("+"))
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise AssertionError("no X display to read the screen from")
    try:
        image = x.XGetImage(display, x.XDefaultRootWindow(display), x0, y0, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise AssertionError(f"the screen region {region} could not be read")
        try:
            im = image.contents
            # The 24-bit screens the tests run on keep a pixel in 4 bytes, blue first.
            if (im.bits_per_pixel, im.red_mask, im.green_mask, im.blue_mask, im.byte_order) != \
                    (32, 0xFF0000, 0xFF00, 0xFF, 0):
                raise AssertionError(f"unexpected pixel layout: {im.bits_per_pixel} bits, red mask {im.red_mask:#x}")
            data = ctypes.string_at(im.data, im.bytes_per_line * h)
            rows = [[(data[i + 2], data[i + 1], data[i]) for i in range(y * im.bytes_per_line,
                                                                        y * im.bytes_per_line + 4 * w, 4)]
                    for y in range(h)]
        finally:
            x.XDestroyImage(image)
    finally:
        x.XCloseDisplay(display)
    return Pixels(x0, y0, rows)


def pixel_colours(path, geometry=None):
    """The set of colours of an image (or of a crop "WxH+X+Y"), as lower-case hex."""
    cmd = ["convert", path]
    if geometry:
        cmd += ["-crop", geometry, "+repage"]
    cmd += ["-depth", "8", "-format", "%c", "histogram:info:-"]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    colours = {}
    for line in out.splitlines():
        line = line.strip()
        if not line or "#" not in line:
            continue
        count = int(line.split(":", 1)[0])
        hexv = line.split("#", 1)[1][:6].lower()
        colours[hexv] = colours.get(hexv, 0) + count
    return colours


def row_boxes(png, x=300, top=150, bottom=800):
    """The white boxes (list rows) crossed by the column `x` below `top`: (top, bottom) of each."""
    column = subprocess.run(["convert", png, "-crop", f"1x{bottom - top}+{x}+{top}", "+repage", "-depth", "8",
                             "txt:-"], capture_output=True, text=True, check=True).stdout
    white = [int(line.split(",")[1].split(":")[0]) + top for line in column.splitlines()[1:] if "#FFFFFF" in line]
    runs, start = [], None
    for a, b in zip(white, white[1:] + [None]):
        start = a if start is None else start
        if b != a + 1:
            if a - start > 30:
                runs.append((start, a))
            start = None
    return runs


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_delete_window(window):
    """What a window manager's close button does: WM_DELETE_WINDOW to the window."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = window
    ev.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    ev.xclient.data[1] = 0  # CurrentTime
    x.XSendEvent(display, window, 0, 0, ctypes.byref(ev))
    x.XFlush(display)
    x.XCloseDisplay(display)


def write_pdf(path, text="hello"):
    body = (b"%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n" + text.encode())
    with open(path, "wb") as f:
        f.write(body)
    return path
