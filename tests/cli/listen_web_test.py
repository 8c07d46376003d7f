"""bft8 listen --http against a real sound server and a real browser.

The sound server is the one audio_server_test.py starts (a PulseAudio daemon of the test's own with
a null sink); two FT4 slots with transmissions are played into it while 200 browsers' worth of
connections come and go on the page's port, then headless Chromium renders the page. Exit status 77
(skipped) when the sound server cannot start here or no Chromium is installed.

usage: listen_web_test.py BFT8_TOOL
"""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import audio_server_test as sound
from audio_server_test import FT4_SLOT, Feed, Listener, SoundServer, offset_for_boundary, transmission, wait_for

BROWSERS = 200


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path, limit=None, timeout=10):
    """The status and body of a GET; at most limit bytes of the body (an event stream never ends)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", path)
        answer = connection.getresponse()
        return answer.status, answer.read(limit) if limit else answer.read()
    finally:
        connection.close()


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


class Browsers:
    """BROWSERS threads that open the page's api and event stream, read a little and go, again and
    again until stopped."""

    def __init__(self, port):
        self.port, self.answered, self.failed = port, 0, []
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.browse, args=(b,)) for b in range(BROWSERS)]
        for t in self.threads:
            t.start()

    def browse(self, b):
        paths = ["/events", "/api/decodes", "/", "/api/status"]
        while not self.stopping.is_set():
            path = paths[b % len(paths)]
            try:
                status, _ = get(self.port, path, limit=200 if path == "/events" else None)
                with self.lock:
                    self.answered += status == 200
            except OSError as e:
                with self.lock:
                    self.failed.append(f"{path}: {e}")
            self.stopping.wait(0.05)

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join()


def chromium_dom(port):
    profile = tempfile.mkdtemp(prefix="bft8-listen-web-")
    command = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--disable-quic", f"--user-data-dir={profile}",
               "--timeout=5000", "--dump-dom", f"http://127.0.0.1:{port}/"]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=60).stdout
    finally:
        shutil.rmtree(profile, ignore_errors=True)


class ListenWebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("chromium"):
            print("skipped: no chromium here")
            sys.exit(sound.SKIP)
        cls.server = SoundServer()
        reason = cls.server.start()
        if reason:
            cls.server.close()
            print(f"skipped: the sound server cannot start here: {reason}")
            sys.exit(sound.SKIP)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_listen_serves_its_page_while_browsers_come_and_go(self):
        folder = self.server.folder
        first = [(0.5, transmission(folder, "CQ W9XYZ EN37", 1200)),
                 (0.5, transmission(folder, "K1ABC G4ABC IO91", 1800))]
        second = [(0.5 + FT4_SLOT, transmission(folder, "G4ABC K1ABC R-07", 1500))]
        port = free_port()
        offset, boundary = offset_for_boundary(time.time() + 5.0, FT4_SLOT)
        listener = Listener(self.server, ["--ft4", "--device", "pulse", "--dial", "14.080M", "--my-call", "K1ABC",
                                          "--db", os.path.join(folder, "web.db"), "--clock-offset", f"{offset:.6f}",
                                          "--http", f"127.0.0.1:{port}"])
        try:
            self.assertTrue(wait_for(lambda: "listening from" in listener.err(), 4.0), listener.err())
            real_boundary = boundary - offset
            lead = 1.0
            resident_before = resident_kb(listener.process.pid)
            feed = Feed(self.server, real_boundary - lead, lead + 2 * FT4_SLOT + 1.0,
                        [(lead + at, s) for at, s in first + second])
            self.assertLess(feed.late, 0.1, "the noise could not be started in time")
            browsers = Browsers(port)
            second_done = sound.slot_name(boundary + FT4_SLOT) + "\tslot"
            # Generous for sanitizer builds, whose final passes take seconds; it waits only as long as needed.
            done = wait_for(lambda: second_done in listener.out(), 2 * FT4_SLOT + 30)
            browsers.stop()
            resident_after = resident_kb(listener.process.pid)
            feed.stop()
            self.assertTrue(done, listener.out() + listener.err())
            dom = chromium_dom(port)
            status_code, status = get(port, "/api/status")
            _, decodes = get(port, "/api/decodes")
            _, heard = get(port, "/api/heard")
            picture_code, picture = get(port, "/waterfall/14080000-FT4")
            coast_code, _ = get(port, "/coast.path")
        finally:
            exit_status = listener.finish(signal.SIGINT)
        self.assertEqual(exit_status, 0, listener.err())

        # The browsers were answered throughout, and the decoding kept its time meanwhile.
        self.assertEqual(browsers.failed, [])
        self.assertGreater(browsers.answered, BROWSERS)
        print(f"{browsers.answered} requests answered; listen's resident memory {resident_before} kB before the "
              f"browsers, {resident_after} kB after")
        if "ASAN_OPTIONS" not in os.environ:  # AddressSanitizer holds freed memory back on purpose
            self.assertLess(resident_after - resident_before, 64 * 1024)
        self.assertEqual(status_code, 200)
        status = json.loads(status)
        self.assertEqual(status["segments"], 1, status)
        self.assertGreaterEqual(status["slots"], 2, status)
        self.assertEqual((status["late"], status["lost"]), (0, 0), status)
        self.assertEqual(status["reporting"], "off", status)
        self.assertEqual(status["receiver"], "K1ABC", status)
        for complaint in ("lost", "dropped", "missing", "overrun", "behind"):
            self.assertNotIn(complaint, listener.err())

        # The decodes, early ones marked, on the dial's segment; the heard locators.
        decodes = json.loads(decodes)
        self.assertEqual(decodes["segments"], ["14080000-FT4"])
        texts = {d["text"]: d for d in decodes["decodes"]}
        self.assertEqual(sorted(texts), ["CQ W9XYZ EN37", "G4ABC K1ABC R-07", "K1ABC G4ABC IO91"], decodes)
        self.assertTrue(any(d["early"] for d in decodes["decodes"]), decodes)
        self.assertEqual({d["band"] for d in decodes["decodes"]}, {"20m"})
        self.assertAlmostEqual(texts["CQ W9XYZ EN37"]["rf"], 14081200, delta=5)
        self.assertEqual(set(json.loads(heard)), {"EN37", "IO91"})

        # The page as a browser renders it: the decodes, the own call marked, the waterfall.
        for text in texts:
            self.assertIn(text, dom, dom[:3000])
        self.assertIn('class="mine"', dom)
        self.assertIn("/waterfall/14080000-FT4", dom)
        self.assertIn("K1ABC · 1 segment · ", dom)
        self.assertEqual(picture_code, 200)
        self.assertEqual(picture[:8], b"\x89PNG\r\n\x1a\n")
        if coast_code == 200:  # the build found a coastline to draw
            self.assertIn('class="coast"', dom)


if __name__ == "__main__":
    sound.TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
