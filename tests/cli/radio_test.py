"""bft8 transmit and bft8 listen with a radio: Hamlib's rigctld serving its dummy radio (model 1).

The test starts its own rigctld (PTT by CAT) and its own PulseAudio daemon with a null sink (as
audio_server_test.py does), and stops both. The tool reaches the radio as a rigctld client; the test
reads the radio's PTT, split and dial through rigctl, as an operator's other program would. PTT must
be on while a transmission plays and off after it: at its end, after Ctrl-C or SIGTERM in the middle
of it, and when the sound server dies under it. Exit status 77 (skipped) only when rigctld or the
sound server cannot be started here.

usage: radio_test.py BFT8_TOOL
"""
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio_server_test as audio  # noqa: E402  (the sound server, feeds and listeners)

SKIP = 77
FT4_SLOT = 7.5
TEXT = "K1ABC W9XYZ RR73"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DummyRadio:
    """rigctld serving Hamlib's dummy radio, PTT by CAT, on a port of its own."""

    def __init__(self):
        self.port = free_port()
        self.address = f"127.0.0.1:{self.port}"
        self.process = None

    def start(self):
        if not shutil.which("rigctld") or not shutil.which("rigctl"):
            return "rigctld or rigctl is not installed"
        self.process = subprocess.Popen(["rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", str(self.port)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.process.poll() is not None:
                return f"rigctld exited with status {self.process.returncode}"
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return None
            except OSError:
                time.sleep(0.1)
        return "rigctld did not answer within 10 s"

    def ask(self, *words):
        """rigctl's answer lines to one command."""
        done = subprocess.run(["rigctl", "-m", "2", "-r", self.address, *words], capture_output=True, text=True,
                              timeout=10)
        return done.stdout.split()

    def ptt(self):
        return self.ask("t")[0]

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


class Transmission:
    """bft8 transmit in the background on the next FT4 slot, its clock moved so that the slot starts
    about two seconds after launch; the PTT states seen while it runs."""

    def __init__(self, test, extra=()):
        offset, boundary = audio.offset_for_boundary(time.time() + 2.0, FT4_SLOT)
        parity = ["--odd"] if round(boundary / FT4_SLOT) % 2 else []
        self.real_start = boundary - offset + 0.5
        self.process = subprocess.Popen(
            [audio.TOOL, "transmit", "--ft4", "--device", "pulse", "--radio", "rigctld", "--radio-port",
             test.radio.address, "--clock-offset", f"{offset:.6f}", *parity, *extra, TEXT],
            env=test.server.environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def wait_keyed(self, radio, seconds=8):
        return audio.wait_for(lambda: radio.ptt() == "1", seconds)

    def finish(self, timeout=30):
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, err


class RadioTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.radio = DummyRadio()
        reason = cls.radio.start()
        cls.server = audio.SoundServer()
        reason = reason or cls.server.start()
        if reason:
            cls.radio.stop()
            cls.server.close()
            print(f"skipped: {reason}")
            sys.exit(SKIP)

    @classmethod
    def tearDownClass(cls):
        cls.radio.stop()
        cls.server.close()

    def setUp(self):
        self.radio.ask("T", "0")
        self.radio.ask("F", "14080000")
        self.assertEqual(self.radio.ptt(), "0")

    def test_0_ptt_is_on_while_the_transmission_plays_and_off_after_it(self):
        tx = Transmission(self)
        self.assertTrue(tx.wait_keyed(self.radio), tx.process.stderr.read() if tx.process.poll() is not None else "")
        keyed_at = time.time()
        # Still keyed in the middle of the transmission, which lasts about 5 s.
        time.sleep(max(0.0, tx.real_start + 2.5 - time.time()))
        self.assertEqual(self.radio.ptt(), "1")
        status, err = tx.finish()
        self.assertEqual(status, 0, err)
        self.assertEqual(self.radio.ptt(), "0")
        self.assertGreater(time.time() - keyed_at, 4.0, "PTT dropped before the transmission ended")
        self.assertIn(TEXT, err)

    def test_1_a_signal_in_the_middle_releases_ptt(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                tx = Transmission(self)
                self.assertTrue(tx.wait_keyed(self.radio))
                time.sleep(max(0.0, tx.real_start + 1.0 - time.time()))
                tx.process.send_signal(sig)
                status, err = tx.finish(timeout=5)
                self.assertEqual(status, 128 + sig, err)
                self.assertIn("interrupted by signal", err)
                self.assertEqual(self.radio.ptt(), "0")

    def test_2_split_moves_the_transmit_vfo_and_is_undone(self):
        tx = Transmission(self, ["--split", "--freq", "2700"])
        self.assertTrue(tx.wait_keyed(self.radio))
        split = self.radio.ask("s")
        status, err = tx.finish()
        self.assertEqual(status, 0, err)
        self.assertEqual(split, ["1", "VFOB"])
        self.assertEqual(self.radio.ask("s")[0], "0")
        # The audio tone folds into 1500..2000 Hz (1700 Hz); the transmit VFO makes up the 1000 Hz
        # left. (rigctld's split frequency query answers from a cache, so VFO B is read itself.)
        tx_freq = self.radio.ask("V", "VFOB", "f")
        self.radio.ask("V", "VFOA")
        self.assertEqual(float(tx_freq[0]), 14080000 + 2700 - 1700, tx_freq)
        self.assertEqual(self.radio.ptt(), "0")

    def test_3_listen_logs_the_dial_the_radio_reads(self):
        self.radio.ask("F", "7047500")
        db = os.path.join(self.server.folder, "radio.db")
        offset, boundary = audio.offset_for_boundary(time.time() + 5.0, FT4_SLOT)
        listener = audio.Listener(self.server, ["--ft4", "--device", "pulse", "--db", db, "--clock-offset",
                                                f"{offset:.6f}", "--radio", "rigctld", "--radio-port",
                                                self.radio.address])
        self.assertTrue(audio.wait_for(lambda: "listening from" in listener.err(), 4.0), listener.err())
        wave_samples = audio.transmission(self.server.folder, "CQ K1ABC FN42", 1200)
        feed = audio.Feed(self.server, boundary - offset - 1.0, 1.0 + FT4_SLOT + 1.0, [(1.5, wave_samples)])
        found = audio.wait_for(lambda: "CQ K1ABC FN42" in listener.out(), FT4_SLOT + 8)
        listener.finish(signal.SIGINT)
        feed.stop()
        self.assertTrue(found, listener.out() + listener.err())
        rows = sqlite3.connect(db).execute("SELECT dial, text FROM spots").fetchall()
        self.assertEqual(rows, [(7047500.0, "CQ K1ABC FN42")])

    def test_4_an_unreachable_radio_is_reported_before_any_wait(self):
        started = time.time()
        done = subprocess.run([audio.TOOL, "transmit", "--device", "pulse", "--radio", "rigctld", "--radio-port",
                               f"127.0.0.1:{free_port()}", TEXT], env=self.server.environment, capture_output=True,
                              text=True, timeout=30)
        self.assertEqual(done.returncode, 4, done.stderr)
        self.assertIn("cannot reach radio model 2", done.stderr)
        self.assertLess(time.time() - started, 5.0, "the radio was tried only after waiting for a slot")
        started = time.time()
        missing = subprocess.run([audio.TOOL, "transmit", "--device", "7777", TEXT], env=self.server.environment,
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(missing.returncode, 4, missing.stderr)
        self.assertIn("no sound device '7777'", missing.stderr)
        self.assertLess(time.time() - started, 5.0, "the device was looked for only after waiting for a slot")

    def test_5_devices_fails_when_its_output_is_full(self):
        with open("/dev/full", "w") as full:
            done = subprocess.run([audio.TOOL, "devices"], env=self.server.environment, stdout=full,
                                  stderr=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertIn("cannot write to standard output", done.stderr)

    def test_6_listen_stops_when_its_output_is_full(self):
        offset, boundary = audio.offset_for_boundary(time.time() + 5.0, FT4_SLOT)
        err_path = os.path.join(self.server.folder, "full-listen.err")
        with open("/dev/full", "w") as full, open(err_path, "w") as err:
            process = subprocess.Popen([audio.TOOL, "listen", "--ft4", "--device", "pulse", "--db",
                                        os.path.join(self.server.folder, "full.db"), "--clock-offset",
                                        f"{offset:.6f}"], env=self.server.environment, stdout=full, stderr=err)
        read_err = lambda: open(err_path).read()
        self.assertTrue(audio.wait_for(lambda: "listening from" in read_err(), 4.0), read_err())
        wave_samples = audio.transmission(self.server.folder, "CQ K1ABC FN42", 1200)
        feed = audio.Feed(self.server, boundary - offset - 1.0, 1.0 + FT4_SLOT + 1.0, [(1.5, wave_samples)])
        ended = audio.wait_for(lambda: process.poll() is not None, FT4_SLOT + 10)
        feed.stop()
        if not ended:
            process.kill()
        process.wait()
        self.assertTrue(ended, "listen went on with nowhere to write:\n" + read_err())
        self.assertEqual(process.returncode, 3, read_err())
        self.assertIn("cannot write to standard output", read_err())

    def test_9_a_sound_server_that_dies_mid_transmission_releases_ptt(self):
        tx = Transmission(self)
        self.assertTrue(tx.wait_keyed(self.radio))
        time.sleep(max(0.0, tx.real_start + 1.0 - time.time()))
        self.server.kill()
        status, err = tx.finish(timeout=20)
        self.assertEqual(status, 4, err)
        self.assertIn("sound device failed", err)
        self.assertEqual(self.radio.ptt(), "0")


if __name__ == "__main__":
    audio.TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
