"""The camera settings sheet on a real X server, driven with xdotool as a person would: a new
camera pointed at the demo camera by typing into the sheet, Enter in the address field that
keeps the sheet open, the Motion Detection page photographed, OK clicked, the camera previewing
its first picture, and the saved camera list holding what was typed."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

RUNNER = os.environ.get("KORVANE_SHEET_RUNNER_PATH", "korvane-sheet-runner")
TESTCAM = os.environ.get("KORVANE_TESTCAM_PATH", "korvane-testcam")


def wait_until(condition, timeout=30.0, step=0.1):
    end = time.monotonic() + timeout
    while True:
        result = condition()
        if result or time.monotonic() > end:
            return result
        time.sleep(step)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, timeout=30, capture_output=True,
                          text=True).stdout


def sheet_windows():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Camera Settings$"],
                           capture_output=True, text=True, timeout=30)
    return found.stdout.split()


def click(place):
    x, y, width, height = place
    xdotool("mousemove", "--sync", str(x + width // 2), str(y + height // 2))
    xdotool("click", "1")


def type_text(text):
    xdotool("type", "--delay", "20", text)


def key(*names):
    xdotool("key", "--clearmodifiers", *names)


class Runner:
    """The sheet runner in a program folder; its output lines are read as they come."""

    def __init__(self, folder):
        self.out_path = os.path.join(folder, "out.txt")
        self.out = open(self.out_path, "wb")
        self.process = subprocess.Popen([RUNNER, folder], stdout=self.out,
                                        stderr=subprocess.STDOUT)

    def lines(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def places(self):
        result = {}
        for line in self.lines():
            parts = line.split()
            if parts and parts[0] == "place":
                result[parts[1]] = tuple(int(v) for v in parts[2:6])
        return result

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=30)
        self.out.close()


class CameraSheetOnDisplayTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="korvane-sheet-")
        self.testcam = subprocess.Popen([TESTCAM, "--port", "0", "--exit-after", "240"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        self.port = int(self.testcam.stdout.readline().strip())

    def tearDown(self):
        self.testcam.terminate()
        self.testcam.wait(timeout=30)
        self.testcam.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_new_camera_typed_into_the_sheet_previews_and_is_saved(self):
        address = "http://127.0.0.1:%d/snap.jpg" % self.port
        runner = Runner(self.folder)
        try:
            self.assertTrue(wait_until(lambda: "shown" in runner.lines(), 60), runner.lines())
            window = sheet_windows()[0]
            xdotool("windowfocus", "--sync", window)
            places = runner.places()

            # The address field has the focus; Enter there must not close the sheet.
            key("ctrl+a")
            type_text(address)
            key("Return")
            time.sleep(1.0)
            self.assertIsNone(runner.process.poll(), runner.lines())
            self.assertTrue(sheet_windows())
            key("Tab", "space", "Tab", "ctrl+a")  # "activate preview", then the interval
            type_text("2")

            # The Motion Detection page, as the manual shows it.
            click(places["tab2"])
            time.sleep(1.0)
            shot = os.path.join(self.folder, "camera-settings.png")
            subprocess.run(["import", "-window", "root", shot], check=True, timeout=60)
            x, y, width, height = places["sheet"]
            subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                            "+repage", shot], check=True, timeout=60)
            colours = Image.open(shot).convert("RGB").getcolors(maxcolors=1 << 20)
            self.assertGreater(len(colours), 20)  # a drawn sheet, not an empty screen
            keep = os.environ.get("KORVANE_SCREENSHOT_DIR")
            if keep:
                shutil.copy(shot, os.path.join(keep, "camera-settings.png"))

            click(places["ok"])
            self.assertEqual(runner.process.wait(timeout=60), 0, runner.lines())
            self.assertIn("accepted state=preview picture=1", runner.lines())
        finally:
            runner.close()

        saved = subprocess.run([RUNNER, "--dump", self.folder], capture_output=True, text=True,
                               timeout=60, check=True).stdout.splitlines()
        self.assertIn("camera_url=" + address, saved)
        self.assertIn("preview_interval_s=2", saved)
        self.assertIn("preview_active=1", saved)

    def test_cancel_deletes_the_new_camera(self):
        runner = Runner(self.folder)
        try:
            self.assertTrue(wait_until(lambda: "shown" in runner.lines(), 60), runner.lines())
            xdotool("windowfocus", "--sync", sheet_windows()[0])
            type_text("http://127.0.0.1:9/none.jpg")
            click(runner.places()["cancel"])
            self.assertEqual(runner.process.wait(timeout=60), 0, runner.lines())
            self.assertIn("cancelled", runner.lines())
        finally:
            runner.close()
        saved = subprocess.run([RUNNER, "--dump", self.folder], capture_output=True, text=True,
                               timeout=60, check=True).stdout
        self.assertEqual(saved, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
