"""The real program driven only through its accessibility tree, as a screen reader or a desktop
test tool drives it: AT-SPI on a private session bus of this test. Camera > Add New Camera opens
the sheet; the demo camera's address goes in, preview on; the time dialog gets an all-day window;
the mask window selects all; OK; the row's check box is ticked by its Toggle action. The row then
says "detecting", and the saved camera has the time window, the mask and detection on."""

import atexit
import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_support as ds  # noqa: E402

def start_private_bus():
    """A D-Bus session bus of this test only; the accessibility bus is started on it on demand."""
    out = subprocess.run(["dbus-launch", "--sh-syntax"], capture_output=True, text=True,
                         check=True, timeout=60).stdout
    values = dict(re.findall(r"^(DBUS_SESSION_BUS_\w+)='?([^';\n]*)'?;", out, re.M))
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = values["DBUS_SESSION_BUS_ADDRESS"]
    pid = int(values["DBUS_SESSION_BUS_PID"])
    atexit.register(lambda: os.kill(pid, signal.SIGTERM))


def setUpModule():
    ds.ensure_display()
    start_private_bus()


def children(node):
    try:
        count = node.childCount
    except Exception:
        return []
    found = []
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            child = None
        if child is not None:
            found.append(child)
    return found


def find(node, wanted, depth=0):
    """The first node under `node` (itself included, depth first) for which wanted(node)."""
    try:
        if wanted(node):
            return node
    except Exception:
        return None
    if depth > 30:
        return None
    for child in children(node):
        hit = find(child, wanted, depth + 1)
        if hit is not None:
            return hit
    return None


def named(name, role=None):
    import pyatspi
    return lambda n: n.name == name and (role is None or n.getRole() == getattr(pyatspi, role))


def wait_find(root, wanted, what, timeout=60.0):
    hit = ds.wait_until(lambda: find(root, wanted), timeout, step=0.3)
    if hit is None:
        raise AssertionError("not in the tree: " + what)
    return hit


def act(node, *names):
    """Runs the node's action called one of `names` (AT-SPI names them in lower case)."""
    action = node.queryAction()
    offered = [action.getName(i).lower() for i in range(action.nActions)]
    for i, name in enumerate(offered):
        if name in names:
            try:
                action.doAction(i)
            except Exception:
                # A menu item that opens a modal window answers only once it closes; the call
                # times out on this side while the window is up, which is what is wanted.
                pass
            return
    raise AssertionError("%s offers %s, none of %s" % (node.name, offered, names))


def press(node):
    act(node, "press", "click")


def toggle(node):
    act(node, "toggle")


def set_text(node, text):
    node.queryEditableText().setTextContents(text)


class AccessibilityTreeTest(unittest.TestCase):
    def test_camera_added_timed_masked_and_started_through_the_tree(self):
        import pyatspi
        with ds.Testcam() as camera, ds.temp_folder() as folder:
            address = camera.address("snap.jpg")
            env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
            with ds.Korvane(folder, env=env) as korvane:
                desktop = pyatspi.Registry.getDesktop(0)
                app = ds.wait_until(lambda: find(desktop, lambda n: n.getRole() ==
                                                 pyatspi.ROLE_APPLICATION and find(
                                                     n, named("Korvane", "ROLE_FRAME"), 1)), 60)
                self.assertIsNotNone(app, "not in the tree: " + korvane.errors())
                main = find(app, named("Korvane", "ROLE_FRAME"))

                press(wait_find(main, named("Add New Camera ..."), "Camera > Add New Camera"))
                sheet = wait_find(app, named("Camera Settings", "ROLE_DIALOG"), "the sheet")
                set_text(wait_find(sheet, named("IP-Camera address", "ROLE_TEXT"), "address"),
                         address)
                preview = find(sheet, named("activate preview", "ROLE_CHECK_BOX"))
                toggle(preview)
                self.assertTrue(preview.getState().contains(pyatspi.STATE_CHECKED))
                press(find(sheet, named("Motion Detection", "ROLE_PAGE_TAB")))
                # Leaving the General page starts the preview; the video window names its
                # camera, its state and its last picture.
                wait_find(app, lambda n: n.name.startswith(address + " — preview, last picture "),
                          "a video window with a picture")

                press(wait_find(sheet, named("Set The Active Time Interval", "ROLE_PUSH_BUTTON"),
                                "time button"))
                times = wait_find(app, named("Time Interval", "ROLE_DIALOG"), "time dialog")
                toggle(find(times, named("only from", "ROLE_RADIO_BUTTON")))
                toggle(find(times, named("24H format", "ROLE_RADIO_BUTTON")))
                for field, value in (("window 1 start hour", "00"), ("window 1 start minute", "00"),
                                     ("window 1 end hour", "23"), ("window 1 end minute", "59")):
                    edit = find(times, named(field, "ROLE_TEXT"))
                    self.assertTrue(edit.getState().contains(pyatspi.STATE_ENABLED), field)
                    set_text(edit, value)
                press(find(times, named("OK", "ROLE_PUSH_BUTTON")))
                self.assertTrue(ds.wait_until(
                    lambda: find(app, named("Time Interval", "ROLE_DIALOG")) is None, 30))

                press(find(sheet, named("Select The Areas For Testing", "ROLE_PUSH_BUTTON")))
                mask = wait_find(app, named("Select The Areas", "ROLE_DIALOG"), "mask window")
                press(find(mask, named("select all", "ROLE_PUSH_BUTTON")))
                press(find(mask, named("OK", "ROLE_PUSH_BUTTON")))
                self.assertTrue(ds.wait_until(
                    lambda: find(app, named("Select The Areas", "ROLE_DIALOG")) is None, 30))

                press(find(sheet, named("OK", "ROLE_PUSH_BUTTON")))
                # The sheet is kept for the next run: it stays in the tree, hidden.
                self.assertTrue(ds.wait_until(
                    lambda: not sheet.getState().contains(pyatspi.STATE_SHOWING), 30))

                table = find(main, lambda n: n.getRole() == pyatspi.ROLE_TABLE)
                cells = table.queryTable()
                self.assertTrue(ds.wait_until(lambda: cells.nRows == 1, 30))
                check = cells.getAccessibleAt(0, 0)
                self.assertFalse(check.getState().contains(pyatspi.STATE_CHECKED))
                toggle(check)
                state = ds.wait_until(
                    lambda: cells.getAccessibleAt(0, 1).name == "detecting", 30)
                self.assertTrue(state, cells.getAccessibleAt(0, 1).name)
                self.assertTrue(cells.getAccessibleAt(0, 0).getState().contains(
                    pyatspi.STATE_CHECKED))

                ds.send_close_request(ds.wait_for_window("Korvane"))
                self.assertEqual(korvane.wait_exit(), 0, korvane.errors())

            fields = ds.camera_fields(folder)
            self.assertEqual(fields.get("camera_url"), '"%s"' % address)
            self.assertEqual(fields.get("time_always"), "0")
            self.assertEqual(fields.get("time_12h"), "0")
            self.assertEqual(fields.get("window1_to_hour"), "23")
            self.assertEqual(fields.get("window1_to_minute"), "59")
            self.assertEqual(fields.get("detection_active"), "1")
            listed = ds.config(folder, "list")
            self.assertIn("detect", listed)
            self.assertIn("mask", listed.lower())


if __name__ == "__main__":
    unittest.main()
