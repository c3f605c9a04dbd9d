#!/usr/bin/python3
"""Soak of the event log: N cameras (default 50) detecting every second for a while (default
10 minutes) under `korvane --headless`, its events.db read alongside.

The pictures of fleet.py's server alternate between two scenes, so every test detects. Every
5 s the script counts the detections the runner has printed and the detection rows events.db
holds (read-only, as `korvane events` reads): the difference is what still waits in the
writer's queue (plus what a 5 s read misses). It reports the largest such backlog, the rows
per second, and the bytes events.db (with its WAL) takes per 10,000 events at the end.

With --mqtt a mosquitto broker on 127.0.0.1 takes the notifications too (every detection an
event on korvane/<camera>/event, counted by mosquitto_sub), and the resident memory is sampled
each minute: it must hold steady.

    benchmarks/events_soak.py [--build build/default] [--cameras 50] [--minutes 10] [--mqtt]
"""

import argparse
import os
import signal
import socket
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


def start_broker(folder, port=None):
    """mosquitto on a free port of 127.0.0.1 (or on port again), and mosquitto_sub counting
    the events into mqtt_events.txt (appended, so a broker started again adds to it)."""
    if port is None:
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
    conf = os.path.join(folder, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write("listener %d 127.0.0.1\npersistence false\nlog_dest none\nallow_anonymous true\n"
                % port)
        if os.geteuid() == 0:
            f.write("user root\n")
    broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf], stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.1)
    events = open(os.path.join(folder, "mqtt_events.txt"), "a")
    sub = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t",
                            "korvane/+/event"], stdout=events)
    return port, broker, sub, events.name


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(fleet.ROOT, "build", "default"))
    parser.add_argument("--cameras", type=int, default=50)
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--mqtt", action="store_true")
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
        # The helper's cameras detect only large changes; these must detect every picture.
        for number in range(1, args.cameras + 1):
            subprocess.run([korvane, "config", "set", str(number), "difference_threshold=1"],
                           cwd=program, check=True, stdout=subprocess.DEVNULL)
        mqtt = None
        if args.mqtt:
            mqtt = start_broker(folder)
            subprocess.run([korvane, "config", "set", "--program",
                            f"mqtt_url=mqtt://127.0.0.1:{mqtt[0]}"], cwd=program, check=True,
                           stdout=subprocess.DEVNULL)
        out_path = os.path.join(program, "stdout.txt")
        db_path = os.path.join(program, "events.db")
        backlog_max, samples, resident = 0, [], []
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
                    if len(samples) % 12 == 0:  # each minute
                        resident.append(fleet.status_field(process.pid, "VmRSS") / 1024)
                peak_kb = fleet.status_field(process.pid, "VmHWM")
            finally:
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=60)
                server.shutdown()
                if mqtt:
                    mqtt[2].terminate()
                    mqtt[1].terminate()
                    mqtt[2].wait()
                    mqtt[1].wait()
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
        print("resident each minute (MB): " + " ".join(f"{mb:.0f}" for mb in resident))
        if mqtt:
            with open(mqtt[3], "rb") as f:
                published = sum(1 for _ in f)
            print(f"MQTT events received {published} ({published / seconds:.1f} a second)")


if __name__ == "__main__":
    main()
