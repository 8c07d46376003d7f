"""bft8 listen and bft8 transmit against a real sound server.

The test starts its own PulseAudio daemon with a null sink (its monitor is the capture side), talks
to it through PortAudio's ALSA host and the ALSA "pulse" device, and stops it at the end. Audio is
fed as a radio would: a continuous stream of noise with transmissions placed on the slot times of
the tool's clock, which --clock-offset moves so that a slot boundary comes within two seconds.
Exit status 77 (skipped) only when the server cannot be started here.

usage: audio_server_test.py BFT8_TOOL
"""
import array
import math
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave

TOOL = None
SKIP = 77
RATE = 12000
FT4_SLOT = 7.5


def server_config(folder):
    return (
        "load-module module-null-sink sink_name=bft8_test rate=48000 channels=1\n"
        "set-default-sink bft8_test\n"
        "set-default-source bft8_test.monitor\n"
        f"load-module module-native-protocol-unix auth-anonymous=1 socket={folder}/native\n"
    )


class SoundServer:
    """A PulseAudio daemon of the test's own, in a private folder."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="bft8-pulse-")
        self.environment = dict(os.environ)
        runtime = os.path.join(self.folder, "run")
        home = os.path.join(self.folder, "home")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(home)
        self.environment.update(XDG_RUNTIME_DIR=runtime, HOME=home, PULSE_SERVER=f"unix:{self.folder}/native",
                        XDG_DATA_HOME=os.path.join(self.folder, "data"))
        # Under AddressSanitizer: the sound system's plugins, which ALSA unloads when PortAudio stops,
        # leave a few bytes that LeakSanitizer can only name as an unknown module, so leak checking
        # is off for the commands that open a device (test_live checks the listening loop's own).
        if "ASAN_OPTIONS" in self.environment:
            self.environment["ASAN_OPTIONS"] += ":detect_leaks=0"
        self.process = None

    def start(self):
        """None when the server runs, else the reason it could not start."""
        if not shutil.which("pulseaudio") or not shutil.which("pacat"):
            return "pulseaudio or pacat is not installed"
        config = os.path.join(self.folder, "server.pa")
        with open(config, "w") as f:
            f.write(server_config(self.folder))
        self.log = open(os.path.join(self.folder, "server.log"), "w")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "-F", config, "--exit-idle-time=-1", "--daemonize=no", "--use-pid-file=no",
             "--log-target=stderr"], env=self.environment, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.process.poll() is not None:
                return f"pulseaudio exited with status {self.process.returncode}"
            if subprocess.run(["pactl", "info"], env=self.environment, capture_output=True).returncode == 0:
                return None
            time.sleep(0.1)
        return "pulseaudio did not answer within 10 s"

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def close(self):
        self.kill()
        shutil.rmtree(self.folder, ignore_errors=True)


def read_wav(path):
    with wave.open(path) as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1 and w.getframerate() == RATE
        return [s / 32768.0 for s in array.array("h", w.readframes(w.getnframes()))]


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(array.array("h", (int(max(-1.0, min(1.0, s)) * 32767) for s in samples)).tobytes())


def transmission(folder, text, freq):
    path = os.path.join(folder, "tx.wav")
    subprocess.run([TOOL, "encode", "--ft4", "--freq", str(freq), "--start", "0", "-o", path, text],
                   check=True, capture_output=True)
    return read_wav(path)[: int(5.1 * RATE)]


class Feed:
    """Noise played into the null sink from real time start_at on, with transmissions mixed in at
    given seconds after it. The samples are made first, so a slow machine does not move them."""

    def __init__(self, server, start_at, seconds, signals, clip=None):
        rng = random.Random(16)
        samples = [rng.gauss(0.0, 0.02) for _ in range(int(seconds * RATE))]
        if clip:  # noise far beyond full scale from clip[0] to clip[1] s
            for i in range(int(clip[0] * RATE), int(clip[1] * RATE)):
                samples[i] = rng.gauss(0.0, 1.5)
        for at, wave_samples in signals:
            first = int(at * RATE)
            for i, s in enumerate(wave_samples):
                samples[first + i] += 0.3 * s
        self.late = time.time() - start_at
        if self.late < 0:
            time.sleep(-self.late)
        self.process = subprocess.Popen(
            ["pacat", "--playback", "--raw", "--format=float32le", f"--rate={RATE}", "--channels=1",
             "--latency-msec=50"], stdin=subprocess.PIPE, env=server.environment)
        self.start = time.time()
        # pacat takes the samples as fast as it plays them: a thread of its own writes them.
        self.writer = threading.Thread(target=self.write, args=(array.array("f", samples).tobytes(),))
        self.writer.start()

    def write(self, data):
        try:
            self.process.stdin.write(data)
            self.process.stdin.close()
        except BrokenPipeError:
            pass

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()
        self.writer.join()


def offset_for_boundary(real_time, slot):
    """A clock offset that puts a slot boundary of the tool's clock at real_time; and that boundary."""
    boundary = math.ceil(real_time / slot) * slot
    return boundary - real_time, boundary


def slot_name(utc):
    t = time.gmtime(math.floor(utc))
    return time.strftime("%H%M%S", t) + f".{int(round((utc - math.floor(utc)) * 10)) % 10}"


def iso_time(utc):
    whole = math.floor(utc)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(whole)) + f".{int(round((utc - whole) * 1000)):03d}Z"


def wait_for(predicate, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


class Listener:
    """bft8 listen in the background, its output collected as it comes."""

    def __init__(self, server, args):
        self.out_path = os.path.join(server.folder, f"listen-{time.time_ns()}.out")
        self.err_path = self.out_path + ".err"
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen([TOOL, "listen", *args], env=server.environment, stdout=out, stderr=err)

    def out(self):
        with open(self.out_path) as f:
            return f.read()

    def err(self):
        with open(self.err_path) as f:
            return f.read()

    def finish(self, sig):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            return self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


class AudioServerTest(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        cls.server = SoundServer()
        reason = cls.server.start()
        if reason:
            cls.server.close()
            print(f"skipped: the sound server cannot start here: {reason}")
            sys.exit(SKIP)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def db(self, name):
        return os.path.join(self.server.folder, name)

    def start_listening(self, db, extra=()):
        """bft8 listen on FT4, its clock moved so that a slot boundary comes 5 s after its start (time
        enough to open the device and make the test's audio); the listener, that boundary in the
        tool's time and in real time, and the clock offset."""
        offset, boundary = offset_for_boundary(time.time() + 5.0, FT4_SLOT)
        listener = Listener(self.server, ["--ft4", "--device", "pulse", "--db", db, "--clock-offset",
                                          f"{offset:.6f}", *extra])
        self.assertTrue(wait_for(lambda: "listening from" in listener.err(), 4.0), listener.err())
        return listener, boundary, boundary - offset, offset

    def test_0_devices_lists_the_server(self):
        listed = subprocess.run([TOOL, "devices"], env=self.server.environment, capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        rows = [line.split("\t") for line in listed.stdout.splitlines()]
        pulse = [r for r in rows if r[-1] == "pulse"]
        self.assertEqual(len(pulse), 1, listed.stdout)
        self.assertNotEqual(pulse[0][1], "in 0", listed.stdout)  # capture and playback channels
        self.assertNotEqual(pulse[0][2], "out 0", listed.stdout)

    def test_1_listen_decodes_early_and_final_and_logs_every_slot_though_held_up(self):
        folder = self.server.folder
        first = transmission(folder, "CQ K1ABC FN42", 1200)
        compound = transmission(folder, "CQ PJ4/K9ZZZ", 2000)
        second = transmission(folder, "K1ABC W9XYZ -12", 1600)
        late = transmission(folder, "W9XYZ G4ABC R-07", 800)
        db = self.db("listen.db")
        # The capture joins the server first: a monitor joined while a stream plays lags behind it.
        listener, boundary, real_boundary, _ = self.start_listening(db, ["--dial", "14.080M"])
        # The noise starts a second before the first slot; each transmission starts on time, 0.5 s
        # after its boundary. The third slot is noise alone, the fourth clips.
        lead = 1.0
        feed = Feed(self.server, real_boundary - lead, lead + 4 * FT4_SLOT + 1.0,
                    [(lead + 0.5, first), (lead + 0.5, compound), (lead + 0.5 + FT4_SLOT, second),
                     (lead + 3.0 + FT4_SLOT, late)],
                    clip=(lead + 3 * FT4_SLOT + 0.5, lead + 4 * FT4_SLOT - 0.5))
        self.assertLess(feed.late, 0.1, "the noise could not be started in time")
        # The listener is held up for 1.5 s in the middle of the first transmission, as a loaded
        # machine may hold it: the server keeps the audio, and the late reads move nothing.
        time.sleep(max(0.0, real_boundary + 2.0 - time.time()))
        listener.process.send_signal(signal.SIGSTOP)
        time.sleep(1.5)
        listener.process.send_signal(signal.SIGCONT)
        # The early line of the first slot comes before that slot has ended.
        early = wait_for(lambda: "CQ K1ABC FN42\tearly" in listener.out(), FT4_SLOT + 4)
        early_at = time.time()
        clip_name = slot_name(boundary + 3 * FT4_SLOT)
        found = wait_for(lambda: f"{clip_name}\tslot" in listener.out(), 4 * FT4_SLOT + 8)
        status = listener.finish(signal.SIGINT)
        feed.stop()
        out, err = listener.out(), listener.err()
        self.assertTrue(early and found, f"stdout:\n{out}\nstderr:\n{err}")
        self.assertLess(early_at, real_boundary + FT4_SLOT, out)
        self.assertEqual(status, 0, err)
        rows = [line.split("\t") for line in out.splitlines()]
        decodes = [f for f in rows if f[1] != "slot"]
        slots = {f[0]: f for f in rows if f[1] == "slot"}
        firsts = {f[4]: f for f in decodes if f[-1] != "amended"}
        self.assertEqual(firsts["CQ K1ABC FN42"][0], slot_name(boundary), out)
        self.assertEqual(firsts["CQ K1ABC FN42"][-1], "early", out)
        self.assertEqual(firsts["K1ABC W9XYZ -12"][0], slot_name(boundary + FT4_SLOT), out)
        self.assertEqual(sorted(firsts), ["CQ K1ABC FN42", "CQ PJ4/K9ZZZ", "K1ABC W9XYZ -12", "W9XYZ G4ABC R-07"],
                         out)
        # A transmission from a clock 2.5 s late is still going on at the early passes: the final
        # pass adds its line, unmarked.
        self.assertNotIn(firsts["W9XYZ G4ABC R-07"][-1], ("early", "amended"), out)
        self.assertAlmostEqual(float(firsts["W9XYZ G4ABC R-07"][2]), 2.5, delta=0.3)
        for text, fields in firsts.items():
            if text != "W9XYZ G4ABC R-07":  # dt: on time, give or take the server's latency
                self.assertLess(abs(float(fields[2])), 0.3, out)
        # Every slot has its line, the empty one too; the clipping one says so, on stderr as well.
        self.assertEqual(slots[slot_name(boundary)][2], "2 decodes", out)
        self.assertEqual(slots[slot_name(boundary + FT4_SLOT)][2], "2 decodes", out)
        self.assertEqual(slots[slot_name(boundary + 2 * FT4_SLOT)][2], "0 decodes", out)
        self.assertNotIn("CLIPPING", slots[slot_name(boundary + 2 * FT4_SLOT)], out)
        self.assertIn("CLIPPING", slots[clip_name], out)
        self.assertIn(f"slot {clip_name}: the input clips", err)
        for complaint in ("lost", "dropped", "missing", "overrun", "behind"):
            self.assertNotIn(complaint, err)
        rows = sqlite3.connect(db).execute(
            "SELECT time, protocol, dial, text, de_call, to_call, grid, report FROM spots ORDER BY time, text").fetchall()
        self.assertEqual(rows, [
            (iso_time(boundary), "FT4", 14080000.0, "CQ K1ABC FN42", "K1ABC", None, "FN42", None),
            (iso_time(boundary), "FT4", 14080000.0, "CQ PJ4/K9ZZZ", "PJ4/K9ZZZ", None, None, None),
            (iso_time(boundary + FT4_SLOT), "FT4", 14080000.0, "K1ABC W9XYZ -12", "W9XYZ", "K1ABC", None, -12),
            (iso_time(boundary + FT4_SLOT), "FT4", 14080000.0, "W9XYZ G4ABC R-07", "G4ABC", "W9XYZ", None, -7)])
        spots = subprocess.run([TOOL, "spots", "--db", db, "--call", "w9xyz"], capture_output=True, text=True)
        self.assertEqual(spots.returncode, 0, spots.stderr)
        self.assertEqual(sorted(l.split("\t")[-1] for l in spots.stdout.splitlines()),
                         ["K1ABC W9XYZ -12", "W9XYZ G4ABC R-07"])
        # The callsign table is kept beside the spot log.
        with open(self.db("listen.calls")) as calls:
            self.assertIn("PJ4/K9ZZZ\n", calls.read())

    def test_1b_the_callsign_table_survives_a_restart(self):
        # A new listening session on the same spot log: the compound callsign heard in full in the
        # first session resolves when it comes as a hash.
        hashed = transmission(self.server.folder, "W9XYZ <PJ4/K9ZZZ>", 1400)
        listener, boundary, real_boundary, _ = self.start_listening(self.db("listen.db"))
        feed = Feed(self.server, real_boundary - 1.0, FT4_SLOT + 2.0, [(1.5, hashed)])
        found = wait_for(lambda: f"{slot_name(boundary)}\tslot" in listener.out(), FT4_SLOT + 8)
        listener.finish(signal.SIGINT)
        feed.stop()
        out = listener.out()
        self.assertTrue(found, out + listener.err())
        self.assertIn("\tW9XYZ <PJ4/K9ZZZ>", out)
        self.assertNotIn("<...>", out)

    def test_2_transmit_plays_on_the_slot_boundary(self):
        recording = os.path.join(self.server.folder, "monitor.wav")
        listener, boundary, _, offset = self.start_listening(self.db("transmit.db"))
        recorder = subprocess.Popen(["parec", "--file-format=wav", f"--rate={RATE}", "--channels=1",
                                     "--format=s16le", "--latency-msec=50", recording], env=self.server.environment)
        # The listener's clock: the next slot of the boundary's parity is that boundary.
        parity = ["--odd"] if round(boundary / FT4_SLOT) % 2 else []
        sent = subprocess.run([TOOL, "transmit", "--ft4", "--device", "pulse", "--freq", "1000", *parity,
                               "--clock-offset", f"{offset:.6f}", "K1ABC W9XYZ RR73"],
                              env=self.server.environment, capture_output=True, text=True, timeout=30)
        heard = wait_for(lambda: "K1ABC W9XYZ RR73" in listener.out(), FT4_SLOT + 4)
        listener.finish(signal.SIGINT)
        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=10)
        self.assertEqual(sent.returncode, 0, sent.stderr)
        self.assertIn(f"slot {slot_name(boundary)}", sent.stderr)
        self.assertTrue(heard, listener.out() + listener.err())
        fields = next(l.split("\t") for l in listener.out().splitlines() if "\tK1ABC W9XYZ RR73" in l)
        self.assertEqual(fields[0], slot_name(boundary))
        self.assertLess(abs(float(fields[2])), 0.3, fields)
        # The recording holds what the sink played, with idle time left out: it is cut to start 0.3 s
        # before the transmission, so that one slot from its start holds all of it.
        samples = read_wav(recording)
        onset = next(i for i in range(0, len(samples), 120) if max(map(abs, samples[i:i + 120])) > 0.1)
        write_wav(recording, samples[max(0, onset - int(0.3 * RATE)):])
        decoded = subprocess.run([TOOL, "decode", "--ft4", recording], capture_output=True, text=True)
        self.assertIn("\tK1ABC W9XYZ RR73", decoded.stdout, decoded.stderr)

    def test_3_a_vanished_server_ends_listen_with_an_error(self):
        listener = Listener(self.server, ["--ft4", "--device", "pulse", "--db", self.db("vanish.db")])
        self.assertTrue(wait_for(lambda: "listening from" in listener.err(), 10), listener.err())
        self.server.kill()
        ended = wait_for(lambda: listener.process.poll() is not None, 15)
        status = listener.finish(signal.SIGKILL)
        self.assertTrue(ended, "listen kept running after the server was gone:\n" + listener.err())
        self.assertEqual(status, 4, listener.err())
        self.assertIn("stopped delivering audio", listener.err())


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
