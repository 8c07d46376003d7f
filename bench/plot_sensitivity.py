#!/usr/bin/python3
"""Plots the decode-rate curves of a sensitivity CSV (from bft8_sensitivity --csv) into a PNG.

Usage: plot_sensitivity.py SWEEP.csv[,MORE.csv...] OUT.png [SECOND_SWEEP.csv[,MORE.csv...]]
Several CSVs joined by commas make one run (sweeps of different configurations). Rows of slots of
noise alone (snr_db "noise") carry no curve and are left out. The reference points are drawn as
markers at 50 %: the modes' published decoding thresholds, the capacity of a receiver that decides
each symbol without its phase and of one that tracks it, and the Shannon limit for 77 bits in the
transmission time, all referred to 2500 Hz.
"""
import csv
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

REFERENCES = [
    ("FT8 published (-21 dB)", -21.0, "s", "tab:blue"),
    ("FT4 published (-17.5 dB)", -17.5, "s", "tab:orange"),
    ("FT8 capacity, phase not tracked (-21.9 dB)", -21.9, "D", "tab:blue"),
    ("FT8 capacity, phase tracked (-24.9 dB)", -24.9, "P", "tab:blue"),
    ("FT4 capacity, phase not tracked (-17.1 dB)", -17.1, "D", "tab:orange"),
    ("FT4 capacity, phase tracked (-20.5 dB)", -20.5, "P", "tab:orange"),
    ("Shannon, 77 bits in 12.64 s (-27.7 dB)", -27.7, "*", "tab:blue"),
    ("Shannon, 77 bits in 5.04 s (-23.7 dB)", -23.7, "*", "tab:orange"),
]


def read(paths):
    curves = defaultdict(list)
    for path in paths.split(","):
        with open(path, newline="") as f:
            for row in csv.DictReader(f):
                if row["snr_db"].lstrip("-").isdigit():
                    curves[row["config"]].append((int(row["snr_db"]), float(row["rate"])))
    return curves


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    fig, ax = plt.subplots(figsize=(11.5, 5.5), dpi=110)
    runs = [(sys.argv[1], "-")] + ([(sys.argv[3], ":")] if len(sys.argv) == 4 else [])
    # The basic decoders take the colours of their protocol's reference markers.
    colours = {"basic-ft8": "tab:blue", "basic-ft4": "tab:orange"}
    for path, style in runs:
        for name, points in sorted(read(path).items()):
            points.sort()
            # tab20 past its first two pairs, which the basic decoders' blue and orange take.
            colour = colours.setdefault(name, plt.cm.tab20((len(colours) + 2) % 20))
            ax.plot([p[0] for p in points], [100 * p[1] for p in points], style, marker="o",
                    markersize=3, color=colour, label=name if style == "-" else None)
    if len(runs) == 2:
        for path, style in runs:
            ax.plot([], [], style, color="grey", label=path.split(",")[0].rsplit("/", 1)[-1])
    for label, snr, marker, colour in REFERENCES:
        ax.plot([snr], [50], marker=marker, markersize=11, color=colour, markeredgecolor="black",
                linestyle="none", label=label)
    ax.axhline(50, color="grey", linewidth=0.6)
    ax.set_xlabel("SNR in 2500 Hz (dB)")
    ax.set_ylabel("decoded (%)")
    ax.set_ylim(-2, 102)
    ax.grid(alpha=0.3)
    ax.set_title("bft8 decode rate against SNR (AWGN; rows named *-moderate: two-path fading)" +
                 (" — two seeds" if len(runs) == 2 else ""))
    ax.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1.0))
    fig.tight_layout()
    fig.savefig(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
