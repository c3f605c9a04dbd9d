"""The desktop program on a real X server: its main window over three cameras, the way out by
the close box, a second start, and the fall-back to headless without a display."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_support as ds  # noqa: E402

from PIL import Image  # noqa: E402

WINDOW = (60, 60, 1180, 360)


def setUpModule():
    ds.ensure_display()


def detections(folder):
    """The detections the protocol files of the folder tell of."""
    return sum(line.startswith("Motion detected:") for line in ds.protocol_lines(folder))


class MainWindowTest(unittest.TestCase):
    def test_main_window_over_three_cameras_saves_both_files_on_close(self):
        with ds.Testcam() as camera, ds.temp_folder() as folder:
            ds.make_program_folder(folder, [
                ("Demo camera (preview)", camera.address("preview.jpg"), "preview"),
                ("Demo camera (detecting)", camera.address("detect.jpg"), "detect"),
                ("Unreachable camera", "http://127.0.0.1:9/none.jpg", "preview"),
            ], window=WINDOW)
            with ds.Korvane(folder) as korvane:
                window = ds.wait_for_window("Korvane")
                self.assertIsNotNone(window, korvane.errors())
                # The desktop runs the cameras: the detecting one sees the moving object.
                self.assertTrue(ds.wait_until(lambda: detections(folder) >= 2, 60),
                                korvane.errors())
                ds.wait_until(lambda: False, 2.5)  # one more status refresh for the picture
                x, y, width, height = ds.window_geometry(window)
                self.assertEqual((width, height), WINDOW[2:])

                shot = os.path.join(folder, "main-window.png")
                ds.screenshot(shot, crop=(x - 10, y - 10, width + 20, height + 20))
                picture = Image.open(shot).convert("RGB")
                colours = picture.getcolors(maxcolors=1 << 20)
                self.assertGreater(len(colours), 50)  # a drawn window, not an empty screen
                keep = os.environ.get("KORVANE_SCREENSHOT_DIR")
                if keep:
                    shutil.copy(shot, os.path.join(keep, "main-window.png"))

                # Esc and Enter leave the window where it is.
                ds.send_keys(window, "Escape", "Return")
                self.assertIsNone(korvane.wait_exit(1.0))
                self.assertEqual(ds.find_windows("Korvane"), [window])

                # A second start in the same folder ends at once and leaves the first alone.
                with ds.Korvane(folder, env=dict(os.environ)) as second:
                    self.assertEqual(second.wait_exit(), 1)
                self.assertIn("already running", second.errors())
                self.assertIsNone(korvane.process.poll())

                for name in ("korvan.cfg", "cameras.dat"):
                    os.remove(os.path.join(folder, name))
                ds.send_close_request(window)
                self.assertEqual(korvane.wait_exit(), 0, korvane.errors())
                self.assertEqual(ds.find_windows("Korvane"), [])

            self.assertEqual(os.path.getsize(os.path.join(folder, "korvan.cfg")), 248)
            with open(os.path.join(folder, "cameras.dat"), "rb") as f:
                saved = f.read()
            self.assertEqual(saved.count(b"\x06Camera"), 3)
            self.assertTrue(saved.endswith(b"\x04ende"))
            self.assertIn(b"Demo camera (detecting)", saved)

    def test_sigterm_runs_the_exit_sequence(self):
        with ds.temp_folder() as folder:
            with ds.Korvane(folder) as korvane:
                self.assertIsNotNone(ds.wait_for_window("Korvane"), korvane.errors())
                korvane.process.terminate()
                self.assertEqual(korvane.wait_exit(), 0)
            self.assertEqual(os.path.getsize(os.path.join(folder, "korvan.cfg")), 248)
            with open(os.path.join(folder, "cameras.dat"), "rb") as f:
                self.assertEqual(f.read(), b"\x04ende")

    def test_without_a_display_it_says_so_and_runs_headless(self):
        for display in (None, ":4711"):
            with ds.temp_folder() as folder:
                env = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
                if display:
                    env["DISPLAY"] = display
                env["XDG_RUNTIME_DIR"] = folder  # else Qt says it made one up
                with ds.Korvane(folder, env=env) as korvane:
                    headless = ds.wait_until(lambda: "running headless" in korvane.output(), 60)
                    self.assertTrue(headless, korvane.errors())
                    korvane.process.terminate()
                    self.assertEqual(korvane.wait_exit(), 0)
                    errors = korvane.errors().strip().splitlines()
                    self.assertEqual(len(errors), 1, errors)
                    self.assertIn("running headless", errors[0])


if __name__ == "__main__":
    unittest.main()
