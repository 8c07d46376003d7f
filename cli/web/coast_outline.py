"""Turns a polygon shapefile of coastlines (longitude, latitude in degrees) into the picture under
the page's locator grid: an SVG of 360 x 180 units, x = longitude + 180, y = 90 - latitude, points
closer than a step to the last one kept left out, islands smaller than a step dropped.

usage: coast_outline.py SHAPEFILE.shp NOTICE OUTPUT.svg
NOTICE (where the data came from, its licence) goes into the picture as its description.
"""
from xml.sax.saxutils import escape
import struct
import sys

STEP = 0.5  # degrees: finer than the grid's squares (2 x 1 degrees) at the sizes the page draws
POLYGON = 5  # shape type of a polygon record


def polygons(data):
    """Each ring of every polygon record, as a list of (lon, lat)."""
    code, = struct.unpack_from(">i", data, 0)
    if code != 9994 or len(data) < 100:
        raise ValueError("not a shapefile")
    at = 100
    while at + 8 <= len(data):
        _, words = struct.unpack_from(">ii", data, at)
        content = at + 8
        at = content + 2 * words
        kind, = struct.unpack_from("<i", data, content)
        if kind != POLYGON:
            continue
        parts, points = struct.unpack_from("<ii", data, content + 36)
        starts = list(struct.unpack_from(f"<{parts}i", data, content + 44))
        coords = content + 44 + 4 * parts
        xy = struct.unpack_from(f"<{2 * points}d", data, coords)
        for i, first in enumerate(starts):
            last = starts[i + 1] if i + 1 < parts else points
            yield [(xy[2 * k], xy[2 * k + 1]) for k in range(first, last)]


def simplified(ring):
    kept = []
    for lon, lat in ring:
        x, y = round((lon + 180) / STEP) * STEP, round((90 - lat) / STEP) * STEP
        if not kept or abs(x - kept[-1][0]) + abs(y - kept[-1][1]) >= STEP:
            kept.append((x, y))
    xs, ys = [p[0] for p in kept], [p[1] for p in kept]
    if len(kept) < 3 or max(xs) - min(xs) < STEP or max(ys) - min(ys) < STEP:
        return None
    return kept


def number(v):
    return f"{v:.1f}".rstrip("0").rstrip(".")


def main(shapefile, notice, output):
    with open(shapefile, "rb") as f:
        data = f.read()
    path = []
    for ring in polygons(data):
        kept = simplified(ring)
        if kept:
            path.append("M" + " ".join(f"{number(x)} {number(y)}" for x, y in kept) + "Z")
    with open(output, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 360 180">'
                f"<desc>{escape(notice)}</desc>"
                f'<path fill="#23303a" stroke="#41576a" stroke-width="0.3" d="{"".join(path)}"/></svg>\n')


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
