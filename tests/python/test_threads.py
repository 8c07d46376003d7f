"""Decoders in different threads run at the same time: every call into bft8x releases the
interpreter lock. Its own ctest entry, run alone, so that other tests do not take the cores it
compares; the margin is generous, as this checks parallelism, not speed."""

import os
import threading
import time

import numpy as np
import pytest

import bft8
from binding_support import SEED, texts
from test_decoder import slot

CALLS = ["AA1AA", "W9XYZ", "K1ABC", "N0ABC", "DL1XYZ", "JA1ABC"]
SENT = {"CQ %s FN42" % call for call in CALLS}


def busy_slot(seed):
    rng = np.random.default_rng(seed)
    sent = [("CQ %s FN42" % CALLS[i], 500.0 + 350.0 * i + rng.uniform(0, 100)) for i in range(len(CALLS))]
    return slot(sent, seed=seed)


def usable_cores():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)


@pytest.mark.skipif(usable_cores() < 2, reason="needs two cores")
def test_four_threads_finish_four_slots_faster_than_one():
    slots = [busy_slot(SEED + i) for i in range(4)]
    decoders = [bft8.Decoder() for _ in slots]
    decoders[0].decode(slots[0])   # first-call costs (loading, plans) stay out of the timing

    def one_thread():
        return [texts(decoders[0].decode(s)) for s in slots]

    def four_threads():
        together = [None] * len(slots)

        def work(i):
            together[i] = texts(decoders[i].decode(slots[i]))

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(slots))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        return together

    # The shortest of three rounds each: what other processes take from a round does not count.
    durations = {one_thread: [], four_threads: []}
    for _ in range(3):
        for run, times in durations.items():
            start = time.perf_counter()
            found = run()
            times.append(time.perf_counter() - start)
            assert all(SENT <= set(slot_texts) for slot_texts in found), "seed %d" % SEED
            if run is one_thread:
                alone = found
            else:
                assert found == alone, "seed %d" % SEED
    for d in decoders:
        d.close()

    alone_s, together_s = min(durations[one_thread]), min(durations[four_threads])
    # Four slots on at least two cores: ideally half the time or less; 0.8 leaves room for a busy host.
    assert together_s < 0.8 * alone_s, "one thread %.3f s, four threads %.3f s" % (alone_s, together_s)
