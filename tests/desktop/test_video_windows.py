"""Video windows of the real program on a real X server: four demo-camera windows combined into
a grid with F5 in the main window, one zoomed with a right-button drag, released with F6 pressed
in a video window; a left drag moves a window and a double-click takes its title band away."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_support as ds  # noqa: E402

from PIL import Image  # noqa: E402

BAND = 18  # the title band's height
NAMES = ["Camera %d" % n for n in range(1, 5)]
MAIN_WINDOW = (60, 900, 560, 260)  # clear of the parts of the screen the test looks at


def setUpModule():
    ds.ensure_display()


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=30)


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
    def test_combine_zoom_release_move_and_band(self):
        with ds.Testcam() as camera, ds.temp_folder() as folder:
            ds.make_program_folder(folder, [
                (name, camera.address("cam%d.jpg" % n), "preview")
                for n, name in enumerate(NAMES, 1)], window=MAIN_WINDOW)
            with ds.Korvane(folder) as korvane:
                main = ds.wait_for_window("Korvane")
                self.assertIsNotNone(main, korvane.errors())
                windows = [ds.wait_for_window(name) for name in NAMES]
                self.assertNotIn(None, windows, korvane.errors())
                self.check(folder, main, windows)
                ds.send_close_request(main)
                self.assertEqual(korvane.wait_exit(), 0, korvane.errors())

    def check(self, folder, main, windows):
        def geometries():
            return [ds.window_geometry(w) for w in windows]

        # Each shows the demo camera's 640 x 480 picture under its band.
        self.assertTrue(ds.wait_until(
            lambda: all(g[2:] == (640, 480 + BAND) for g in geometries())), geometries())
        before = geometries()

        # F5 in the main window: 2 per row, filling the 1600 x 1200 screen.
        ds.send_keys(main, "F5")
        cells = [(0, 0, 800, 600), (800, 0, 800, 600), (0, 600, 800, 600), (800, 600, 800, 600)]
        self.assertTrue(ds.wait_until(lambda: geometries() == cells, 10), geometries())
        time.sleep(2.5)  # new pictures keep the cells
        self.assertEqual(geometries(), cells)

        # A right-button drag over the top-left quarter of the fourth window's picture.
        drag(3, (804, 600 + BAND + 4), (1200, 600 + BAND + 291))
        time.sleep(2.5)
        shot = ds.screenshot(os.path.join(folder, "video-windows.png"))
        picture = Image.open(shot).convert("RGB")
        # The demo picture grows redder downwards: the zoomed window's lowest rows show the
        # middle of the picture, the second window's the bottom.
        whole = mean_red(picture, (820, 560, 1580, 590))
        zoomed = mean_red(picture, (820, 1160, 1580, 1190))
        self.assertLess(zoomed, whole - 25, (zoomed, whole))
        # The bands are black with the light grey title.
        colours = [c for _, c in picture.crop((0, 0, 800, BAND)).getcolors(1 << 16)]
        self.assertIn((200, 200, 200), colours)
        self.assertIn((0, 0, 0), colours)
        keep = os.environ.get("KORVANE_SCREENSHOT_DIR")
        if keep:
            shutil.copy(shot, os.path.join(keep, "video-windows.png"))

        # F6 pressed in a video window goes to the main window: every window back in place.
        ds.send_keys(windows[3], "F6")
        self.assertTrue(ds.wait_until(lambda: geometries() == before, 10), (geometries(), before))

        # The fourth window is on top: dragged by its picture, then double-clicked.
        x, y, width, height = ds.window_geometry(windows[3])
        drag(1, (x + 300, y + 200), (x + 400, y + 260))
        self.assertTrue(ds.wait_until(
            lambda: ds.window_geometry(windows[3])[:2] == (x + 100, y + 60), 10),
            ds.window_geometry(windows[3]))
        xdotool("mousemove", x + 400, y + 260, "click", "--repeat", 2, "--delay", 80, 1)
        self.assertTrue(ds.wait_until(
            lambda: ds.window_geometry(windows[3]) == (x + 100, y + 60, 640, 480), 10),
            ds.window_geometry(windows[3]))


if __name__ == "__main__":
    unittest.main()
