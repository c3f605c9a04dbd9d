"""The "False alarms" section of the camera sheet's More page in the real program: a previewing
demo camera with a mask, the light-change guard and the speck filter set through korvane
config; the sheet, opened on its More page, shows the live figures of the camera's pictures
(photographed for the manual), and OK keeps the guards' values in korvane.json."""

import json
import subprocess
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_support as ds  # noqa: E402

from PIL import Image  # noqa: E402

NAME = "Door"
GUARDS = {"lightswitch_percent": 60, "lightswitch_skip": 2, "max_difference_percent": 80,
          "despeckle": 1, "largest_blob_only": 1}


def setUpModule():
    ds.ensure_display()


class FalseAlarmFiguresTest(unittest.TestCase):
    def test_more_page_shows_the_figures_and_keeps_the_guards(self):
        with ds.Testcam() as camera, ds.temp_folder() as folder:
            ds.make_program_folder(folder, [(NAME, camera.address("snap.jpg"), "preview")],
                                   window=(40, 40, 900, 300))
            ds.config(folder, "mask", "1", "--all")
            ds.config(folder, "set", "1", "difference_threshold=1",
                      *["%s=%d" % item for item in GUARDS.items()])
            with ds.Korvane(folder) as korvane:
                main = ds.wait_for_window("Korvane")
                self.assertIsNotNone(main, korvane.errors())
                self.assertIsNotNone(ds.wait_for_window(NAME, 60), korvane.errors())
                # Camera > Edit Selected Camera ..., then the last page, More.
                ds.send_keys(main, "Right", "alt+c", "Down", "Return")
                sheet = ds.wait_for_window("Camera Settings")
                self.assertIsNotNone(sheet, korvane.errors())
                ds.send_keys(sheet, *["ctrl+Tab"] * 6)
                # The figures refresh once a second; a few tests fill them.
                time.sleep(4.0)
                # The sheet above the video window that may have opened over it.
                subprocess.run(["xdotool", "windowraise", str(sheet)], check=True, timeout=30)
                time.sleep(0.5)
                shot = os.path.join(folder, "false-alarms.png")
                ds.screenshot(shot, crop=ds.window_geometry(sheet))
                colours = Image.open(shot).convert("RGB").getcolors(maxcolors=1 << 20)
                self.assertGreater(len(colours), 20)  # a drawn sheet, not an empty screen
                keep = os.environ.get("KORVANE_SCREENSHOT_DIR")
                if keep:
                    shutil.copy(shot, os.path.join(keep, "false-alarms.png"))
                ds.click_ok(sheet)
                self.assertTrue(ds.wait_until(lambda: not ds.find_windows("Camera Settings"),
                                              30))
                ds.send_close_request(main)
                self.assertEqual(korvane.wait_exit(), 0, korvane.errors())
            with open(os.path.join(folder, "korvane.json"), encoding="utf-8") as f:
                entry = json.load(f)["cameras"][0]
            self.assertEqual({key: entry[key] for key in GUARDS}, GUARDS)


if __name__ == "__main__":
    unittest.main()
