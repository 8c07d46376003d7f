"""Minutes of crowded FT8 or FT4 audio played through a sound server into `bft8 listen`.

Starts a PulseAudio daemon of its own with a null sink, plays seeded noise with 20 transmissions in
every slot (-20..+5 dB in 2500 Hz, 200..2800 Hz, starting 0.3..0.9 s after their boundary) into
it, while `bft8 listen` captures the sink's monitor through PortAudio with its clock moved so that
a slot boundary falls two seconds into the audio. Prints what was sent and listen's own summary
(slots, decodes, decoding CPU per slot, how long after each slot its decodes were stored).

With --browsers N, listen also serves its web page (--http) and N threads open and close its api,
page and event stream all the while; listen's resident memory is printed once a minute, and the
page's status (slots decoded, late, lost) at the end.

usage: /usr/bin/python3 bench/listen_server.py BFT8_TOOL MINUTES [--ft4] [--browsers N]
"""
import http.client
import json
import math
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import wave

import numpy as np

RATE = 12000
NOISE = 0.02
LEAD = 2.0  # s of audio before the first slot boundary


def start_server(folder):
    environment = dict(os.environ, XDG_RUNTIME_DIR=folder + "/run", HOME=folder + "/home",
               PULSE_SERVER=f"unix:{folder}/native")
    os.makedirs(folder + "/run", mode=0o700)
    os.makedirs(folder + "/home")
    with open(folder + "/server.pa", "w") as f:
        f.write("load-module module-null-sink sink_name=bft8_bench rate=48000 channels=1\n"
                "set-default-sink bft8_bench\nset-default-source bft8_bench.monitor\n"
                f"load-module module-native-protocol-unix auth-anonymous=1 socket={folder}/native\n")
    server = subprocess.Popen(["pulseaudio", "-n", "-F", folder + "/server.pa", "--exit-idle-time=-1",
                               "--daemonize=no", "--use-pid-file=no"], env=environment,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if subprocess.run(["pactl", "info"], env=environment, capture_output=True).returncode == 0:
            return server, environment
        time.sleep(0.1)
    server.kill()
    sys.exit("the sound server did not start")


def random_text(rng):
    def call():
        return (rng.choice("ABCDEFGHIKLMNOPRSTUVWZ") + rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") +
                str(rng.randrange(10)) + "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ")
                                                 for _ in range(rng.randrange(1, 4))))
    pick = rng.random()
    if pick < 0.3:
        grid = rng.choice("ABCDEFGHIJKLMNOPQR") + rng.choice("ABCDEFGHIJKLMNOPQR") + f"{rng.randrange(100):02d}"
        return f"CQ {call()} {grid}"
    if pick < 0.7:
        return f"{call()} {call()} {rng.randrange(-24, 10):+03d}"
    return f"{call()} {call()} RR73"


def make_audio(tool, folder, slots, slot_length, ft4):
    """Noise from LEAD s before the first boundary with 20 transmissions a slot; and the count."""
    rng = random.Random(5)
    audio = np.random.default_rng(5).normal(0, NOISE, int((LEAD + slots * slot_length + 2) * RATE))
    audio = audio.astype(np.float32)
    # Noise power in the 2500 Hz reference band, for the SNR of each transmission.
    band_noise = NOISE ** 2 * 2500 / (RATE / 2)
    sent = 0
    for k in range(slots):
        for i in range(20):
            path = folder + "/tx.wav"
            freq = 200 + 2600 * i / 20 + rng.random() * 40
            subprocess.run([tool, "encode", "-q", *(["--ft4"] if ft4 else []), "--freq", f"{freq:.1f}",
                            "--start", "0", "-o", path, random_text(rng)], check=True)
            with wave.open(path) as w:
                tx = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float32) / 32768
            amplitude = math.sqrt(2 * 10 ** (rng.uniform(-20, 5) / 10) * band_noise)
            at = int((LEAD + k * slot_length + 0.3 + 0.6 * rng.random()) * RATE)
            audio[at:at + len(tx)] += amplitude * tx[: len(audio) - at]
            sent += 1
    return audio, sent


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path, limit=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", path)
        answer = connection.getresponse()
        return answer.read(limit) if limit else answer.read()
    finally:
        connection.close()


class Browsers:
    """n threads that open the page's api, page and event stream, read a little and go, until stopped."""

    def __init__(self, port, n):
        self.port, self.answered, self.failed = port, 0, 0
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self.browse, args=(b,)) for b in range(n)]
        for t in self.threads:
            t.start()

    def browse(self, b):
        path = ["/events", "/api/decodes", "/", "/api/status"][b % 4]
        while not self.stopping.is_set():
            try:
                get(self.port, path, 200 if path == "/events" else None)
                self.answered += 1
            except OSError:
                self.failed += 1
            self.stopping.wait(0.05)

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join()


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) / 1024


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tool, minutes, ft4 = sys.argv[1], float(sys.argv[2]), "--ft4" in sys.argv[3:]
    browsers = int(sys.argv[sys.argv.index("--browsers") + 1]) if "--browsers" in sys.argv else 0
    port = free_port()
    slot_length = 7.5 if ft4 else 15.0
    slots = int(minutes * 60 / slot_length)
    folder = tempfile.mkdtemp(prefix="bft8-listen-bench-")
    server, environment = start_server(folder)
    try:
        audio, sent = make_audio(tool, folder, slots, slot_length, ft4)
        start_at = time.time() + 4.0
        boundary = math.ceil((start_at + LEAD) / slot_length) * slot_length
        offset = boundary - (start_at + LEAD)
        with open(folder + "/listen.out", "w") as out, open(folder + "/listen.err", "w") as err:
            listen = subprocess.Popen([tool, "listen", *(["--ft4"] if ft4 else []), "--device", "pulse", "--db",
                                       folder + "/spots.db", "--clock-offset", f"{offset:.6f}",
                                       *(["--http", f"127.0.0.1:{port}"] if browsers else [])],
                                      env=environment, stdout=out, stderr=err)
        time.sleep(max(0.0, start_at - time.time()))
        feed = subprocess.Popen(["pacat", "--playback", "--raw", "--format=float32le", f"--rate={RATE}",
                                 "--channels=1", "--latency-msec=50"], stdin=subprocess.PIPE, env=environment)
        crowd = Browsers(port, browsers) if browsers else None
        memory = []
        if browsers:
            writer = threading.Thread(target=lambda: (feed.stdin.write(audio.tobytes()), feed.stdin.close()))
            writer.start()
            while feed.poll() is None:
                memory.append(resident_mb(listen.pid))
                time.sleep(min(60.0, minutes * 60 / 4))
            writer.join()
        else:
            feed.stdin.write(audio.tobytes())
            feed.stdin.close()
        feed.wait()
        time.sleep(2 + slot_length)
        if crowd:
            crowd.stop()
            memory.append(resident_mb(listen.pid))
            print(f"{browsers} browsers: {crowd.answered} requests answered, {crowd.failed} failed; listen's "
                  f"resident memory by the minute: {' '.join(f'{m:.0f}' for m in memory)} MB")
            print("status:", json.loads(get(port, "/api/status")))
        listen.send_signal(signal.SIGINT)
        status = listen.wait(timeout=60)
        with open(folder + "/listen.out") as f:
            printed = sum(1 for _ in f)
        with open(folder + "/listen.err") as f:
            summary = f.read()
        print(f"{'FT4' if ft4 else 'FT8'}: {sent} transmissions sent in {slots} slots; listen exit {status}, "
              f"{printed} decodes printed")
        print(summary, end="")
    finally:
        server.kill()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
