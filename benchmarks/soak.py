#!/usr/bin/python3
"""Soak runs of `korvane --headless` against cameras and servers that misbehave, each a scenario
that prints a compact summary of figures and checks and exits 1 when a check fails.

    benchmarks/soak.py unattended [--build build/default] [--minutes 13] [--cameras 6]
    benchmarks/soak.py channels   [--build build/default] [--minutes 20] [--cameras 50]
    benchmarks/soak.py full-disk  [--build build/default] [--minutes 10] [--cameras 50]
                       [--drain-minutes 10] [--keep]

Every server runs in this script (or as its child) on a free port of 127.0.0.1 and stops with
it; the whole run is bounded by an alarm. The cameras are fleet.py's: two scenes of
bench_fleet_helper, a full mask, a test every second against the previous picture,
difference_threshold=1. A detecting camera switches scene at random moments (seeded, a mean
gap per scenario), so each switch is one detection. In the e-mail scenarios the scenes stop
changing after the timed part and the run drains (at most --drain-minutes) until no mail
waits in the outbox and none arrived for 15 s. --keep leaves the run's folder (program
folder, logs, mails) for a look afterwards.

unattended: weeks of a small site in minutes. Camera 1 flaps (its own server answers for
  40 s, then its port refuses for 40 s, over and over), camera 2 sends the same picture
  forever, camera 3 answers HTML, the others detect (mean gap 8 s). Health alerts, e-mail
  with the detection picture (to aiosmtpd) and the outbox are on for every camera; each
  detection saves its picture into pictures/camN/ with keep_mb=1. The mail server is away
  (port refusing) for 2 minutes from 35 % of the run, and Korvane is stopped with SIGTERM
  and started again inside that outage. Checks: every detection row of events.db has
  exactly one mail ("motion camN") and every health row one ("Camera camN lost"),
  duplicates found by Message-ID (mails without one can only be counted), Korvane's own
  e-mail rows of those events summed up beside (sent once, more often, failed last, none);
  one alert per change across the restart (camera 3 lost once, camera 2 frozen once,
  camera 1 lost/back alternating and lost no more often than it refused, the detecting
  cameras none); each picture folder within keep_mb, not counting what came in the last
  70 s (retention looks once a minute); resident memory flat (sampled each 30 s: the last
  samples of each run of Korvane at most 10 % + 8 MB above its first after 90 s).

channels: 50 cameras (mean gap 40 s) with every channel on, pictures attached: the webhook
  server takes each request and never answers, ntfy answers 200, the MQTT broker
  (mosquitto) is stopped for 20 s every 2 minutes, the mail server is away for 5 minutes
  from 25 % of the run; outbox=1, outbox_max_mb=16. Checks: every detection's mail arrives
  exactly once; every detection and health event has, for each channel, a delivery (for
  MQTT: its event_id heard by mosquitto_sub) or an event row saying why not; ntfy received
  as many as were logged delivered; resident memory flat (as above); the outbox folder (du)
  never above outbox_max_mb + 1 MB.

full-disk: 50 cameras (mean gap 10 s) saving pictures with keep_days=0.001 (86 s), the
  program folder with events.db on a tmpfs of 128 MB that a ballast file keeps full from
  25 % to 75 % of the run; Korvane is stopped and started again in the middle of it;
  `korvane events --json --limit 200` runs every 2 s. The run goes on at least 150 s after
  the disk has room again. Checks: peak resident memory at most 1.5 x its value before the
  disk filled + 64 MB; every printed detection is a row of events.db or counted in one
  "dropped" message; no events.db moved aside; the reader never crashed and always gave
  JSON; the settings survive (as many cameras listed afterwards); retention deleted files
  after the disk had room again and no saved picture older than keep_days + 2 minutes is
  left. Needs root for the tmpfs; without it the scenario says so and exits 2.

The scenarios poll 640x480 (unattended) or 320x240 pictures once a second per camera; the
script lowers its own priority and its children's (nice 5).
"""

import argparse
import collections
import contextlib
import email
import email.policy
import http.server
import json
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import events_soak  # noqa: E402
import fleet  # noqa: E402

SAMPLE_S = 30


def free_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def du(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(root, name)).st_blocks * 512
            except FileNotFoundError:
                pass
    return total


def files_in(path):
    """(path, size, mtime) of every file under path."""
    found = []
    for root, _, files in os.walk(path):
        for name in files:
            full = os.path.join(root, name)
            try:
                info = os.stat(full)
            except FileNotFoundError:
                continue
            found.append((full, info.st_size, info.st_mtime))
    return found


# --- cameras -----------------------------------------------------------------------------------

class CameraHandler(http.server.BaseHTTPRequestHandler):
    """GET /cam<i>.jpg: camera i+1's picture as its role says. One request a connection, so a
    server that stops refuses at once."""

    def do_GET(self):
        match = re.match(r"/cam(\d+)\.jpg", self.path)
        number = int(match.group(1)) + 1 if match else 0
        site = self.server.site
        role = site.roles.get(number, "detect")
        if role == "html":
            body, kind = b"<html><body>Login required</body></html>", "text/html"
        else:
            body, kind = site.bodies[site.scene[number] if role == "detect" else 0], "image/jpeg"
        with site.lock:
            site.served += 1
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Site:
    """The cameras' pictures: one server for all, one of its own per flapping camera (stopped
    and started again on the same port)."""

    def __init__(self, bodies, roles, mean_gap_s, seed=1):
        self.bodies, self.roles, self.mean_gap_s = bodies, roles, mean_gap_s
        self.scene = collections.defaultdict(int)
        self.lock = threading.Lock()
        self.served = 0
        self.random = random.Random(seed)
        self.switching = True
        self.main = self._serve(0)
        self.flappers = {n: [free_port(), None] for n, r in roles.items() if r == "flap"}
        for number in self.flappers:
            self.flap(number, True)

    def _serve(self, port):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), CameraHandler)
        server.daemon_threads = True
        server.site = self
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server

    def url(self, number):
        port = self.flappers[number][0] if number in self.flappers else self.main.server_address[1]
        return f"http://127.0.0.1:{port}/cam{number - 1}.jpg"

    def flap(self, number, up):
        entry = self.flappers[number]
        if up and entry[1] is None:
            entry[1] = self._serve(entry[0])
        elif not up and entry[1] is not None:
            entry[1].shutdown()
            entry[1].server_close()
            entry[1] = None

    def tick(self, cameras):
        """Called each second: each detecting camera switches scene with chance 1/mean gap."""
        if not self.switching:
            return
        for number in range(1, cameras + 1):
            if self.roles.get(number, "detect") == "detect" and \
                    self.random.random() < 1.0 / self.mean_gap_s:
                self.scene[number] ^= 1

    def close(self):
        for number in list(self.flappers):
            self.flap(number, False)
        self.main.shutdown()
        self.main.server_close()


# --- mail, webhook, ntfy, MQTT -----------------------------------------------------------------

class MailServer:
    """aiosmtpd on a fixed port; stop() leaves the port refusing, start() opens it again."""

    def __init__(self, folder):
        from aiosmtpd.controller import Controller  # Debian's python3-aiosmtpd
        self.Controller = Controller
        self.folder = os.path.join(folder, "mails")  # each mail as it came, to look at
        os.mkdir(self.folder)
        self.port = free_port()
        self.mails = []  # raw bytes of each mail, in arrival order
        self.lock = threading.Lock()
        self.controller = None
        self.last_arrival = time.monotonic()
        self.start()

    class Handler:
        def __init__(self, owner):
            self.owner = owner

        async def handle_DATA(self, server, session, envelope):
            with self.owner.lock:
                self.owner.mails.append(envelope.original_content)
                self.owner.last_arrival = time.monotonic()
                name = f"{len(self.owner.mails):05d}.eml"
            with open(os.path.join(self.owner.folder, name), "wb") as f:
                f.write(envelope.original_content)
            return "250 Message accepted for delivery"

    def start(self):
        if self.controller is None:
            self.controller = self.Controller(self.Handler(self), hostname="127.0.0.1",
                                              port=self.port)
            self.controller.start()

    def stop(self):
        if self.controller is not None:
            self.controller.stop()
            self.controller = None

    def count(self):
        with self.lock:
            return len(self.mails)


def read_mails(raw_mails):
    """Subject -> the Message-ID of each mail with it (None for a mail without one)."""
    by_subject = collections.defaultdict(list)
    for raw in raw_mails:
        message = email.message_from_bytes(raw, policy=email.policy.default)
        message_id = message.get("Message-ID")
        by_subject[str(message.get("Subject", ""))].append(
            message_id.strip() if message_id else None)
    return by_subject


class Recorder(http.server.ThreadingHTTPServer):
    """An HTTP server that counts requests; hang=True reads each request and never answers
    (until the client gives up)."""

    daemon_threads = True

    def __init__(self, hang):
        super().__init__(("127.0.0.1", 0), RecorderHandler)
        self.hang = hang
        self.requests = 0
        self.lock = threading.Lock()
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server_address[1]}{path}"


class RecorderHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _take(self):
        length = int(self.headers.get("Content-Length", 0) or 0)
        if length:
            self.rfile.read(length)
        with self.server.lock:
            self.server.requests += 1
        if self.server.hang:
            self.connection.settimeout(900)
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass
            self.close_connection = True
            return
        body = b'{"id":"soak","event":"message"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_POST = do_PUT = _take

    def log_message(self, *args):
        pass


class Broker:
    """mosquitto and a mosquitto_sub counting the events, stopped and started on one port."""

    def __init__(self, folder):
        self.folder, self.port, self.processes = folder, free_port(), None
        self.start()

    def start(self):
        if self.processes is None:
            _, broker, sub, self.events_path = events_soak.start_broker(self.folder, self.port)
            self.processes = (broker, sub)

    def stop(self):
        if self.processes is not None:
            for process in reversed(self.processes):
                process.terminate()
                process.wait()
            self.processes = None

    def received(self):
        with open(self.events_path, "rb") as f:
            return sum(1 for _ in f)


# --- Korvane -----------------------------------------------------------------------------------

class Korvane:
    def __init__(self, build, program, logs):
        self.binary = os.path.join(build, "app", "korvane")
        self.program, self.logs = program, logs
        self.process = None
        self.runs = []  # exit status of each run
        self.peaks = []  # and its peak resident MB (VmHWM) just before it was stopped
        self.stdout = os.path.join(logs, "stdout.txt")
        self.stderr = os.path.join(logs, "stderr.txt")

    def config(self, *args):
        done = subprocess.run([self.binary, "config", *args], cwd=self.program,
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise SystemExit(f"korvane config {' '.join(args)}: {done.stderr.strip()}")
        return done.stdout

    def start(self):
        with open(self.stdout, "a") as out, open(self.stderr, "a") as err:
            self.process = subprocess.Popen([self.binary, "--headless"], cwd=self.program,
                                            stdout=out, stderr=err,
                                            preexec_fn=lambda: os.nice(5))
        self.started = time.monotonic()

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.peaks.append(fleet.status_field(self.process.pid, "VmHWM") / 1024)
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=90)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = f"killed after 90 s ({self.process.wait()})"
        self.runs.append(status)
        self.process = None

    def rss_mb(self):
        if self.process is None or self.process.poll() is not None:
            return None
        return fleet.status_field(self.process.pid, "VmRSS") / 1024

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def printed(self):
        return events_soak.printed_detections(self.stdout)

    def stderr_lines(self):
        with open(self.stderr, errors="replace") as f:
            return f.read().splitlines()


def query(db_path, sql, *args):
    # closing(): a connection's own "with" only ends the transaction, and an open file would
    # keep the full-disk scenario's tmpfs busy.
    with contextlib.closing(sqlite3.connect(f"file:{db_path}?mode=ro", uri=True,
                                            timeout=30)) as db:
        return db.execute(sql, args).fetchall()


# --- the run -----------------------------------------------------------------------------------

class Run:
    """What every scenario shares: pictures, cameras, Korvane, a timeline, samples, checks."""

    def __init__(self, args, folder, size, roles, mean_gap_s, program=None):
        self.args, self.folder = args, folder
        build = os.path.abspath(args.build)
        helper = os.path.join(build, "benchmarks", "bench_fleet_helper")
        for path in (helper, os.path.join(build, "app", "korvane")):
            if not os.access(path, os.X_OK):
                sys.exit(f"soak.py: {path} is missing; build korvane and bench_fleet_helper")
        self.program = program or os.path.join(folder, "program")
        os.makedirs(self.program, exist_ok=True)
        subprocess.run([helper, "pictures", str(size[0]), str(size[1]), folder], check=True)
        bodies = [open(os.path.join(folder, name), "rb").read() for name in ("a.jpg", "b.jpg")]
        self.site = Site(bodies, roles, mean_gap_s)
        subprocess.run([helper, "cameras", self.program, str(args.cameras),
                        f"http://127.0.0.1:{self.site.main.server_address[1]}", str(size[0]),
                        str(size[1]), "1"], check=True)
        self.korvane = Korvane(build, self.program, folder)
        self.db = os.path.join(self.program, "events.db")
        self.samples = []  # (seconds, run number, resident MB, extra figures)
        self.checks = []
        self.figures = []
        self.start = None
        self.next_sample = SAMPLE_S

    def configure_cameras(self, per_camera):
        """per_camera(number) -> list of name=value for that camera."""
        for number in range(1, self.args.cameras + 1):
            self.korvane.config("set", str(number), "difference_threshold=1",
                                f"camera_name=cam{number}", "use_camera_name=1",
                                *per_camera(number))

    def elapsed(self):
        return time.monotonic() - self.start

    def timeline(self, seconds, steps, sample=None):
        """Runs for seconds, doing each (at_s, what) of steps once its time has come, switching
        scenes each second and sampling each SAMPLE_S seconds."""
        steps = sorted(steps, key=lambda step: step[0])
        while True:
            now = self.elapsed()
            while steps and steps[0][0] <= now:
                steps.pop(0)[1]()
            if now >= seconds:
                break
            self.site.tick(self.args.cameras)
            if now >= self.next_sample:
                self.samples.append((now, len(self.korvane.runs), self.korvane.rss_mb(),
                                     sample() if sample else None))
                self.next_sample += SAMPLE_S
            time.sleep(1)

    def outbox_mails(self):
        """The e-mail jobs waiting in the outbox (a webhook's may wait there for good)."""
        outbox_dir = os.path.join(self.program, "outbox")
        jobs = []
        names = os.listdir(outbox_dir) if os.path.isdir(outbox_dir) else []
        for name in (n for n in names if n.endswith(".json")):
            try:
                with open(os.path.join(outbox_dir, name)) as f:
                    if json.load(f).get("channel") == "email":
                        jobs.append(name)
            except (OSError, ValueError):
                pass  # sent and removed meanwhile, or being written
        return jobs

    def drain(self, mail):
        """No more scene changes; waits until no mail waits in the outbox and none arrived for
        15 s."""
        self.site.switching = False
        deadline = time.monotonic() + self.args.drain_minutes * 60
        quiet_since = time.monotonic()
        seen = -1
        while time.monotonic() < deadline:
            jobs = self.outbox_mails()
            count = mail.count()
            if count != seen:
                seen, quiet_since = count, time.monotonic()
            if not jobs and time.monotonic() - quiet_since > 15:
                break
            time.sleep(2)
        self.figures.append(f"drained in {self.elapsed() - self.args.minutes * 60:.0f} s"
                            + (f", {len(jobs)} mails still in the outbox" if jobs else ""))

    def check(self, name, ok, detail):
        self.checks.append((name, bool(ok), detail))

    def memory_flat(self):
        """Each run of Korvane: its last samples against its first after 90 s of running."""
        by_run = collections.defaultdict(list)
        for seconds, run, rss, _ in self.samples:
            if rss is not None:
                by_run[run].append((seconds, rss))
        worst = []
        for run, points in sorted(by_run.items()):
            settled = [rss for seconds, rss in points if seconds - points[0][0] >= 90] or \
                [rss for _, rss in points]
            first, last = settled[0], max(settled[-2:])
            worst.append((last - first, first, last, run))
            self.check(f"memory flat (run {run + 1})", last <= first * 1.10 + 8,
                       f"{first:.0f} -> {last:.0f} MB over {len(settled)} samples")
        self.figures.append("resident MB each 30 s: " + " ".join(
            "|" if rss is None else f"{rss:.0f}" for _, _, rss, _ in self.samples))

    def mail_once(self, mail, rows, subject_of, what, kinds):
        """rows: (camera, kind) -> count in events.db; each must have that many mails, none
        twice. A mail without a Message-ID can only be counted: a duplicate then shows as a
        mail more than rows. Korvane's own e-mail rows of those events are summed up beside."""
        by_subject = read_mails(mail.mails)
        missing = extra = duplicates = expected = with_id = 0
        for key, count in rows.items():
            got = by_subject.get(subject_of(*key), [])
            ids = [i for i in got if i]
            with_id += len(ids)
            duplicates += len(ids) - len(set(ids))
            distinct = len(got) - (len(ids) - len(set(ids)))
            expected += count
            missing += max(0, count - distinct)
            extra += max(0, distinct - count)
        self.check(f"{what} mails exactly once", missing == 0 and extra == 0 and duplicates == 0,
                   f"{expected} rows, missing {missing}, more than rows {extra}, duplicate "
                   f"Message-IDs {duplicates} ({with_id} mails carry one)")
        # The events' own e-mail rows: sent once, sent more than once, failed last, none.
        states = collections.Counter()
        marks = ",".join("?" * len(kinds))
        for (results,) in query(
                self.db, f"SELECT (SELECT group_concat(a.ok || ':' || a.result, '|') FROM events a "
                f"WHERE a.detection_id = e.id AND a.kind = 'action' AND a.action = 'email') "
                f"FROM events e WHERE e.kind IN ({marks})", *kinds):
            entries = results.split("|") if results else []
            sent = sum(1 for r in entries if r.startswith("1:"))
            states["sent once" if sent == 1 else f"sent {sent}x" if sent else
                   "no e-mail row" if not entries else
                   "last: " + re.sub(r"\d+", "N", entries[-1][2:])[:50]] += 1
        self.figures.append(f"{what} e-mail rows: " + ", ".join(
            f"{state} {count}" for state, count in states.most_common()))

    def report(self, title):
        print(f"{title}: {self.args.cameras} cameras, {self.args.minutes:g} min, load average "
              f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        for line in self.figures:
            print("  " + line)
        failed = [c for c in self.checks if not c[1]]
        for name, ok, detail in self.checks:
            print(f"  {'PASS' if ok else 'FAIL'} {name}: {detail}")
        print(f"{len(self.checks) - len(failed)} passed, {len(failed)} failed")
        return 1 if failed else 0


# A detection row is a burst of a camera's detections; count says how many it holds.
DETECTIONS = "coalesce(sum(coalesce(count, 1)), 0)"


def detections_by_camera(db):
    return {(camera, "detection"): n for camera, n in query(
        db, f"SELECT camera, {DETECTIONS} FROM events WHERE kind = 'detection' GROUP BY camera")}


HEALTH_KINDS = {"camera_lost": "lost", "camera_back": "back", "camera_frozen": "frozen",
                "camera_still_lost": "still lost"}


def health_rows(db):
    return query(db, "SELECT camera, kind, time_ms FROM events WHERE kind IN "
                     "('camera_lost','camera_back','camera_frozen','camera_still_lost') "
                     "ORDER BY id")


def write_addresses(program):
    with open(os.path.join(program, "address.dat"), "w") as f:
        f.write("1\nwatch@soak.test\n")


def mail_fields(mail, number):
    return ["action_email=1", f"smtp_host=127.0.0.1:{mail.port}", "email_address_file=address.dat",
            "email_sender=korvane@soak.test", f"email_subject=motion cam{number}", "outbox=1",
            "email_attach_detection_picture=1"]


def common_events(run, clean_exit=True):
    """Printed detections against rows, and the exit status of each run of Korvane: 0, or with
    clean_exit=False (a settings save may fail on a full disk) at least no crash."""
    printed = run.korvane.printed()
    rows = query(run.db, f"SELECT {DETECTIONS} FROM events WHERE kind = 'detection'")[0][0]
    run.figures.append(f"detections printed {printed}, in detection rows {rows}")
    statuses = run.korvane.runs
    if clean_exit:
        run.check("Korvane ended cleanly at each SIGTERM", all(s == 0 for s in statuses),
                  f"exit status {statuses}")
    else:
        run.check("Korvane never crashed", all(isinstance(s, int) and s >= 0 for s in statuses),
                  f"exit status {statuses}")
    return printed, rows


# --- scenarios ---------------------------------------------------------------------------------

def unattended(args, folder):
    n = args.cameras
    roles = {1: "flap", 2: "frozen", 3: "html"}
    run = Run(args, folder, (640, 480), roles, mean_gap_s=8)
    mail = MailServer(folder)
    write_addresses(run.program)
    keep_mb = 1
    for number in range(4, n + 1):
        os.makedirs(os.path.join(run.program, "pictures", f"cam{number}"))
    run.configure_cameras(lambda number: [
        f"camera_url={run.site.url(number)}", *mail_fields(mail, number), "health_alerts=1",
        "lost_after_failures=3", "lost_after_s=10", "back_after_s=5", "reference_mode=1",
        f"frozen_after_pictures={15 if number == 2 else 0}",
        *(["action_picture=1", f"picture_folder=pictures/cam{number}/", "picture_name_mode=1",
           "picture_user_text=det", "picture_add_number=1", f"keep_mb={keep_mb}"]
          if number > 3 else [])])
    total = args.minutes * 60
    outage_from, outage = max(20.0, 0.35 * total), min(120.0, 0.4 * total)
    flap_up, flap_down = 40, 40
    flaps = []  # (down from, down until) seconds

    def flap_steps():
        steps, t = [], flap_up
        while t < total:
            steps.append((t, lambda: run.site.flap(1, False)))
            steps.append((t + flap_down, lambda: run.site.flap(1, True)))
            flaps.append((t, min(t + flap_down, total)))
            t += flap_up + flap_down
        return steps

    def folder_sizes():
        # Each camera's pictures against keep_mb plus what retention could not have seen yet.
        worst = 0.0
        now = time.time()
        for number in range(4, n + 1):
            files = files_in(os.path.join(run.program, "pictures", f"cam{number}"))
            size = sum(f[1] for f in files)
            fresh = sum(f[1] for f in files if now - f[2] < 70)
            worst = max(worst, (size - fresh) / (keep_mb * 1048576))  # Korvane's MB
            sizes.append(size)
        return worst

    sizes = []
    run.start = time.monotonic()
    run.korvane.start()
    steps = flap_steps() + [
        (outage_from, mail.stop),
        (outage_from + 0.25 * outage, run.korvane.stop),
        (outage_from + 0.5 * outage, run.korvane.start),
        (outage_from + outage, mail.start)]
    try:
        run.timeline(total, steps, sample=folder_sizes)
        run.site.flap(1, True)
        run.drain(mail)
    finally:
        run.korvane.stop()
        mail.stop()
        run.site.close()
    run.figures.append(f"mail server away {outage_from:.0f}-{outage_from + outage:.0f} s, "
                       f"Korvane stopped {outage_from + 0.25 * outage:.0f}-"
                       f"{outage_from + 0.5 * outage:.0f} s; camera 1 refusing "
                       + ", ".join(f"{a:.0f}-{b:.0f}" for a, b in flaps))
    common_events(run)
    detections = detections_by_camera(run.db)
    run.mail_once(mail, detections, lambda camera, _: f"motion cam{camera}", "detection",
                  ["detection"])

    health = health_rows(run.db)
    counts = collections.Counter((camera, kind) for camera, kind, _ in health)
    run.figures.append("health rows: " + ", ".join(
        f"cam{c} {HEALTH_KINDS[k]} {v}" for (c, k), v in sorted(counts.items())))
    run.mail_once(mail, counts, lambda camera, kind: f"Camera cam{camera} {HEALTH_KINDS[kind]}",
                  "health alert", list(HEALTH_KINDS))
    flap_kinds = [kind for camera, kind, _ in health if camera == 1]
    alternates = all(a != b for a, b in zip(flap_kinds, flap_kinds[1:])) and \
        (not flap_kinds or flap_kinds[0] == "camera_lost")
    long_outages = sum(1 for a, b in flaps if b - a >= 30)
    run.check("one alert per change across the restart",
              counts[(3, "camera_lost")] == 1 and counts[(2, "camera_frozen")] == 1 and
              alternates and counts[(1, "camera_lost")] <= len(flaps) and
              not any(c > 3 for c, _ in counts),
              f"cam3 (HTML) lost {counts[(3, 'camera_lost')]}x, cam2 frozen "
              f"{counts[(2, 'camera_frozen')]}x, cam1 {' '.join(k[7:] for k in flap_kinds)} "
              f"for {len(flaps)} outages ({long_outages} of 30 s or more)")
    if n > 3:
        worst = max((s[3] for s in run.samples if s[3] is not None), default=0)
        run.check("picture folders within keep_mb", worst <= 1.0,
                  f"keep_mb={keep_mb}: largest folder {max(sizes, default=0) / 1048576:.2f} MB, "
                  f"older than 70 s at most {worst * 100:.0f} % of the limit")
    run.memory_flat()
    return run.report("unattended")


def channels(args, folder):
    run = Run(args, folder, (320, 240), {}, mean_gap_s=40)
    mail = MailServer(folder)
    hook, ntfy = Recorder(hang=True), Recorder(hang=False)
    broker = Broker(folder)
    write_addresses(run.program)
    outbox_mb = 16
    run.korvane.config("set", "--program", f"webhook_url={hook.url('/hook')}",
                       f"ntfy_url={ntfy.url('/soak')}", f"mqtt_url=mqtt://127.0.0.1:{broker.port}",
                       f"outbox_max_mb={outbox_mb}", "webhook_picture=1", "ntfy_picture=1")
    run.configure_cameras(lambda number: [*mail_fields(mail, number), "health_alerts=1",
                                          "reference_mode=1"])
    total = args.minutes * 60
    outage_from, outage = 0.25 * total, min(300.0, 0.4 * total)
    outbox_dir = os.path.join(run.program, "outbox")
    steps = [(outage_from, mail.stop), (outage_from + outage, mail.start)]
    t = 120 if total > 240 else total / 3
    while t < total:
        steps += [(t, broker.stop), (t + 20, broker.start)]
        t += 120 if total > 240 else total / 3
    run.start = time.monotonic()
    run.korvane.start()
    try:
        run.timeline(total, steps, sample=lambda: du(outbox_dir) if os.path.isdir(outbox_dir)
                     else 0)
        broker.start()
        run.drain(mail)
    finally:
        run.korvane.stop()
        mail.stop()
        broker.stop()
        run.site.close()
        for server in (hook, ntfy):
            server.shutdown()
    common_events(run)
    run.mail_once(mail, detections_by_camera(run.db), lambda camera, _: f"motion cam{camera}",
                  "detection", ["detection"])
    # Each event that notifies (detections, health changes) against the channels' rows.
    events = query(run.db, "SELECT id FROM events WHERE kind = 'detection' OR kind IN "
                           "('camera_lost','camera_back','camera_frozen','camera_still_lost')")
    per_event = collections.defaultdict(set)
    # An MQTT delivery has no row of its own: it is the event the subscriber heard.
    with open(broker.events_path, "rb") as f:
        for line in f:
            try:
                per_event[json.loads(line)["event_id"]].add("mqtt")
            except (ValueError, KeyError):
                pass
    outcome = collections.Counter()
    reasons = collections.Counter()
    for detection_id, action, ok, result in query(
            run.db, "SELECT detection_id, action, ok, result FROM events WHERE kind = 'action' "
                    "AND action IN ('webhook','ntfy','mqtt','notify') AND detection_id > 0"):
        per_event[detection_id].add(action)
        outcome[(action, ok)] += 1
        if not ok:
            reasons[(action, re.sub(r"\d+", "N", result or "")[:60])] += 1
    channels_all = {"webhook", "ntfy", "mqtt"}
    unaccounted = collections.Counter()
    for (event_id,) in events:
        actions = per_event.get(event_id, set())
        if "notify" not in actions:
            for channel in channels_all - actions:
                unaccounted[channel] += 1
    run.figures.append("channel rows of events (ok/failed): " + ", ".join(
        f"{c} {outcome[(c, 1)]}/{outcome[(c, 0)]}" for c in sorted(channels_all | {"notify"})))
    run.figures.append("most frequent reasons: " + "; ".join(
        f"{a} '{r}' {v}" for (a, r), v in reasons.most_common(5)))
    run.figures.append(f"received: webhook {hook.requests} requests (never answered), ntfy "
                       f"{ntfy.requests}, MQTT events {broker.received()}")
    run.check("every notification delivered or a row says why not", not unaccounted,
              f"{len(events)} events x 3 channels; without a row: "
              + (", ".join(f"{c} {v}" for c, v in sorted(unaccounted.items())) or "none"))
    run.check("ntfy received what was logged delivered", ntfy.requests >= outcome[("ntfy", 1)],
              f"received {ntfy.requests}, rows ok {outcome[('ntfy', 1)]}")
    largest = max((s[3] for s in run.samples if s[3] is not None), default=0)
    run.check("outbox folder within outbox_max_mb", largest <= (outbox_mb + 1) * 1024 * 1024,
              f"largest du {largest / 1048576:.1f} MB of {outbox_mb} MB")
    run.memory_flat()
    return run.report("channels")


def full_disk(args, folder):
    if os.geteuid() != 0:
        print("full-disk: needs root to mount a small tmpfs; this scenario cannot run here")
        return 2
    disk = os.path.join(folder, "disk")
    os.mkdir(disk)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128m", "tmpfs", disk],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        print(f"full-disk: cannot mount a tmpfs ({mounted.stderr.strip()}); this scenario "
              "cannot run here")
        return 2
    try:
        return full_disk_on(args, folder, os.path.join(disk, "program"), disk)
    finally:
        if args.keep:
            shutil.copytree(os.path.join(disk, "program"), os.path.join(folder, "program"),
                            dirs_exist_ok=True, ignore_dangling_symlinks=True)
        if subprocess.run(["umount", disk]).returncode != 0:
            subprocess.run(["umount", "-l", disk])


def full_disk_on(args, folder, program, disk):
    run = Run(args, folder, (320, 240), {}, mean_gap_s=10, program=program)
    pictures = os.path.join(program, "pictures")
    os.mkdir(pictures)
    run.configure_cameras(lambda number: [
        "reference_mode=1", "action_picture=1", "picture_folder=pictures/", "picture_name_mode=1",
        f"picture_user_text=cam{number}_", "picture_add_number=1", "keep_days=0.001"])
    cameras_before = run.korvane.config("list").count("\n")
    total = args.minutes * 60
    full_from, full_until = 0.25 * total, 0.75 * total
    end = max(total, full_until + 150)
    ballast = os.path.join(disk, "ballast")
    state = {"full": False}
    reader = {"runs": 0, "failed": 0, "crashed": 0, "bad_json": 0, "last_error": ""}

    def fill():
        # Tops the ballast up until the disk is full; retention frees some now and then.
        try:
            with open(ballast, "ab") as f:
                chunk = b"\0" * (1 << 20)
                while True:
                    f.write(chunk)
                    f.flush()
        except OSError:
            pass
        try:
            with open(ballast, "ab") as f:
                while True:
                    f.write(b"\0" * 4096)
                    f.flush()
        except OSError:
            pass

    def fill_start():
        state["base_rss"] = run.korvane.rss_mb()
        state["full"] = True
        fill()

    def fill_stop():
        state["full"] = False
        os.remove(ballast)

    def reader_loop():
        while not state.get("done") and not os.path.exists(run.db):
            time.sleep(1)
        while not state.get("done"):
            done = subprocess.run([run.korvane.binary, "events", "--folder", program, "--json",
                                   "--limit", "200"], capture_output=True, timeout=120,
                                  preexec_fn=lambda: os.nice(5))
            reader["runs"] += 1
            if done.returncode < 0:
                reader["crashed"] += 1
            elif done.returncode != 0:
                reader["failed"] += 1
                reader["last_error"] = done.stderr.decode(errors="replace").strip()[:120]
            else:
                try:
                    for line in done.stdout.splitlines():
                        json.loads(line)
                except ValueError:
                    reader["bad_json"] += 1
            time.sleep(2)

    def sample():
        if state["full"]:
            fill()
        return state["full"]

    steps = [(full_from, fill_start), (0.5 * total, run.korvane.stop),
             (0.5 * total + 10, run.korvane.start), (full_until, fill_stop)]
    run.start = time.monotonic()
    full_until_epoch = None
    run.korvane.start()
    reading = threading.Thread(target=reader_loop, daemon=True)
    reading.start()
    try:
        # Topped up every 5 s while full, on top of each sample.
        for at in range(int(full_from) + 5, int(full_until), 5):
            steps.append((at, lambda: state["full"] and fill()))
        run.timeline(full_until, steps, sample=sample)
        full_until_epoch = time.time()
        run.timeline(end, [], sample=sample)
    finally:
        state["done"] = True
        state["full"] = False
        run.korvane.stop()
        run.site.close()
        reading.join(timeout=150)
        if os.path.exists(ballast):
            os.remove(ballast)
    run.figures.append(f"disk full {full_from:.0f}-{full_until:.0f} s, Korvane stopped "
                       f"{0.5 * total:.0f}-{0.5 * total + 10:.0f} s, run {end:.0f} s")
    printed, rows = common_events(run, clean_exit=False)
    messages = [line for line in run.korvane.stderr_lines() if "dropped" in line.lower()]
    dropped = sum(int(m) for line in messages for m in re.findall(r"(\d+)\s+(?:events?|rows?"
                                                                  r"|records?)", line))
    said = collections.Counter(re.sub(r"\d+", "N", line.replace(program, "DIR"))[:110]
                               for line in run.korvane.stderr_lines())
    run.figures.append("standard error: " + " | ".join(
        f"{count}x {line}" for line, count in said.most_common(6)))
    run.check("every detection written or counted as dropped in one message",
              printed == rows + dropped and len(messages) <= len(run.korvane.runs),
              f"printed {printed}, rows {rows}, dropped {dropped} in {len(messages)} message(s)")
    aside = [name for name in os.listdir(program) if name.startswith("events.db")
             and name not in ("events.db", "events.db-wal", "events.db-shm")]
    run.check("events.db kept (not moved aside)", not aside, ", ".join(aside) or "none aside")
    run.check("the reader never crashed and always read", reader["crashed"] == 0 and
              reader["failed"] == 0 and reader["bad_json"] == 0,
              f"{reader['runs']} runs, failed {reader['failed']} ({reader['last_error']}), "
              f"crashed {reader['crashed']}, bad JSON {reader['bad_json']}")
    cameras_after = run.korvane.config("list").count("\n")
    run.check("the settings survived the restart on a full disk", cameras_after == cameras_before,
              f"{cameras_before} lines of `config list` before, {cameras_after} after")
    before = [rss for seconds, _, rss, _ in run.samples if rss and seconds < full_from]
    during = [rss for seconds, _, rss, _ in run.samples if rss and seconds >= full_from]
    base = max(before + [state.get("base_rss") or 0])
    # The first run's peak may come before the disk filled: then it is within the bound anyway.
    peak = max(during + run.korvane.peaks)
    run.check("memory within 1.5 x before + 64 MB", peak <= base * 1.5 + 64,
              f"{base:.0f} MB before the disk filled, peak {peak:.0f} MB (VmHWM of each run "
              f"{' '.join(f'{p:.0f}' for p in run.korvane.peaks)})")
    run.figures.append("resident MB each 30 s (F: disk full): " + " ".join(
        ("|" if rss is None else f"{rss:.0f}") + ("F" if full else "")
        for _, _, rss, full in run.samples))
    deleted_after = query(run.db, "SELECT count(*) FROM events WHERE kind = 'deleted' AND "
                                  "time_ms >= ?", int((full_until_epoch or 0) * 1000))[0][0]
    now = time.time()
    stale = [f for f in files_in(pictures) if now - f[2] > 86.4 + 120]
    run.check("retention deletes the oldest files once the disk has room",
              deleted_after > 0 and not stale,
              f"{deleted_after} deleted after; {len(stale)} pictures older than keep_days + 2 min "
              f"left ({sum(1 for f in stale if not f[1])} of them empty, "
              f"{sum(f[1] for f in stale) / 1e6:.1f} MB)")
    return run.report("full-disk")


SCENARIOS = {"unattended": (unattended, 13, 6), "channels": (channels, 20, 50),
             "full-disk": (full_disk, 10, 50)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("scenario", choices=SCENARIOS)
    parser.add_argument("--build", default=os.path.join(fleet.ROOT, "build", "default"))
    parser.add_argument("--minutes", type=float)
    parser.add_argument("--cameras", type=int)
    parser.add_argument("--drain-minutes", type=float, default=10,
                        help="longest wait for the outbox to empty after the timed part")
    parser.add_argument("--keep", action="store_true",
                        help="keep the run's folder (program folder, logs) for a look afterwards")
    args = parser.parse_args()
    scenario, minutes, cameras = SCENARIOS[args.scenario]
    args.minutes = args.minutes or minutes
    args.cameras = args.cameras or cameras
    if args.scenario == "unattended" and args.cameras < 4:
        parser.error("unattended needs at least 4 cameras (flapping, frozen, HTML, detecting)")
    os.nice(5)

    # Nothing outlives the run: the alarm ends it through the finally blocks.
    def late(*_):
        raise TimeoutError("soak.py: the run took far longer than planned")

    signal.signal(signal.SIGALRM, late)
    signal.alarm(int(args.minutes * 60 * 1.5 + args.drain_minutes * 60 + 600))
    if args.keep:
        folder = tempfile.mkdtemp(prefix=f"korvane-{args.scenario}-")
        print(f"soak.py: keeping {folder}", flush=True)
        sys.exit(scenario(args, folder))
    with tempfile.TemporaryDirectory(prefix=f"korvane-{args.scenario}-") as folder:
        status = scenario(args, folder)
    sys.exit(status)


if __name__ == "__main__":
    main()
