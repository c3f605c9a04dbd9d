"""The Debian package of this build installed and purged for real with dpkg on this machine.

Meant for a throwaway machine run as root (CI): it changes /usr, /etc and /var/lib/korvane, and
purges the package at the end whatever happened. systemd need not be running: `systemctl
is-enabled` reads the unit files and their links. Skipped (exit 77) when not root, when korvane
is installed already (someone's own), or when dpkg can't install the package here (missing
dependencies).
"""
import fcntl
import os
import pathlib
import shutil
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from test_package import RECORDINGS, make_package, plant_files, run  # noqa: E402

FOLDER = pathlib.Path("/var/lib/korvane")
ENV = {**os.environ, "DEBIAN_FRONTEND": "noninteractive"}


def installed():
    shown = run(["dpkg-query", "-W", "-f", "${db:Status-Status}", "korvane"])
    return shown.returncode == 0 and shown.stdout not in ("", "not-installed")


def is_enabled():
    return run(["systemctl", "is-enabled", "korvane.service"]).stdout.strip()


def install(deb):
    done = run(["dpkg", "-i", str(deb)], env=ENV)
    if done.returncode != 0 and "dependency problems" in done.stderr:
        raise unittest.SkipTest("dpkg can't install the package here: " + done.stderr.strip())
    return done


class RealInstall(unittest.TestCase):
    deb = None

    def test_service_stays_as_the_user_left_it_and_purge_takes_the_outbox(self):
        done = install(self.deb)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        user = run(["getent", "passwd", "korvane"]).stdout.strip().split(":")
        self.assertEqual(user[5:], ["/var/lib/korvane", "/usr/sbin/nologin"])
        info = FOLDER.stat()
        self.assertEqual((info.st_mode & 0o777, info.st_uid), (0o750, int(user[2])))

        # Installed: stopped and disabled. An upgrade keeps what the user chose.
        self.assertEqual(is_enabled(), "disabled")
        self.assertEqual(install(self.deb).returncode, 0)
        self.assertEqual(is_enabled(), "disabled")
        enabled = run(["systemctl", "enable", "korvane.service"])
        self.assertEqual(enabled.returncode, 0, enabled.stderr)
        self.assertEqual(is_enabled(), "enabled")
        self.assertEqual(install(self.deb).returncode, 0)
        self.assertEqual(is_enabled(), "enabled")

        plant_files(FOLDER)
        purged = run(["dpkg", "--purge", "korvane"], env=ENV)
        self.assertEqual(purged.returncode, 0, purged.stdout + purged.stderr)
        self.assertFalse(installed())
        # No link of the enable made by the user is left behind.
        links = [p for p in pathlib.Path("/etc/systemd/system").rglob("korvane.service")]
        self.assertEqual(links, [])
        self.assertEqual(sorted(p.name for p in FOLDER.iterdir()), sorted(RECORDINGS))


def stop(signum, frame):
    # A stopped run still purges (the finally below).
    raise SystemExit(1)


def main():
    signal.signal(signal.SIGTERM, stop)
    if os.geteuid() != 0:
        print("SKIPPED: installing the package needs root")
        return 77
    for tool in ("dpkg", "dpkg-deb", "systemctl"):
        if not shutil.which(tool):
            print(f"SKIPPED: {tool} is not installed")
            return 77
    # Worktrees of one machine may run this at once: one install at a time.
    with open("/run/lock/korvane-package-install.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if installed():
            print("SKIPPED: korvane is installed on this machine; it is left alone")
            return 77
        folder_was_there = FOLDER.exists()
        scratch = pathlib.Path(tempfile.mkdtemp(prefix="korvane-install-"))
        try:
            RealInstall.deb = make_package(scratch)
            result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
            if result.skipped:
                print("SKIPPED:", result.skipped[0][1])
                return 77
            return 0 if result.wasSuccessful() else 1
        finally:
            if installed():
                run(["dpkg", "--purge", "korvane"], env=ENV)
            if not folder_was_there:
                shutil.rmtree(FOLDER, ignore_errors=True)
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
