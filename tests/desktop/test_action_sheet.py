"""The "Action At Detection" sheet in the real program on an X server, from adding the demo
camera to the files its actions write. Camera > Add New Camera: the address, preview on; on the
Motion Detection page a test every second and 2 % of the area; the mask window's "select all"
and OK; in the action sheet protocol and picture capture switched on, numbered pictures, a line
per test, two receivers on the photographed Send Email page; both sheets closed with OK and
detection started from the Camera menu. The protocol file then tells of the tests and
detections, and the pictures are JPEG pictures of the demo camera as PIL reads them."""

import glob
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
RECEIVERS = ["alarm@example.net", "night-guard@example.net"]
DETECTED = re.compile(r"^Motion detected: +(\d+)  \[.+\] Picture difference: (-?\d+\.\d) %$")
TESTED = re.compile(r"^Motion tested: +(\d+)  \[.+\] Picture difference: (-?\d+\.\d) %$")


def setUpModule():
    ds.ensure_display()


def detections(folder):
    return [line for line in ds.protocol_lines(folder) if DETECTED.match(line)]


def pictures(folder):
    return sorted(glob.glob(os.path.join(folder, "*.jpg")))


def disc_centre(picture):
    """Where the demo camera's yellow disc is, and how many of its pixels show."""
    spots = [(i % picture.width, i // picture.width) for i, (r, g, b) in
             enumerate(picture.getdata()) if r > 200 and 150 < g < 240 and b < 80]
    if not spots:
        return None, 0
    return (sum(x for x, _ in spots) // len(spots), sum(y for _, y in spots) // len(spots)), \
        len(spots)


class ActionSheetTest(unittest.TestCase):
    def test_actions_chosen_in_the_sheet_run_at_detection(self):
        with ds.Testcam() as camera, ds.temp_folder() as folder:
            ds.make_program_folder(folder, [], window=WINDOW)
            with ds.Korvane(folder) as korvane:
                main = ds.wait_for_window("Korvane")
                self.assertIsNotNone(main, korvane.errors())
                self.add_camera_with_actions(folder, korvane, main, camera.address("snap.jpg"))
                # Camera > Start Motion Detection For All Cameras
                ds.send_keys(main, "alt+c", *["Down"] * 5, "Return")
                self.assertTrue(ds.wait_until(
                    lambda: len(detections(folder)) >= 3 and len(pictures(folder)) >= 3, 90),
                    (ds.protocol_lines(folder), os.listdir(folder), korvane.errors()))
                ds.send_close_request(main)
                self.assertEqual(korvane.wait_exit(), 0, korvane.errors())
            self.check_files(folder)

    def add_camera_with_actions(self, folder, korvane, main, address):
        ds.send_keys(main, "alt+c", "Return")  # Camera > Add New Camera ...
        sheet = ds.wait_for_window("Camera Settings")
        self.assertIsNotNone(sheet, korvane.errors())
        # General: the address field has the focus; preview on, every second.
        ds.send_keys(sheet, "ctrl+a")
        ds.type_text(address)
        ds.send_keys(sheet, "Tab", "space", "Tab", "ctrl+a")
        ds.type_text("1")
        # Motion Detection: leaving General starts the preview. Its first control is the
        # "test interval" radio; the test interval and the share of the area follow.
        ds.send_keys(sheet, "ctrl+Tab", "ctrl+Tab", "Tab", "ctrl+a")
        ds.type_text("1")
        ds.send_keys(sheet, *["Tab"] * 11, "ctrl+a")
        ds.type_text("2")

        # The mask window needs a picture: the video window shows the first one.
        video = ds.wait_for_window(address, 60)
        self.assertIsNotNone(video, korvane.errors())
        self.assertTrue(ds.wait_until(lambda: ds.window_geometry(video)[2:] == (640, 498), 60))
        ds.send_keys(sheet, "Tab", "Tab", "space")  # Select The Areas For Testing
        mask = ds.wait_for_window("Select The Areas", 30)
        self.assertIsNotNone(mask, korvane.errors())
        # The focus starts on "select all"; OK is five steps on.
        ds.send_keys(mask, "space", *["Tab"] * 5, "space")
        self.assertTrue(ds.wait_until(lambda: not ds.find_windows("Select The Areas"), 30))

        # The mask button is off while its window is open, so the focus went on to the
        # action button.
        ds.send_keys(sheet, "space")
        actions = ds.wait_for_window("Action At Detection", 30)
        self.assertIsNotNone(actions, korvane.errors())
        self.choose_actions(folder, actions)
        ds.click_ok(actions)
        self.assertTrue(ds.wait_until(lambda: not ds.find_windows("Action At Detection"), 30))
        ds.click_ok(sheet)
        self.assertTrue(ds.wait_until(lambda: not ds.find_windows("Camera Settings"), 30))

    def choose_actions(self, folder, actions):
        # Activate Action opens with its first box in focus: "activate email sending".
        ds.send_keys(actions, "Tab", "Tab", "Tab", "space",  # activate protocol generation
                     "Tab", "Tab", "space")  # activate picture capture
        # Picture Capture, from "select directory": add a number to the filename.
        ds.send_keys(actions, "ctrl+Tab", *["Tab"] * 5, "space")
        # Execute Program, then Protocol, from "Select Protocolfile": protocol each test.
        ds.send_keys(actions, "ctrl+Tab", "ctrl+Tab", *["Tab"] * 3, "space")
        # Send Email: two receivers, added through the add button, a server and a sender.
        ds.send_keys(actions, "ctrl+Tab")
        for receiver in RECEIVERS:
            ds.type_text(receiver)
            ds.send_keys(actions, "Tab", "space", "shift+Tab")
        ds.send_keys(actions, *["Tab"] * 4)
        ds.type_text("mail.example.net")
        ds.send_keys(actions, "Tab")
        ds.type_text("korvane@example.net")

        subprocess.run(["xdotool", "windowraise", str(actions)], check=True, timeout=30)
        shot = ds.screenshot(os.path.join(folder, "action-sheet.png"),
                             crop=ds.window_geometry(actions))
        colours = Image.open(shot).convert("RGB").getcolors(maxcolors=1 << 20)
        self.assertGreater(len(colours), 20)  # a drawn sheet, not an empty screen
        keep = os.environ.get("KORVANE_SCREENSHOT_DIR")
        if keep:
            shutil.copy(shot, os.path.join(keep, "action-sheet.png"))

    def check_files(self, folder):
        fields = ds.camera_fields(folder)
        for name, value in [("action_protocol", "1"), ("action_picture", "1"),
                            ("action_email", "0"), ("picture_add_number", "1"),
                            ("protocol_each_test", "1"), ("protocol_each_detection", "1"),
                            ("detection_interval_s", "1"), ("difference_threshold", "2"),
                            ("smtp_host", '"mail.example.net"')]:
            self.assertEqual(fields.get(name), value, name)
        with open(os.path.join(folder, fields["email_address_file"].strip('"')), "rb") as f:
            listed = f.read()
        for receiver in RECEIVERS:
            self.assertIn(receiver.encode(), listed)

        # "select all" tested every cell of the picture.
        exported = os.path.join(folder, "mask.png")
        ds.config(folder, "mask", "1", "--export", exported)
        with Image.open(exported) as mask:
            self.assertEqual(mask.size, (640, 480))
            self.assertEqual(mask.convert("L").getextrema(), (255, 255))

        lines = ds.protocol_lines(folder)
        self.assertTrue(any(line.startswith("Motion Detection start:") for line in lines), lines)
        found = [DETECTED.match(line) for line in lines if DETECTED.match(line)]
        self.assertEqual([int(m.group(1)) for m in found], list(range(1, len(found) + 1)), lines)
        for m in found:
            self.assertGreaterEqual(float(m.group(2)), 2.0, lines)
        self.assertTrue(any(TESTED.match(line) for line in lines), lines)

        # The saved pictures are whole pictures of the demo camera, its disc in more than one
        # place.
        places = set()
        for name in pictures(folder):
            with Image.open(name) as picture:
                self.assertEqual(picture.format, "JPEG", name)
                self.assertEqual(picture.size, (640, 480), name)
                centre, size = disc_centre(picture.convert("RGB"))
                self.assertGreater(size, 5000, name)
                places.add(centre)
        self.assertGreaterEqual(len(places), 2, places)


if __name__ == "__main__":
    unittest.main()
