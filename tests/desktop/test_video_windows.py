"""Video windows on a real X server: four demo-camera windows combined into a grid with F5, one
zoomed with a right-button drag, released with F6; a left drag moves a window and a double-click
takes its title band away. The windows are shown by korvane-video-windows."""

import os
import shutil
import subprocess
import sys
import time
import unittest

from PIL import Image

TESTCAM = os.environ.get("KORVANE_TESTCAM_PATH", "korvane-testcam")
PROGRAM = os.environ.get("KORVANE_VIDEO_WINDOWS_PATH", "korvane-video-windows")
BAND = 18  # the title band's height
NAMES = ["Camera %d" % n for n in range(1, 5)]


def wait_until(condition, timeout=30.0, step=0.1):
    end = time.monotonic() + timeout
    while True:
        result = condition()
        if result or time.monotonic() > end:
            return result
        time.sleep(step)


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                          timeout=30, check=True).stdout


def find_window(title):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                            capture_output=True, text=True, timeout=30)
    ids = result.stdout.split()
    return int(ids[0]) if ids else None


def geometry(window):
    values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell",
                                                         window).split())
    return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))


def key(window, name):
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "--clearmodifiers", name)


def drag(button, start, end):
    """Presses button at start, moves in two steps to end and lets go there."""
    middle = ((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)
    xdotool("mousemove", *start, "mousedown", button)
    xdotool("mousemove", *middle)
    xdotool("mousemove", *end, "mouseup", button)
    xdotool("mousemove", 1599, 1199)


def mean_red(image, box):
    reds = image.crop(box).getdata(0)
    return sum(reds) / len(reds)


class VideoWindowsTest(unittest.TestCase):
    def setUp(self):
        self.testcam = subprocess.Popen([TESTCAM, "--port", "0", "--exit-after", "240"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        port = int(self.testcam.stdout.readline().strip())
        addresses = ["http://127.0.0.1:%d/cam%d.jpg" % (port, n) for n in range(1, 5)]
        self.errors_path = os.path.join(self.tmp, "errors.txt")
        with open(self.errors_path, "wb") as errors:
            self.program = subprocess.Popen([PROGRAM, *addresses], stdout=subprocess.DEVNULL,
                                            stderr=errors)

    def tearDown(self):
        for process in (self.program, self.testcam):
            process.terminate()
            process.wait(timeout=30)
        self.testcam.stdout.close()

    def errors(self):
        with open(self.errors_path, encoding="utf-8", errors="replace") as f:
            return "program %s: %s" % (self.program.poll(), f.read())

    def geometries(self):
        return [geometry(w) for w in self.windows]

    def test_combine_zoom_release_move_and_band(self):
        self.windows = [wait_until(lambda n=name: find_window(n)) for name in NAMES]
        self.assertNotIn(None, self.windows, self.errors())
        # Each shows the demo camera's 640 x 480 picture under its band.
        self.assertTrue(wait_until(
            lambda: all(g[2:] == (640, 480 + BAND) for g in self.geometries())),
            self.geometries())
        before = self.geometries()

        # F5 pressed in a video window reaches the main window's handler: 2 per row, filling
        # the 1600 x 1200 screen.
        key(self.windows[0], "F5")
        cells = [(0, 0, 800, 600), (800, 0, 800, 600), (0, 600, 800, 600), (800, 600, 800, 600)]
        self.assertTrue(wait_until(lambda: self.geometries() == cells, 10), self.geometries())
        time.sleep(2.5)  # new pictures keep the cells
        self.assertEqual(self.geometries(), cells)

        # A right-button drag over the top-left quarter of the fourth window's picture.
        drag(3, (804, 600 + BAND + 4), (1200, 600 + BAND + 291))
        time.sleep(2.5)
        shot = os.path.join(self.tmp, "video-windows.png")
        subprocess.run(["import", "-window", "root", shot], check=True, timeout=60)
        picture = Image.open(shot).convert("RGB")
        # The demo picture grows redder downwards: the zoomed window's lowest rows show the
        # middle of the picture, the second window's the bottom.
        whole = mean_red(picture, (820, 560, 1580, 590))
        zoomed = mean_red(picture, (820, 1160, 1580, 1190))
        self.assertLess(zoomed, whole - 25, (zoomed, whole))
        # The bands are black with the light grey title.
        band = picture.crop((0, 0, 800, BAND))
        colours = [c for _, c in band.getcolors(1 << 16)]
        self.assertIn((200, 200, 200), colours)
        self.assertIn((0, 0, 0), colours)
        keep = os.environ.get("KORVANE_SCREENSHOT_DIR")
        if keep:
            shutil.copy(shot, os.path.join(keep, "video-windows.png"))

        # F6: every window back to its place and size.
        key(self.windows[3], "F6")
        self.assertTrue(wait_until(lambda: self.geometries() == before, 10),
                        (self.geometries(), before))

        # The fourth window is on top: dragged by its picture, then double-clicked.
        x, y, width, height = geometry(self.windows[3])
        drag(1, (x + 300, y + 200), (x + 400, y + 260))
        self.assertTrue(wait_until(lambda: geometry(self.windows[3])[:2] == (x + 100, y + 60), 10),
                        geometry(self.windows[3]))
        xdotool("mousemove", x + 400, y + 260, "click", "--repeat", 2, "--delay", 80, 1)
        self.assertTrue(wait_until(
            lambda: geometry(self.windows[3]) == (x + 100, y + 60, 640, 480), 10),
            geometry(self.windows[3]))

    @classmethod
    def setUpClass(cls):
        import tempfile
        cls.tmp = tempfile.mkdtemp(prefix="korvane-video-windows-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
