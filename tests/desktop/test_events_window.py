"""The review window on a real X server: opened from the Window menu by its keys while the demo
camera detects, showing the events the program is writing."""

import os
import shutil
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_support as ds  # noqa: E402

from PIL import Image  # noqa: E402

WINDOW = (60, 60, 900, 300)


def setUpModule():
    ds.ensure_display()


def detections(folder):
    path = os.path.join(folder, "events.db")
    if not os.path.exists(path):
        return 0
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
        try:
            # Close detections share one event; its count says how many pictures detected.
            return db.execute("SELECT coalesce(sum(count), 0) FROM events"
                              " WHERE kind = 'detection'").fetchone()[0]
        except sqlite3.Error:
            return 0


class EventsWindowTest(unittest.TestCase):
    def test_window_menu_opens_the_events_of_the_detecting_demo_camera(self):
        with ds.Testcam() as camera, ds.temp_folder() as folder:
            ds.make_program_folder(folder, [
                ("Demo camera (detecting)", camera.address("detect.jpg"), "detect"),
                ("Demo camera (preview)", camera.address("preview.jpg"), "preview"),
            ], window=WINDOW)
            with ds.Korvane(folder) as korvane:
                window = ds.wait_for_window("Korvane")
                self.assertIsNotNone(window, korvane.errors())
                self.assertTrue(ds.wait_until(lambda: detections(folder) >= 3, 90),
                                korvane.errors())
                ds.send_keys(window, "alt+w", "e")
                events = ds.wait_for_window("Events")
                self.assertIsNotNone(events, korvane.errors())
                ds.wait_until(lambda: False, 3.0)  # a look for new rows, and a paint

                x, y, width, height = ds.window_geometry(events)
                self.assertGreater(width, 600)
                shot = os.path.join(folder, "events-window.png")
                ds.screenshot(shot, crop=(x - 10, y - 10, width + 20, height + 20))
                picture = Image.open(shot).convert("RGB")
                self.assertGreater(len(picture.getcolors(maxcolors=1 << 20)), 50)
                keep = os.environ.get("KORVANE_SCREENSHOT_DIR")
                if keep:
                    shutil.copy(shot, os.path.join(keep, "events-window.png"))

                # Escape-free way out: the main window's close box ends the program.
                ds.send_close_request(window)
                self.assertEqual(korvane.wait_exit(), 0, korvane.errors())


if __name__ == "__main__":
    unittest.main()
