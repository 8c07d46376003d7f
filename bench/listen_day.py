#!/usr/bin/python3
"""A simulated day through `bft8 listen --replay -`: bft8_busy_band_audio writes slot after slot of
busy FT8 audio (fresh nonstandard callsigns in every slot, each later answered by its hash alone)
into the listening loop, which decodes it as fast as its decoder goes and stores every slot in a
spot log. Prints, per hour of slots: the wall time per slot, the listening process's resident
memory at the hour's end, decodes per slot, and how many of the hashed answers were shown with their
callsign (one slot after the CQ, and --back slots after it) rather than as <...>.

    bench/listen_day.py --build build/release [--slots 5760] [--decoder --basic] [--cores 8-11]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

SLOTS_PER_HOUR = 240


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--slots", type=int, default=5760)
    ap.add_argument("--back", type=int, default=20)
    ap.add_argument("--decoder", default="--basic", help="listen's decoder option ('' for the default)")
    ap.add_argument("--cores", default="8-11", help="taskset list for both processes (at most 4 cores)")
    ap.add_argument("--folder", default=None, help="where the spot log and the outputs go")
    args = ap.parse_args()
    folder = args.folder or tempfile.mkdtemp(prefix="bft8-day-")
    os.makedirs(folder, exist_ok=True)
    replies_path = os.path.join(folder, "replies.txt")
    tool = os.path.join(args.build, "cli", "bft8")
    audio = os.path.join(args.build, "bench", "bft8_busy_band_audio")
    pin = ["nice", "-n", "19", "taskset", "-c", args.cores]
    gen = subprocess.Popen(pin + [audio, "--slots", str(args.slots), "--back", str(args.back), "--replies",
                                  replies_path], stdout=subprocess.PIPE)
    listen_cmd = pin + [tool, "listen"] + ([args.decoder] if args.decoder else []) + [
        "--replay", "-", "--raw-rate", "12000", "--raw-format", "int16", "--start-time", "2026-12-22T06:00:00Z",
        "--dial", "14074k", "--db", os.path.join(folder, "spots.db")]
    err = open(os.path.join(folder, "listen.err"), "w")
    listen = subprocess.Popen(listen_cmd, stdin=gen.stdout, stdout=subprocess.PIPE, stderr=err, text=True)
    gen.stdout.close()
    # nice and taskset exec the tool, so the pid is the tool's own.
    texts = {}  # slot HHMMSS -> decoded texts
    slot_times, rss, decodes = [], [], []
    started = last = time.monotonic()
    for line in listen.stdout:
        fields = line.rstrip("\n").split("\t")
        if len(fields) >= 3 and fields[1] == "slot":
            now = time.monotonic()
            slot_times.append(now - last)
            last = now
            decodes.append(int(fields[2].split()[0]))
            if len(slot_times) % SLOTS_PER_HOUR == 0:
                rss.append(rss_mb(listen.pid))
                hours = len(slot_times) // SLOTS_PER_HOUR
                print("hour %d: %.0f s, %.1f MB" % (hours, now - started, rss[-1]), file=sys.stderr, flush=True)
        elif len(fields) >= 5:
            texts.setdefault(fields[0], set()).add(fields[4])
    listen.wait()
    gen.wait()
    err.close()

    answered = []  # (slot index, slots back, resolved)
    with open(replies_path) as f:
        for index, line in enumerate(f):
            when, call, back = line.rstrip("\n").split("\t")
            heard = [t for t in texts.get(when, ()) if t.endswith(" 73")]
            resolved = any(t.startswith(call + " ") or t.startswith("<" + call + "> ") for t in heard)
            hashed_unknown = any(t.startswith("<...> ") for t in heard)
            answered.append((when, int(back), resolved, hashed_unknown))
    # The answers in slot order: two per slot after the first --back slots.
    by_slot = {}
    for when, back, resolved, unknown in answered:
        by_slot.setdefault(when, []).append((back, resolved))
    order = list(by_slot)

    print("%s, %d slots, decoder %s, cores %s, load %s" % (
        "bft8 listen --replay -", len(slot_times), args.decoder or "default", args.cores,
        open("/proc/loadavg").read().split()[0]))
    print("| hours | s per slot (mean, worst) | RSS at the end MB | decodes per slot | answers resolved, 1 slot back "
          "| %d slots back |" % args.back)
    print("|---|---|---|---|---|---|")
    hours = (len(slot_times) + SLOTS_PER_HOUR - 1) // SLOTS_PER_HOUR
    for h in range(hours):
        span = slice(h * SLOTS_PER_HOUR, (h + 1) * SLOTS_PER_HOUR)
        t = slot_times[span]
        d = decodes[span]
        near = [r for w in order[span] for b, r in by_slot[w] if b == 1]
        far = [r for w in order[span] for b, r in by_slot[w] if b == args.back]
        print("| %d | %.3f, %.3f | %s | %.1f | %d / %d | %d / %d |" % (
            h + 1, sum(t) / len(t), max(t), "%.1f" % rss[h] if h < len(rss) else "-", sum(d) / len(d),
            sum(near), len(near), sum(far), len(far)))
    print("exit status %d; spot log and outputs in %s" % (listen.returncode, folder))
    return 0 if listen.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
