"""The Debian package made from this build, judged after unpacking it with dpkg-deb -x.

Builds the package with cpack from the build folder (no new compile), then checks its files and
control fields, runs the unpacked programs (the menu's command headless with the demo camera,
the demo camera alone), runs the maintainer scripts against a scratch root, and hands the
desktop file, AppStream data, unit and package to desktop-file-validate, appstreamcli,
systemd-analyze and lintian. A missing tool skips its check with one line; without dpkg-deb the
whole test is skipped (exit 77).
"""
import gzip
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

BUILD = pathlib.Path(os.environ["KORVANE_BUILD_DIR"])
CPACK = os.environ.get("KORVANE_CPACK", "cpack")
GUARD_S = 120  # only a safety net against a hang; nothing here is timed

EXPECTED_FILES = {
    "usr/bin/korvane",
    "usr/bin/korvane-testcam",
    "usr/lib/systemd/system/korvane.service",
    "usr/lib/sysusers.d/korvane.conf",
    "usr/lib/tmpfiles.d/korvane.conf",
    "usr/share/applications/korvane.desktop",
    "usr/share/icons/hicolor/scalable/apps/korvane.svg",
    "usr/share/icons/hicolor/256x256/apps/korvane.png",
    "usr/share/metainfo/org.korvane.Korvane.metainfo.xml",
    "usr/share/doc/korvane/copyright",
    "usr/share/doc/korvane/changelog.gz",
    "usr/share/doc/korvane/manual.html",
    "usr/share/doc/korvane/main-window.png",
    "usr/share/doc/korvane/false-alarms.png",
    "usr/share/doc/korvane/camera-lost.png",
    "usr/share/doc-base/korvane-manual",
    "usr/share/man/man1/korvane.1.gz",
    "usr/share/man/man1/korvane-testcam.1.gz",
}

# What purge deletes in the service's folder, and nothing else: the settings, and the outbox,
# whose held jobs carry server logons. Pictures, protocols and the event log stay.
SETTINGS = ["korvan.cfg", "cameras.dat", "korvane.json", "korvane.lock", "mask_id1_10-00-00.bin",
            "cameras.dat.tmp412-0", "outbox"]
RECORDINGS = ["door_0.jpg", "protocol_1.txt", "events.db"]


def plant_files(folder):
    """Fills the service's folder with SETTINGS and RECORDINGS, the outbox holding a job."""
    for name in SETTINGS + RECORDINGS:
        if name == "outbox":
            (folder / name / "mail").mkdir(parents=True)
            (folder / name / "mail" / "1.job").write_text("smtp_password=secret")
        else:
            (folder / name).write_text(name)


def skip_without(tool):
    path = shutil.which(tool)
    if not path:
        print(f"SKIPPED: {tool} is not installed (scripts/install-deps installs it)")
    return unittest.skipUnless(path, f"{tool} is not installed")


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def make_package(scratch):
    """Builds the package of this build into scratch/out with cpack; its path."""
    made = run([CPACK, "-G", "DEB", "-B", str(scratch / "out"), "--config",
                str(BUILD / "CPackConfig.cmake")])
    if made.returncode != 0:
        raise AssertionError(f"cpack failed:\n{made.stdout}\n{made.stderr}")
    debs = list((scratch / "out").glob("korvane_*.deb"))
    assert len(debs) == 1, debs
    return debs[0]


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="korvane-package-"))
        cls.deb = make_package(cls.scratch)
        cls.root = cls.scratch / "root"
        subprocess.run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)], check=True)
        cls.control = cls.scratch / "control"
        subprocess.run(["dpkg-deb", "-e", str(cls.deb), str(cls.control)], check=True)
        cls.korvane = cls.root / "usr/bin/korvane"
        cls.testcam = cls.root / "usr/bin/korvane-testcam"
        print(f"package: {cls.deb.name}, {cls.deb.stat().st_size} bytes")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", str(self.deb), name]).stdout.strip()

    def text(self, relative):
        path = self.root / relative
        if path.suffix == ".gz":
            return gzip.decompress(path.read_bytes()).decode()
        return path.read_text()

    def test_files_and_their_modes(self):
        found = {str(p.relative_to(self.root)) for p in self.root.rglob("*") if not p.is_dir()}
        self.assertEqual(found, EXPECTED_FILES)
        for p in self.root.rglob("*"):
            mode = p.stat().st_mode & 0o7777
            executable = p.is_dir() or p.parent.name == "bin"
            self.assertEqual(mode, 0o755 if executable else 0o644, p)

    def test_manual_pictures_are_installed_beside_it(self):
        folder = self.root / "usr/share/doc/korvane"
        pictures = re.findall(r'<img src="([^"]+)"', (folder / "manual.html").read_text())
        self.assertIn("main-window.png", pictures)
        for name in pictures:
            self.assertTrue((folder / name).is_file(), name)

    def test_version_is_the_same_everywhere(self):
        version = self.field("Version")
        self.assertEqual(run([str(self.korvane), "--version"]).stdout, f"korvane {version}\n")
        changelog = self.text("usr/share/doc/korvane/changelog.gz")
        self.assertTrue(changelog.startswith(f"korvane ({version}) "), changelog.splitlines()[0])
        metainfo = self.text("usr/share/metainfo/org.korvane.Korvane.metainfo.xml")
        self.assertIn(f'<release version="{version}"', metainfo)
        for page in ("korvane.1.gz", "korvane-testcam.1.gz"):
            self.assertIn(f'"Korvane {version}"', self.text(f"usr/share/man/man1/{page}"))

    def test_dependencies_come_from_the_binaries_and_the_plugins(self):
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        # Linked (found by dpkg-shlibdeps) and loaded by name (listed by hand).
        for package in ("libc6", "libqt6widgets6", "libcurl4", "libjpeg62-turbo", "libasound2",
                        "qt6-qpa-plugins", "libqt6svg6"):
            self.assertIn(package, depends)

    def test_installed_paths_name_the_package_prefix(self):
        unit = self.text("usr/lib/systemd/system/korvane.service")
        self.assertIn("\nExecStart=/usr/bin/korvane --headless\n", unit)
        self.assertIn("/usr/share/doc/korvane/manual.html", self.text("usr/share/doc-base/korvane-manual"))
        for name in ("usr/lib/systemd/system/korvane.service", "usr/share/man/man1/korvane.1.gz",
                     "usr/share/metainfo/org.korvane.Korvane.metainfo.xml"):
            self.assertEqual(re.findall(r"@[A-Z_]+@", self.text(name)), [], name)

    def test_manual_pages_name_every_option_and_verb(self):
        usage = run([str(self.korvane), "--help"])
        self.assertEqual(usage.returncode, 0)
        # Each command (config, events) has a section; its verbs and options are described.
        commands = re.findall(r"^ +korvane ([a-z]+) ", usage.stdout, re.M)
        self.assertIn("config", commands)
        helps = {c: run([str(self.korvane), c, "--help"]).stdout for c in commands}
        verbs = [verb for text in helps.values()
                 for verb in re.findall(r"^  ([a-z]+) ", text.split("Fields")[0], re.M)]
        self.assertIn("mask", verbs)
        testcam = run([str(self.testcam), "--help"]).stdout
        pages = {
            "korvane.1.gz": set(re.findall(r"--[a-z-]+", usage.stdout + "".join(helps.values()))),
            "korvane-testcam.1.gz": set(re.findall(r"--[a-z-]+", testcam)),
        }
        for page, options in pages.items():
            source = self.text(f"usr/share/man/man1/{page}").replace("\\-", "-")
            for option in options:
                found = re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", source)
                self.assertTrue(found, f"{page} does not name {option}")
        source = self.text("usr/share/man/man1/korvane.1.gz")
        for command in commands:
            self.assertTrue(f"\n.SH {command.upper()} COMMAND\n" in source, command)
        for verb in verbs:
            found = re.search(rf"\n\.TP\n\.B[IR]? \"?{verb}\b", source)
            self.assertTrue(found, f"korvane.1 does not describe the verb {verb}")

    def test_manual_page_says_what_the_program_does(self):
        source = self.text("usr/share/man/man1/korvane.1.gz").replace("\\-", "-")
        folder = self.scratch / "said"
        folder.mkdir()
        # Every kind `korvane events --kind` takes (its help names them among other words) is
        # on the page, in the --kind entry.
        usage = run([str(self.korvane), "events", "--help"], cwd=folder).stdout
        help_entry = usage.split("\n  --kind KIND")[1].split("\n  --json")[0]
        words = set(re.findall(r"[a-z_]+", help_entry))
        kinds = {w for w in words
                 if run([str(self.korvane), "events", "--kind", w], cwd=folder).returncode != 2}
        self.assertIn("mail_picture", kinds)
        entry = source.split(".BI --kind")[1].split(".TP")[0]
        for kind in kinds:
            self.assertRegex(entry, rf"(?<![\w]){kind}(?![\w])", f"--kind {kind} is not on the page")
        # A second start in the same folder ends with the status the page names.
        said = re.search(r"a second start in the same folder.*?with status (\d+)", source, re.S)
        self.assertTrue(said)
        first = subprocess.Popen([str(self.korvane), "--headless"], cwd=folder,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            for line in first.stdout:
                if "running headless" in line:
                    break
            second = run([str(self.korvane), "--headless"], cwd=folder, timeout=GUARD_S)
            self.assertEqual(second.returncode, int(said.group(1)), second.stderr)
        finally:
            first.send_signal(signal.SIGTERM)
            first.communicate(timeout=GUARD_S)

    @skip_without("man")
    def test_manual_pages_render_without_warnings(self):
        for page in ("korvane.1.gz", "korvane-testcam.1.gz"):
            shown = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                         str(self.root / "usr/share/man/man1" / page)],
                        env={**os.environ, "LC_ALL": "C.UTF-8", "MANWIDTH": "80"})
            self.assertEqual(shown.stderr, "", page)

    def run_until_detections(self, argv, count, **kwargs):
        """Runs korvane until it logs `count` detections, then stops it as the service is
        stopped (SIGTERM). Returns standard output, standard error and the exit status."""
        program = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, **kwargs)
        guard = threading.Timer(GUARD_S, program.kill)
        guard.start()
        try:
            lines = []
            for line in program.stdout:
                lines.append(line)
                if sum("motion detected" in line for line in lines) == count:
                    break
            program.send_signal(signal.SIGTERM)
            out, err = program.communicate()
        finally:
            guard.cancel()
        return "".join(lines) + out, err, program.returncode

    def test_headless_run_against_the_demo_camera(self):
        from PIL import Image

        camera = subprocess.Popen([str(self.testcam), "--port", "0"], stdout=subprocess.PIPE,
                                  text=True)
        try:
            url = f"http://127.0.0.1:{int(camera.stdout.readline())}/snap.jpg"
            folder = self.scratch / "headless"
            folder.mkdir()
            for args in (["add", url, "camera_name=Door", "use_camera_name=1",
                          "preview_interval_s=1", "detection_interval_s=1",
                          "difference_threshold=2"],
                         ["set", "1", "detection_active=1", "action_picture=1",
                          "picture_name_mode=1", "picture_user_text=door",
                          "picture_add_number=1"],
                         ["mask", "1", "--all"]):
                done = run([str(self.korvane), "config", "--folder", str(folder), *args])
                self.assertEqual(done.returncode, 0, done.stderr)
            out, err, status = self.run_until_detections(
                [str(self.korvane), "--headless"], 2, cwd=folder)
        finally:
            camera.send_signal(signal.SIGTERM)
            self.assertEqual(camera.wait(GUARD_S), 0)
            camera.stdout.close()
        self.assertEqual((status, err), (0, ""), out)
        self.assertIn('camera 1 "Door": motion detected', out)
        self.assertIn("korvane: settings saved, stopped", out)
        with Image.open(folder / "door_0.jpg") as picture:
            self.assertEqual((picture.format, picture.size), ("JPEG", (640, 480)))

    def menu_commands(self):
        """The argument lists GLib makes of the desktop file, as a desktop menu does."""
        import gi

        gi.require_version("GLib", "2.0")
        from gi.repository import GLib

        entry = GLib.KeyFile()
        entry.load_from_file(str(self.root / "usr/share/applications/korvane.desktop"),
                             GLib.KeyFileFlags.NONE)
        return [GLib.shell_parse_argv(entry.get_string(group, "Exec"))[1]
                for group in ("Desktop Entry", "Desktop Action demo")]

    def test_menu_command_runs_the_demo_headless_in_its_own_folder(self):
        main, demo = self.menu_commands()
        self.assertEqual(main[:2], ["sh", "-c"])
        self.assertEqual(demo[:2], ["sh", "-c"])
        home = self.scratch / "home"
        home.mkdir()
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")}
        env.update(HOME=str(home), PATH=f"{self.root}/usr/bin:/usr/bin:/bin")
        out, err, status = self.run_until_detections(demo, 1, cwd="/", env=env)
        self.assertEqual(status, 0, out + err)
        self.assertIn("motion detected", out)
        self.assertIn("korvane: settings saved, stopped", out)
        # A start without a display says that in one line; Qt adds nothing (XDG_RUNTIME_DIR).
        self.assertEqual(err.splitlines(), [
            "korvane: no display (DISPLAY and WAYLAND_DISPLAY are unset); running headless"])
        folder = home / "Korvane"
        self.assertEqual(folder.stat().st_mode & 0o777, 0o700)  # the settings hold passwords
        for name in ("korvan.cfg", "cameras.dat", "demo_0.jpg"):
            self.assertTrue((folder / name).is_file(), name)
        self.assertEqual([p.name for p in home.iterdir()], ["Korvane"])

    @unittest.skipUnless(os.geteuid() == 0, "the scripts make a user owning files: needs root")
    @skip_without("systemd-sysusers")
    def test_install_makes_user_and_folder_remove_keeps_them_purge_keeps_recordings(self):
        # dpkg --root runs the scripts with DPKG_ROOT; the unpacked package is that root here.
        root = self.scratch / "scripts-root"
        shutil.copytree(self.root, root, symlinks=True)
        (root / "etc").mkdir()
        env = {**os.environ, "DPKG_ROOT": str(root)}

        def script(name, *args):
            done = run(["sh", str(self.control / name), *args], env=env)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done.stderr

        script("postinst", "configure", "")
        user = [line.split(":") for line in (root / "etc/passwd").read_text().splitlines()
                if line.startswith("korvane:")]
        self.assertEqual(len(user), 1)
        self.assertEqual(user[0][5:], ["/var/lib/korvane", "/usr/sbin/nologin"])
        folder = root / "var/lib/korvane"
        info = folder.stat()
        self.assertEqual((info.st_mode & 0o777, info.st_uid), (0o750, int(user[0][2])))

        plant_files(folder)
        script("prerm", "remove")
        script("postrm", "remove")
        self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted(SETTINGS + RECORDINGS))

        said = script("postrm", "purge")
        self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted(RECORDINGS))
        self.assertIn("is kept", said)
        for name in RECORDINGS:
            (folder / name).unlink()
        (folder / "korvan.cfg").write_text("")
        script("postrm", "purge")
        self.assertFalse(folder.exists())
        self.assertTrue((root / "var/lib").is_dir())

    @skip_without("desktop-file-validate")
    def test_desktop_file_validates(self):
        checked = run(["desktop-file-validate",
                       str(self.root / "usr/share/applications/korvane.desktop")])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        print(checked.stdout, end="")

    @skip_without("appstreamcli")
    def test_metainfo_validates(self):
        checked = run(["appstreamcli", "validate", "--no-net", "--no-color",
                       str(self.root / "usr/share/metainfo/org.korvane.Korvane.metainfo.xml")])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    @skip_without("systemd-analyze")
    def test_unit_verifies_and_stays_hardened(self):
        # Verified as installed, only with the program where it was unpacked.
        unit = self.scratch / "unit" / "korvane.service"
        unit.parent.mkdir()
        unit.write_text(self.text("usr/lib/systemd/system/korvane.service").replace(
            "ExecStart=/usr/bin/korvane", f"ExecStart={self.korvane}"))
        env = {**os.environ, "MANPATH": str(self.root / "usr/share/man")}
        checked = run(["systemd-analyze", "verify", str(unit)], env=env)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotIn("korvane.service", checked.stderr)
        security = run(["systemd-analyze", "security", "--offline=yes", "--no-pager", str(unit)])
        exposure = re.search(r"Overall exposure level for korvane.service: ([0-9.]+)",
                             security.stdout)
        self.assertIsNotNone(exposure, security.stdout + security.stderr)
        print(f"systemd-analyze security: {exposure.group(1)}")
        self.assertLessEqual(float(exposure.group(1)), 2.0, security.stdout)

    @skip_without("lintian")
    def test_lintian_finds_no_error(self):
        checked = run(["lintian", "--pedantic", "--display-info", str(self.deb)])
        tags = [line for line in checked.stdout.splitlines() if re.match(r"[EWIPX]: ", line)]
        print("lintian:", *tags, sep="\n  ")
        self.assertEqual([t for t in tags if t.startswith("E: ")], [])
        self.assertEqual(checked.returncode, 0, checked.stderr)


if __name__ == "__main__":
    if not shutil.which("dpkg-deb"):
        print("SKIPPED: dpkg-deb is not installed; the Debian package is not checked")
        sys.exit(77)
    unittest.main(verbosity=2)
