"""A watched camera that stops answering, on a real X server: its video window keeps the last
good picture, greyed, with "Connection lost since" over it, and the camera list says "lost
since"; the picture comes back in colour when the camera does."""

import os
import shutil
import sqlite3
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_support as ds  # noqa: E402

from PIL import Image  # noqa: E402

NAME = "Front door"
BAND = 18  # the video window's title band
MAIN_WINDOW = (60, 512, 760, 180)  # below the video window, which opens at the top left
AMBER = (255, 210, 60)  # the colour of "Connection lost since"
STATE_BORDER = (351, 85)  # in the main window: the border after the State column's header


def setUpModule():
    ds.ensure_display()


def health_rows(folder, kind):
    path = os.path.join(folder, "events.db")
    if not os.path.exists(path):
        return 0
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
        try:
            return db.execute("SELECT count(*) FROM events WHERE kind = ?", (kind,)).fetchone()[0]
        except sqlite3.Error:
            return 0


def picture_figures(shot, window):
    """(coloured share, grey levels, text pixels) of the picture under the window's band:
    coloured pixels have channels far apart; the text is drawn in one amber colour."""
    x, y, width, height = window
    picture = Image.open(shot).convert("RGB").crop((x, y + BAND, x + width, y + height))
    pixels = list(picture.getdata())
    coloured = sum(1 for r, g, b in pixels if max(r, g, b) - min(r, g, b) > 40)
    text = sum(1 for pixel in pixels if pixel == AMBER)
    greys = {r for r, g, b in pixels if max(r, g, b) - min(r, g, b) <= 6}
    return coloured / len(pixels), len(greys), text


def widen_state_column(main):
    """Drags the border between the list's State and Preview Interval headers 60 pixels to the
    right, as a user would to read a long state."""
    x, y, _, _ = ds.window_geometry(main)
    border = (x + STATE_BORDER[0], y + STATE_BORDER[1])
    subprocess.run(["xdotool", "mousemove", "--sync", *map(str, border), "mousedown", "1",
                    "mousemove", "--sync", str(border[0] + 30), str(border[1]),
                    "mousemove", "--sync", str(border[0] + 60), str(border[1]), "mouseup", "1",
                    "mousemove", "1599", "1199"], check=True, timeout=30)


class CameraLostTest(unittest.TestCase):
    def test_lost_camera_greyed_with_its_time_and_back_in_colour(self):
        with ds.temp_folder() as folder:
            camera = ds.Testcam()
            with camera:
                ds.make_program_folder(folder, [(NAME, camera.address("door.jpg"), "preview")],
                                       window=MAIN_WINDOW)
                ds.config(folder, "set", "1", "health_alerts=1", "lost_after_failures=2",
                          "lost_after_s=3", "back_after_s=2")
                with ds.Korvane(folder) as korvane:
                    main = ds.wait_for_window("Korvane")
                    self.assertIsNotNone(main, korvane.errors())
                    video = ds.wait_for_window(NAME)
                    self.assertIsNotNone(video, korvane.errors())
                    time.sleep(3)  # a few pictures
                    live = ds.screenshot(os.path.join(folder, "live.png"))
                    geometry = ds.window_geometry(video)
                    coloured, _, _ = picture_figures(live, geometry)
                    self.assertGreater(coloured, 0.3, "the demo picture is in colour")

                    camera.process.terminate()
                    camera.process.wait(timeout=30)
                    self.assertTrue(ds.wait_until(lambda: health_rows(folder, "camera_lost"), 60),
                                    korvane.errors())
                    time.sleep(1.5)  # a paint
                    shot = ds.screenshot(os.path.join(folder, "lost.png"))
                    coloured, greys, text = picture_figures(shot, geometry)
                    self.assertLess(coloured, 0.02, "greyed")
                    self.assertGreater(greys, 20, "the last picture, not a black window")
                    self.assertGreater(text, 200, "the text over it")

                    widen_state_column(main)
                    time.sleep(0.5)
                    shot = ds.screenshot(shot)

                    x, y, width, height = geometry
                    mx, my, mwidth, mheight = ds.window_geometry(main)
                    right = max(x + width, mx + mwidth) + 10
                    bottom = max(y + height, my + mheight) + 10
                    left, top = max(0, min(x, mx) - 10), max(0, min(y, my) - 10)
                    ds.screenshot(shot, crop=(left, top, right - left, bottom - top))
                    keep = os.environ.get("KORVANE_SCREENSHOT_DIR")
                    if keep:
                        shutil.copy(shot, os.path.join(keep, "camera-lost.png"))

                    # The camera answers again on the same port: the picture is live again.
                    again = ds.Testcam(port=camera.port)
                    with again:
                        self.assertTrue(
                            ds.wait_until(lambda: health_rows(folder, "camera_back"), 60),
                            korvane.errors())
                        time.sleep(1.5)
                        back = ds.screenshot(os.path.join(folder, "back.png"))
                        coloured, _, back_text = picture_figures(back, geometry)
                        self.assertGreater(coloured, 0.3, "in colour again")
                        self.assertLess(back_text, text / 10, "the text is gone")

                        ds.send_close_request(main)
                        self.assertEqual(korvane.wait_exit(), 0, korvane.errors())


if __name__ == "__main__":
    unittest.main()
