"""The mask window ("Select The Areas") of the real program on an X server, over the demo
camera: the camera's sheet opens it from the Motion Detection page, the mouse paints with the
brush chosen in its row, its OK keeps the mask, and detection then sees the moving disc only
where the paint is. The painted window is photographed; the saved mask is read back through
`korvane config mask --export`."""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_support as ds  # noqa: E402

from PIL import Image  # noqa: E402

WINDOW = (40, 40, 900, 300)
NAME = "Demo camera"
PICTURE = (640, 480)
# The window's picture sits 50 pixels below its top, centred: x = width / 2 - 320 - 1.
PICTURE_TOP = 50
# Picture pixels (left, top, right, bottom): a band the disc crosses nearly all the time, and
# a corner its rim never comes near.
BAND = (160, 176, 480, 304)
CORNER = (0, 0, 4, 4)
TESTED = re.compile(r"^Motion tested: +\d+  \[.+\] Picture difference: (-?\d+\.\d) %$")
DETECTED = re.compile(r"^Motion detected: +\d+  \[.+\] Picture difference: (-?\d+\.\d) %$")


def setUpModule():
    ds.ensure_display()


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=60)


def matching(pattern, lines):
    return [float(m.group(1)) for m in map(pattern.match, lines) if m]


def paint(origin, area, brush):
    """Drags the left button over area (picture pixels) row by row, half a brush per move and
    a move every 10 ms as a hand makes them: moves that queue up while the window is busy
    reach it as one, which would leave gaps."""
    left, top, right, bottom = area
    step = max(1, brush // 2)
    for y in range(top, bottom - brush + 1, step):
        moves = []
        for x in range(left, right - brush + 1, step):
            moves += ["mousemove", origin[0] + x, origin[1] + y, "sleep", 0.01]
        xdotool(*moves[:3], "mousedown", 1, *moves[3:], "mouseup", 1)
    xdotool("mousemove", 1599, 1199)


def mean_level(image, box):
    grey = image.convert("L").crop(box)
    levels = grey.getdata()
    return sum(levels) / len(levels)


class MaskWindowTest(unittest.TestCase):
    def test_area_painted_over_the_moving_disc_detects_it(self):
        # The disc may stay out of the band for some tests in a row, so this waits for the
        # detections themselves.
        lines, mask = self.paint_and_detect(
            BAND, brush_steps=2, enough=lambda lines: len(matching(DETECTED, lines)) >= 2,
            docs_shot="mask-window.png")
        detected = matching(DETECTED, lines)
        self.assertGreaterEqual(len(detected), 2, lines)
        self.assertTrue(all(d >= 2.0 for d in detected), lines)
        left, top, right, bottom = BAND
        self.assertEqual(mask.getbbox(), BAND)
        covered = sum(1 for v in mask.crop(BAND).getdata() if v)
        self.assertGreater(covered, 0.9 * (right - left) * (bottom - top))

    def test_corner_the_disc_never_reaches_sees_no_motion(self):
        lines, mask = self.paint_and_detect(
            CORNER, brush_steps=0, enough=lambda lines: len(matching(TESTED, lines)) >= 6)
        tested = matching(TESTED, lines)
        self.assertGreaterEqual(len(tested), 6, lines)
        self.assertEqual(matching(DETECTED, lines), [], lines)
        self.assertEqual(set(tested), {0.0}, lines)
        self.assertEqual(mask.getbbox(), CORNER)

    def paint_and_detect(self, area, brush_steps, enough, docs_shot=None):
        """Paints area in the mask window (the brush `brush_steps` buttons right of the 4-pixel
        one) and runs detection until the protocol lines are `enough`; those lines and the
        saved mask (white = tested)."""
        with ds.Testcam() as camera, ds.temp_folder() as folder:
            ds.make_program_folder(folder, [], window=WINDOW)
            ds.config(folder, "add", camera.address("snap.jpg"), "camera_name=" + NAME,
                      "use_camera_name=1", "preview_active=1", "preview_interval_s=1",
                      "detection_interval_s=1", "difference_threshold=2", "action_protocol=1",
                      "protocol_each_test=1")
            with ds.Korvane(folder) as korvane:
                main = ds.wait_for_window("Korvane")
                self.assertIsNotNone(main, korvane.errors())
                video = ds.wait_for_window(NAME, 60)
                self.assertIsNotNone(video, korvane.errors())
                # The first picture sizes the video window; the mask window needs one.
                self.assertTrue(ds.wait_until(
                    lambda: ds.window_geometry(video)[2:] == (640, 498), 60))

                # The list starts at the camera's first cell; a step right selects its row. Then
                # Camera > Edit Selected Camera ...
                ds.send_keys(main, "Right", "alt+c", "Down", "Return")
                sheet = ds.wait_for_window("Camera Settings")
                self.assertIsNotNone(sheet, korvane.errors())
                # Motion Detection, from its first control to "Select The Areas For Testing".
                ds.send_keys(sheet, "ctrl+Tab", "ctrl+Tab", *["Tab"] * 14, "space")
                window = ds.wait_for_window("Select The Areas", 30)
                self.assertIsNotNone(window, korvane.errors())
                self.paint_in_window(folder, window, area, brush_steps, docs_shot)
                self.assertTrue(ds.wait_until(lambda: not ds.find_windows("Select The Areas"),
                                              30))
                ds.click_ok(sheet)
                self.assertTrue(ds.wait_until(lambda: not ds.find_windows("Camera Settings"),
                                              30))

                # Camera > Start Motion Detection For All Cameras
                ds.send_keys(main, "alt+c", *["Down"] * 5, "Return")
                self.assertTrue(ds.wait_until(lambda: enough(ds.protocol_lines(folder)), 90),
                                (ds.protocol_lines(folder), korvane.errors()))
                ds.send_close_request(main)
                self.assertEqual(korvane.wait_exit(), 0, korvane.errors())

            exported = os.path.join(folder, "mask.png")
            ds.config(folder, "mask", "1", "--export", exported)
            with Image.open(exported) as image:
                mask = image.convert("L").point(lambda v: 255 if v > 127 else 0)
            self.assertEqual(mask.size, PICTURE)
            # The brush is the program's, kept for the next time.
            program = ds.config(folder, "show", "--program")
            self.assertIn("mask_brush = %d\n" % (4 << brush_steps), program)
            return ds.protocol_lines(folder), mask

    def paint_in_window(self, folder, window, area, brush_steps, docs_shot):
        x, y, width, height = ds.window_geometry(window)
        self.assertEqual((width, height), (PICTURE[0] + 20, PICTURE[1] + 80))
        origin = (x + width // 2 - PICTURE[0] // 2 - 1, y + PICTURE_TOP)
        # The focus starts on "select all": next come "unselect all" and the brushes, one stop
        # for all three, among which the arrow keys choose.
        ds.send_keys(window, "Tab", "space", "Tab", *["Right"] * brush_steps)
        paint(origin, area, 4 << brush_steps)

        if docs_shot:
            self.photograph(folder, (x, y, width, height), origin, area, docs_shot)
        # Colour, transparency, OK.
        ds.send_keys(window, "Tab", "Tab", "Tab", "space")

    def photograph(self, folder, geometry, origin, area, name):
        """Photographs the window once the paint shows: tested cells blend the picture with the
        near-black selection colour, a quarter picture."""
        x, y, width, height = geometry
        shot = os.path.join(folder, name)
        left, top, right, bottom = area
        inside = (origin[0] - x + left + 1, PICTURE_TOP + top + 1,
                  origin[0] - x + right - 1, PICTURE_TOP + bottom - 1)
        below = (inside[0], inside[3] + 20, inside[2], inside[3] + 60)

        def painted():
            image = Image.open(ds.screenshot(shot, crop=geometry)).convert("RGB")
            return mean_level(image, inside) < 0.5 * mean_level(image, below)

        self.assertTrue(ds.wait_until(painted, 20))
        keep = os.environ.get("KORVANE_SCREENSHOT_DIR")
        if keep:
            shutil.copy(shot, os.path.join(keep, name))


if __name__ == "__main__":
    unittest.main()
