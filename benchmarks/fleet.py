#!/usr/bin/python3
"""Load benchmark of the whole program: N cameras polled once a second by `korvane --headless`.

A local HTTP server (in this script) serves two pictures of the chosen size in turn to every
camera; korvane runs in a temporary folder with N cameras on it (interval 1 s, detection in full
colour inside a full mask, a test every --test-interval seconds: by default every picture).
After a warm-up the script measures over a window: the process CPU per fetched picture (the
kernel's CPU clock of the whole process, threads that ended included), pictures fetched per
second, peak resident memory (VmHWM), the thread count and the context switches per picture.
Beside them two bare libjpeg-turbo decodes of the same picture by bench_fleet_helper: one in a
tight loop (the yardstick, "x decode"), and one at the fleet's pace, N a second on two threads
into N buffers ("x paced"): what the decode alone costs once caches cool down between
pictures and the other core decodes too.

    benchmarks/fleet.py [--build build/release] [--sizes 640x480,1920x1080] [--cameras 1,10,50]
                        [--warmup 8] [--window 30] [--test-interval 1] [--paced-seconds 8]
                        [--pre-pictures N] [--detect-all] [--events on,off]

With --events on,off each N runs twice, with the event log and without, one after the other,
and a line says what the log adds to the whole process's CPU per picture and memory.

CPU time is what to compare: on a shared machine wall time and pictures/s suffer from
neighbours, CPU per picture much less.
"""

import argparse
import http.server
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Pictures(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive for clients that keep their connection

    def do_GET(self):
        server = self.server
        with server.lock:
            # Each camera gets the two pictures in turn.
            turn = server.turns.get(self.path, 0)
            server.turns[self.path] = turn + 1
            body = server.bodies[turn % 2]
            server.served += 1
        self.send_response(200)
        self.send_header("Content-Type", "image/jpeg")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class PictureServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, bodies):
        super().__init__(("127.0.0.1", 0), Pictures)
        self.bodies = bodies
        self.served = 0
        self.turns = {}
        self.lock = threading.Lock()

    def count(self):
        with self.lock:
            return self.served


def process_cpu_ns(pid):
    # The CPU clock of another process: ((~pid) << 3) | CPUCLOCK_SCHED.
    return time.clock_gettime_ns(((~pid) << 3) | 2)


def status_field(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def context_switches(pid):
    # Summed over the live threads: pool workers live long, so few switches are lost with
    # threads that ended.
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as status:
                for line in status:
                    if "ctxt_switches:" in line:
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


def stop(process):
    # SIGTERM as a service manager sends it; killed only when it does not end.
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def detections(folder):
    # The headless runner's line per detection.
    with open(os.path.join(folder, "stdout.txt"), "rb") as out:
        return out.read().count(b"motion detected")


def bare_decode_ns(helper, pictures_dir, seconds, per_second=None):
    # CPU per decode of the first picture: in a tight loop, or per_second decodes a second.
    command = [helper, "decode", os.path.join(pictures_dir, "a.jpg"), str(seconds)]
    if per_second is not None:
        command.append(str(per_second))
    return int(subprocess.run(command, check=True, capture_output=True, text=True).stdout)


def run(helper, korvane, size, cameras, server, warmup, window, test_interval, pre_pictures,
        detect_all=False, events=True):
    width, height = size
    with tempfile.TemporaryDirectory(prefix="korvane-fleet-") as folder:
        subprocess.run([helper, "cameras", folder, str(cameras),
                        f"http://127.0.0.1:{server.server_address[1]}", str(width), str(height),
                        str(test_interval), "1" if detect_all else "0"],
                       check=True)
        if not events:
            subprocess.run([korvane, "config", "--folder", folder, "set", "--program",
                            "events_enabled=0"], check=True, capture_output=True)
        for camera in range(1, cameras + 1) if pre_pictures else ():
            subprocess.run([korvane, "config", "--folder", folder, "set", str(camera),
                            f"pre_pictures={pre_pictures}"], check=True, capture_output=True)
        with open(os.path.join(folder, "stdout.txt"), "w") as out:
            process = subprocess.Popen([korvane, "--headless"], cwd=folder, stdout=out,
                                       stderr=subprocess.DEVNULL)
            try:
                time.sleep(warmup)
                cpu0, served0, t0 = process_cpu_ns(process.pid), server.count(), time.monotonic()
                switches0 = context_switches(process.pid)
                detected0 = detections(folder)
                threads = []
                while time.monotonic() - t0 < window:
                    time.sleep(0.25)
                    threads.append(status_field(process.pid, "Threads"))
                cpu1, served1, t1 = process_cpu_ns(process.pid), server.count(), time.monotonic()
                switches1 = context_switches(process.pid)
                detected1 = detections(folder)
                peak_kb = status_field(process.pid, "VmHWM")
                rss_kb = status_field(process.pid, "VmRSS")
            finally:
                stop(process)
    pictures = served1 - served0
    return {
        "pictures_per_s": pictures / (t1 - t0),
        "cpu_ms_per_picture": (cpu1 - cpu0) / 1e6 / pictures if pictures else float("nan"),
        "cpu_share": (cpu1 - cpu0) / 1e9 / (t1 - t0),
        "switches_per_picture": (switches1 - switches0) / pictures if pictures else float("nan"),
        "detecting": (detected1 - detected0) / pictures if pictures else float("nan"),
        "peak_mb": peak_kb / 1024,
        "rss_mb": rss_kb / 1024,
        "threads_max": max(threads) if threads else 0,
        "threads_mean": sum(threads) / len(threads) if threads else 0,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    default_build = os.path.join(ROOT, "build", "release")
    if not os.path.isdir(default_build):
        default_build = os.path.join(ROOT, "build", "default")
    parser.add_argument("--build", default=default_build)
    parser.add_argument("--sizes", default="640x480,1920x1080")
    parser.add_argument("--cameras", default="1,10,50")
    parser.add_argument("--warmup", type=float, default=8.0)
    parser.add_argument("--window", type=float, default=30.0)
    parser.add_argument("--test-interval", type=int, default=1,
                        help="seconds between motion tests of a camera (1: every picture)")
    parser.add_argument("--pre-pictures", type=int, default=0,
                        help="pictures each camera keeps from before a detection")
    parser.add_argument("--paced-seconds", type=float, default=8.0,
                        help="how long the paced bare decode of each N runs")
    parser.add_argument("--detect-all", action="store_true",
                        help="every picture detects (each against the one before, 1 %% threshold)")
    parser.add_argument("--events", default="on",
                        help="the event log: on, off, or on,off to run both and compare")
    args = parser.parse_args()
    # Absolute: korvane runs in its own folder.
    build = os.path.abspath(args.build)
    helper = os.path.join(build, "benchmarks", "bench_fleet_helper")
    korvane = os.path.join(build, "app", "korvane")
    for path in (helper, korvane):
        if not os.access(path, os.X_OK):
            sys.exit(f"fleet.py: {path} is missing; build bench_fleet_helper and korvane")
    sizes = [tuple(int(v) for v in s.split("x")) for s in args.sizes.split(",")]
    counts = [int(n) for n in args.cameras.split(",")]
    logs = [v.strip() == "on" for v in args.events.split(",")]

    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores; "
          f"warm-up {args.warmup:g} s, window {args.window:g} s, "
          f"a test every {args.test_interval} s")
    print(f"{'size':>9} {'N':>3} {'log':>3} {'pict/s':>7} {'CPU ms/pict':>11} {'x decode':>8} "
          f"{'CPU %':>6} {'VmHWM MB':>8} {'RSS MB':>7} {'MB/cam':>6} {'threads':>11} "
          f"{'switch/pict':>11} {'detect':>6} {'paced ms':>8} {'x paced':>7}")
    with tempfile.TemporaryDirectory(prefix="korvane-fleet-pictures-") as pictures_dir:
        for width, height in sizes:
            subprocess.run([helper, "pictures", str(width), str(height), pictures_dir], check=True)
            bodies = []
            for name in ("a.jpg", "b.jpg"):
                with open(os.path.join(pictures_dir, name), "rb") as f:
                    bodies.append(f.read())
            decode_ns = bare_decode_ns(helper, pictures_dir, 2)
            server = PictureServer(bodies)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            try:
                for n in counts:
                    paced_ns = bare_decode_ns(helper, pictures_dir, args.paced_seconds, n)
                    results = {}
                    for log in logs:
                        r = run(helper, korvane, (width, height), n, server, args.warmup,
                                args.window, args.test_interval, args.pre_pictures,
                                args.detect_all, log)
                        results[log] = r
                        ratio = r["cpu_ms_per_picture"] * 1e6 / decode_ns
                        print(f"{width}x{height:<4} {n:>3} {'on' if log else 'off':>3} "
                              f"{r['pictures_per_s']:>7.1f} "
                              f"{r['cpu_ms_per_picture']:>11.3f} {ratio:>8.2f} "
                              f"{100 * r['cpu_share']:>6.1f} {r['peak_mb']:>8.1f} "
                              f"{r['rss_mb']:>7.1f} {r['peak_mb'] / n:>6.2f} "
                              f"{r['threads_max']:>4} (~{r['threads_mean']:.0f}) "
                              f"{r['switches_per_picture']:>11.1f} {r['detecting']:>6.2f} "
                              f"{paced_ns / 1e6:>8.3f} "
                              f"{r['cpu_ms_per_picture'] * 1e6 / paced_ns:>7.2f}",
                              flush=True)
                    if len(results) == 2:
                        on, off = results[True], results[False]
                        extra = on["cpu_ms_per_picture"] - off["cpu_ms_per_picture"]
                        print(f"{width}x{height:<4} {n:>3} the event log adds {extra:.3f} ms "
                              f"CPU per picture ({100 * extra / off['cpu_ms_per_picture']:+.1f} %), "
                              f"{on['rss_mb'] - off['rss_mb']:+.1f} MB resident, "
                              f"{on['peak_mb'] - off['peak_mb']:+.1f} MB peak", flush=True)
                print(f"{width}x{height:<4} bare decode {decode_ns / 1e6:.3f} ms CPU, "
                      f"picture {len(bodies[0]) // 1024} KiB", flush=True)
                if args.pre_pictures:
                    # The kept pictures and the newest one, alternating between the two served.
                    kept = (args.pre_pictures + 1) * (len(bodies[0]) + len(bodies[1])) / 2
                    print(f"{width}x{height:<4} pre_pictures {args.pre_pictures}: "
                          f"{kept / 1024 / 1024:.2f} MB of pictures kept per camera, "
                          + ", ".join(f"{n * kept / 1024 / 1024:.1f} MB for {n}"
                                      for n in counts), flush=True)
            finally:
                server.shutdown()
                server.server_close()


if __name__ == "__main__":
    main()
