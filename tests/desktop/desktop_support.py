"""Helpers for tests that run the real korvane on an X server (xvfb-run gives each test its own).

Program folders are written with korvane-test-folder; windows are found and driven with
xdotool, photographed with ImageMagick's import, and asked to close with a WM_DELETE_WINDOW
message, the request a window manager's close box sends.
"""

import atexit
import contextlib
import ctypes
import glob
import os
import shutil
import subprocess
import tempfile
import time

PROGRAM = os.environ.get("KORVANE_PROGRAM_PATH", "korvane")
TESTCAM = os.environ.get("KORVANE_TESTCAM_PATH", "korvane-testcam")
TEST_FOLDER_TOOL = os.environ.get("KORVANE_TEST_FOLDER_PATH", "korvane-test-folder")
SOURCE_DIR = os.environ.get("KORVANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def display_works():
    return bool(os.environ.get("DISPLAY")) and subprocess.run(
        ["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode == 0


def ensure_display():
    """Points DISPLAY at an Xvfb of this test program's own, on a number the server picks
    itself, ended when the program ends. The one xvfb-run -a hands over is not used: two tests
    started at the same moment may get the same number, and then the server belongs to the
    other test and goes when that one ends."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                               "1600x1200x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    atexit.register(lambda: (server.terminate(), server.wait(timeout=30)))
    os.environ["DISPLAY"] = ":" + number
    os.environ.pop("XAUTHORITY", None)
    if not display_works():
        raise RuntimeError("no X server could be started")


def wait_until(condition, timeout=30.0, step=0.1):
    """Polls condition until it returns something true; returns that, or None on timeout."""
    end = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            return None
        time.sleep(step)


@contextlib.contextmanager
def temp_folder():
    folder = tempfile.mkdtemp(prefix="korvane-desktop-")
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def make_program_folder(folder, cameras, window=None):
    """Writes korvan.cfg, cameras.dat and masks. cameras: (name, address, mode[, seconds]) with
    mode "offline", "preview" or "detect"; window: (x, y, width, height) of the main window."""
    args = [TEST_FOLDER_TOOL, folder]
    if window:
        args += ["--window", ",".join(str(v) for v in window)]
    args += ["|".join(str(part) for part in camera) for camera in cameras]
    subprocess.run(args, check=True, timeout=60)


class Testcam:
    """The demo camera server on a free port of 127.0.0.1 (or on `port`, to come back where a
    stopped one was); it ends itself after `seconds`."""

    def __init__(self, seconds=240, port=0):
        self.process = subprocess.Popen(
            [TESTCAM, "--port", str(port), "--exit-after", str(seconds)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.process.stdout.readline().strip())

    def address(self, name="snap.jpg"):
        return "http://127.0.0.1:%d/%s" % (self.port, name)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()


class Korvane:
    """korvane started in `folder` with its output in out.txt and err.txt there."""

    def __init__(self, folder, args=(), env=None):
        self.folder = folder
        self.out_path = os.path.join(folder, "out.txt")
        self.err_path = os.path.join(folder, "err.txt")
        self._start(args, env)
        # Rarely, on a loaded machine, the program cannot open this test's display although
        # the display answers (cause not found). Such a start is not what the test is about:
        # it is made once more.
        display = (os.environ if env is None else env).get("DISPLAY")
        if display and display == os.environ.get("DISPLAY") and wait_until(
                lambda: "cannot be opened" in self.errors(), 3.0) and display_works():
            self.process.kill()
            self.process.wait(timeout=30)
            self._start(args, env)

    def _start(self, args, env):
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen([PROGRAM, *args], cwd=self.folder, stdout=out,
                                            stderr=err, env=env)

    def output(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def errors(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_exit(self, timeout=60.0):
        """The exit status, or None when it still runs after timeout seconds."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)


def find_windows(title):
    """Ids of the visible windows whose whole title is `title`."""
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                            capture_output=True, text=True, timeout=30)
    return [int(line) for line in result.stdout.split()]


def wait_for_window(title, timeout=60.0):
    """The id of the first visible window titled `title`, or None."""
    found = wait_until(lambda: find_windows(title), timeout)
    return found[0] if found else None


def window_geometry(window):
    """(x, y, width, height) of a window as the X server has it."""
    result = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                            capture_output=True, text=True, timeout=30, check=True)
    values = dict(line.split("=", 1) for line in result.stdout.split())
    return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))


def screenshot(path, crop=None):
    """The whole screen into path (PNG); crop=(x, y, width, height) keeps that part only."""
    subprocess.run(["import", "-window", "root", path], check=True, timeout=60)
    if crop:
        x, y, width, height = crop
        subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                        "+repage", path], check=True, timeout=60)
    return path


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_close_request(window):
    """Asks the window to close as a window manager's close box does (WM_DELETE_WINDOW)."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def send_keys(window, *keys):
    """Key presses (xdotool names: Escape, Return, F5) to the focused window after focusing it."""
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, timeout=30)
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True, timeout=30)


def type_text(text):
    """Types text into the window that has the keyboard focus."""
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True, timeout=60)


def click_ok(sheet):
    """OK of a settings sheet: left of Cancel in its bottom right corner. A video window may
    have opened over it, so the sheet comes to the top first."""
    subprocess.run(["xdotool", "windowraise", str(sheet)], check=True, timeout=30)
    x, y, width, height = window_geometry(sheet)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x + width - 137), str(y + height - 23),
                    "click", "1"], check=True, timeout=30)


def config(folder, *args):
    """The output of `korvane config --folder folder ARGS`; a failure raises."""
    return subprocess.run([PROGRAM, "config", "--folder", folder, *args], capture_output=True,
                          text=True, timeout=60, check=True).stdout


def camera_fields(folder, number=1):
    """Camera `number`'s stored fields as korvane config shows them: name -> text."""
    shown = config(folder, "show", str(number)).splitlines()
    return dict(line.split(" = ", 1) for line in shown if " = " in line)


def protocol_lines(folder):
    """The lines of every camera protocol file in the program folder."""
    lines = []
    for name in glob.glob(os.path.join(folder, "protocol_*.txt")):
        with open(name, encoding="latin-1") as f:
            lines += f.read().splitlines()
    return lines
