"""What the binding tests share: the seed of their noise (BFT8_TEST_SEED), slots of seeded noise with
waves added, the sorted texts of what a decode gave, and the peak memory of code run in a fresh
interpreter."""

import os
import subprocess
import sys

import numpy as np

SEED = int(os.environ.get("BFT8_TEST_SEED", "1"))


def seeded_noise(samples, noise, seed):
    """`samples` float32 values of Gaussian noise with standard deviation `noise`."""
    rng = np.random.default_rng(seed)
    return (noise * rng.standard_normal(samples)).astype(np.float32)


def add_wave(audio, wave, first):
    """Adds a buffer of float32 samples into `audio` from index `first` on, cut at the audio's end."""
    wave = np.frombuffer(wave, dtype=np.float32)
    audio[first:first + len(wave)] += wave[:len(audio) - first]


def texts(results):
    """The sorted texts of decodes or records."""
    return sorted(r.text for r in results)


def peak_kib(code, timeout=120):
    """Runs `code` in a fresh interpreter, which must end cleanly, and returns its peak resident size
    in KiB."""
    code += "import resource\nprint(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n"
    env = dict(os.environ)
    # AddressSanitizer keeps up to 256 MB of freed memory in quarantine, which the peak would count:
    # a small quarantine keeps the figure about what the binding holds.
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":quarantine_size_mb=16"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout, env=env)
    assert out.returncode == 0, out.stderr
    return int(out.stdout)
