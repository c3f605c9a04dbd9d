"""The camera settings sheet in the real program on an X server, driven with xdotool as a person
would: Camera > Add New Camera opens the sheet, the address of the demo camera is typed, Enter
in the address field keeps the sheet open, the Motion Detection page is photographed, OK adds
the camera, which previews; the saved camera list holds what was typed. Cancel leaves no
camera behind."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_support as ds  # noqa: E402

from PIL import Image  # noqa: E402

WINDOW = (40, 40, 900, 300)


def setUpModule():
    ds.ensure_display()


def open_new_camera_sheet(test, korvane):
    main = ds.wait_for_window("Korvane")
    test.assertIsNotNone(main, korvane.errors())
    ds.send_keys(main, "alt+c", "Return")  # Camera > Add New Camera ...
    sheet = ds.wait_for_window("Camera Settings")
    test.assertIsNotNone(sheet, korvane.errors())
    subprocess.run(["xdotool", "windowfocus", "--sync", str(sheet)], check=True, timeout=30)
    return main, sheet


class CameraSheetTest(unittest.TestCase):
    def test_camera_added_through_the_sheet_previews_and_is_saved(self):
        with ds.Testcam() as camera, ds.temp_folder() as folder:
            ds.make_program_folder(folder, [], window=WINDOW)
            address = camera.address("snap.jpg")
            with ds.Korvane(folder) as korvane:
                main, sheet = open_new_camera_sheet(self, korvane)
                # The address field has the focus; Enter there must not close the sheet.
                ds.send_keys(sheet, "ctrl+a")
                ds.type_text(address)
                ds.send_keys(sheet, "Return")
                time.sleep(1.0)
                self.assertEqual(ds.find_windows("Camera Settings"), [sheet])
                ds.send_keys(sheet, "Tab", "space", "Tab", "ctrl+a")  # preview on, interval
                ds.type_text("2")

                ds.send_keys(sheet, "ctrl+Tab", "ctrl+Tab")  # the Motion Detection page
                time.sleep(1.0)
                shot = os.path.join(folder, "camera-settings.png")
                ds.screenshot(shot, crop=ds.window_geometry(sheet))
                colours = Image.open(shot).convert("RGB").getcolors(maxcolors=1 << 20)
                self.assertGreater(len(colours), 20)  # a drawn sheet, not an empty screen
                keep = os.environ.get("KORVANE_SCREENSHOT_DIR")
                if keep:
                    shutil.copy(shot, os.path.join(keep, "camera-settings.png"))

                ds.click_ok(sheet)
                self.assertTrue(ds.wait_until(lambda: not ds.find_windows("Camera Settings"), 30))
                time.sleep(3.0)  # a picture or two at the 2-second interval
                ds.send_close_request(main)
                self.assertEqual(korvane.wait_exit(), 0, korvane.errors())

            listed = ds.config(folder, "list")
            self.assertIn(address, listed)
            self.assertIn("preview", listed)
            fields = ds.camera_fields(folder)
            self.assertEqual(fields.get("camera_url"), '"%s"' % address)
            self.assertEqual(fields.get("preview_interval_s"), "2")
            self.assertEqual(fields.get("preview_active"), "1")

    def test_cancelled_sheet_adds_no_camera(self):
        with ds.temp_folder() as folder:
            ds.make_program_folder(folder, [], window=WINDOW)
            with ds.Korvane(folder) as korvane:
                main, sheet = open_new_camera_sheet(self, korvane)
                ds.type_text("http://127.0.0.1:9/none.jpg")
                ds.send_keys(sheet, "Escape")
                self.assertTrue(ds.wait_until(lambda: not ds.find_windows("Camera Settings"), 30))
                ds.send_close_request(main)
                self.assertEqual(korvane.wait_exit(), 0, korvane.errors())
            with open(os.path.join(folder, "cameras.dat"), "rb") as f:
                self.assertEqual(f.read(), b"\x04ende")


if __name__ == "__main__":
    unittest.main()
