#!/usr/bin/python3
"""Soak of the event log: N cameras (default 50) detecting every second for a while (default
10 minutes) under `korvane --headless`, its events.db read alongside.

The pictures of fleet.py's server alternate between two scenes, so every test detects. Every
5 s the script counts the detections the runner has printed and the detection rows events.db
holds (read-only, as `korvane events` reads): the difference is what still waits in the
writer's queue (plus what a 5 s read misses). It reports the largest such backlog, the rows
per second, and the bytes events.db (with its WAL) takes per 10,000 events at the end.

    benchmarks/events_soak.py [--build build/default] [--cameras 50] [--minutes 10]
"""

import argparse
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet  # noqa: E402


def detection_rows(path):
    try:
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5) as db:
            return db.execute("SELECT count(*) FROM events WHERE kind = 'detection'").fetchone()[0]
    except sqlite3.Error:
        return 0


def printed_detections(path):
    with open(path, "rb") as out:
        return sum(1 for line in out if b"Motion detected" in line or b"motion detected" in line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(fleet.ROOT, "build", "default"))
    parser.add_argument("--cameras", type=int, default=50)
    parser.add_argument("--minutes", type=float, default=10.0)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    helper = os.path.join(build, "benchmarks", "bench_fleet_helper")
    korvane = os.path.join(build, "app", "korvane")
    with tempfile.TemporaryDirectory(prefix="korvane-soak-") as folder:
        subprocess.run([helper, "pictures", "640", "480", folder], check=True)
        bodies = [open(os.path.join(folder, name), "rb").read() for name in ("a.jpg", "b.jpg")]
        server = fleet.PictureServer(bodies)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        program = os.path.join(folder, "program")
        os.mkdir(program)
        subprocess.run([helper, "cameras", program, str(args.cameras),
                        f"http://127.0.0.1:{server.server_address[1]}", "640", "480", "1"],
                       check=True)
        out_path = os.path.join(program, "stdout.txt")
        db_path = os.path.join(program, "events.db")
        backlog_max, samples = 0, []
        with open(out_path, "w") as out:
            process = subprocess.Popen([korvane, "--headless"], cwd=program, stdout=out,
                                       stderr=subprocess.DEVNULL)
            try:
                start = time.monotonic()
                while time.monotonic() - start < args.minutes * 60:
                    time.sleep(5)
                    # Rows first: a detection printed after the count is no backlog.
                    rows = detection_rows(db_path)
                    printed = printed_detections(out_path)
                    backlog_max = max(backlog_max, printed - rows)
                    samples.append((time.monotonic() - start, printed, rows))
                peak_kb = fleet.status_field(process.pid, "VmHWM")
            finally:
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=60)
                server.shutdown()
        rows = detection_rows(db_path)
        printed = printed_detections(out_path)
        with sqlite3.connect(f"file:{db_path}?mode=ro", uri=True) as db:
            events = db.execute("SELECT count(*) FROM events").fetchone()[0]
        size = sum(os.path.getsize(db_path + suffix) for suffix in ("", "-wal")
                   if os.path.exists(db_path + suffix))
        seconds = samples[-1][0] if samples else 1
        print(f"{args.cameras} cameras for {seconds / 60:.1f} min, load average "
              f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        print(f"detections printed {printed}, detection rows {rows} (lost {printed - rows}), "
              f"{rows / seconds:.1f} a second; all rows {events}")
        print(f"largest backlog seen {backlog_max} rows; events.db {size / 1e6:.1f} MB, "
              f"{size / max(events, 1) * 10000 / 1e6:.1f} MB per 10,000 events; "
              f"peak resident {peak_kb / 1024:.0f} MB")


if __name__ == "__main__":
    main()
