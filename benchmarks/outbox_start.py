#!/usr/bin/python3
"""What a large outbox left by the last run costs the next start of `korvane --headless`.

One camera (fleet.py's picture server and helper, every picture detecting) and a webhook that
refuses; the program folder's outbox/ holds --jobs small webhook jobs (as Korvane writes them,
each due at once) before the start. Measured for that start and, in the same run, for one with
an empty outbox: seconds from the start to the first detection line, peak resident memory
(VmHWM) over --seconds, the whole process's CPU, and the jobs left in outbox/ at the end (the
outbox keeps at most outbox_max_jobs, default 10,000, and trims the rest).

    benchmarks/outbox_start.py [--build build/default] [--jobs 300000] [--seconds 60]
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

import fleet


def refused_port():
    # A port nobody listens on: bound, never listened to, closed.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def plant_jobs(folder, count):
    outbox = os.path.join(folder, "outbox")
    os.makedirs(outbox, mode=0o700, exist_ok=True)
    now = int(time.time() * 1000)
    for number in range(1, count + 1):
        job = {"channel": "webhook",
               "description": {"event": "motion", "camera": 1, "camera_id": 1,
                               "camera_name": "cam1", "topic": "cam1", "time_ms": now,
                               "difference": 12.5, "picture": "", "event_id": number,
                               "more": 0, "more_since_ms": 0},
               "files": [], "attempts": 1, "created_ms": now, "next_ms": now, "sending": False}
        path = os.path.join(outbox, f"{number}.json")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump(job, f)


def first_detection_s(folder, started, process, limit):
    out = os.path.join(folder, "stdout.txt")
    while time.monotonic() - started < limit and process.poll() is None:
        with open(out, "rb") as f:
            if b"motion detected" in f.read():
                return time.monotonic() - started
        time.sleep(0.05)
    return float("nan")


def run(build, server, jobs, seconds):
    helper = os.path.join(build, "benchmarks", "bench_fleet_helper")
    korvane = os.path.join(build, "app", "korvane")
    with tempfile.TemporaryDirectory(prefix="korvane-outbox-") as folder:
        subprocess.run([helper, "cameras", folder, "1",
                        f"http://127.0.0.1:{server.server_address[1]}", "320", "240", "1", "1"],
                       check=True)
        subprocess.run([korvane, "config", "--folder", folder, "set", "--program",
                        f"webhook_url=http://127.0.0.1:{refused_port()}/hook"],
                       check=True, capture_output=True)
        plant_jobs(folder, jobs)
        with open(os.path.join(folder, "stdout.txt"), "w") as out:
            started = time.monotonic()
            process = subprocess.Popen([korvane, "--headless"], cwd=folder, stdout=out,
                                       stderr=subprocess.DEVNULL)
            try:
                first = first_detection_s(folder, started, process, seconds)
                peak_kb = 0
                while time.monotonic() - started < seconds and process.poll() is None:
                    peak_kb = max(peak_kb, fleet.status_field(process.pid, "VmHWM"))
                    time.sleep(0.5)
                cpu_s = fleet.process_cpu_ns(process.pid) / 1e9
            finally:
                fleet.stop(process)
        left = sum(1 for name in os.listdir(os.path.join(folder, "outbox"))
                   if name.endswith(".json"))
    return first, peak_kb / 1024, cpu_s, left


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(fleet.ROOT, "build", "default"))
    parser.add_argument("--jobs", type=int, default=300000)
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="korvane-outbox-pictures-") as pictures:
        subprocess.run([os.path.join(args.build, "benchmarks", "bench_fleet_helper"), "pictures",
                        "320", "240", pictures], check=True)
        bodies = []
        for name in ("a.jpg", "b.jpg"):
            with open(os.path.join(pictures, name), "rb") as f:
                bodies.append(f.read())
        server = fleet.PictureServer(bodies)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            print(f"load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
            for jobs in (args.jobs, 0):
                first, peak, cpu, left = run(args.build, server, jobs, args.seconds)
                print(f"outbox {jobs:>7} jobs: first detection {first:6.1f} s, peak {peak:6.1f} MB,"
                      f" CPU {cpu:6.1f} s in {args.seconds:.0f} s, jobs left {left}")
        finally:
            server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
