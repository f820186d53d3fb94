#!/usr/bin/env python3
"""Draws a race trace of dustline-sim (--trace FILE) as a map.

    tools/trace_map.py TRACE OUT.png [--from SECONDS] [--to SECONDS] [--size PIXELS]

Every rider's whereabouts are drawn in grey (the course as it was ridden),
the timing gates as blue squares with their lap-sequence numbers, and every
half second a rider stood still (under 2 ft/s, after the start, not yet
finished) as a dot coloured by what drove him: red riding his route or
yielding, yellow careful, magenta stuck help, orange thrown off, cyan with no
route. The more riders stood at a place, the bigger its dot. A summary of
the stops goes to standard output: per mode, and the places where riders
stood longest.

Only the Python standard library is used.
"""
import os
import struct
import sys
import zlib

STILL_SPEED = 2.0  # ft/s
COLOURS = {
    "route": (230, 40, 40),
    "yielding": (230, 40, 40),
    "careful": (240, 220, 40),
    "stuck": (230, 40, 230),
    "thrown": (255, 140, 0),
    "noroute": (40, 220, 230),
    "human": (255, 255, 255),
}

# A 3x5 font for the gates' numbers.
DIGITS = {
    "0": "111101101101111", "1": "010110010010111", "2": "111001111100111",
    "3": "111001111001111", "4": "101101111001001", "5": "111100111001111",
    "6": "111100111101111", "7": "111001001001001", "8": "111101111101111",
    "9": "111101111001111",
}


def fail(why):
    sys.stderr.write("trace_map: %s\n" % why)
    sys.exit(1)


def read_trace(name):
    header = {}
    gates = []
    records = []
    try:
        lines = open(name, errors="replace").read().splitlines()
    except OSError as e:
        fail("can't read %s: %s" % (name, e.strerror))
    if not lines or lines[0] != "dustline-trace 1":
        fail("%s is not a dustline-sim trace" % name)
    for n, line in enumerate(lines[1:], 2):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        try:
            if words[0] == "gate":
                gates.append((int(words[1]), float(words[2]), float(words[3])))
            elif words[0] in ("track", "world", "interval", "start", "end"):
                header[words[0]] = words[1]
            else:
                frame, slot = int(words[0]), int(words[1])
                x, z, speed = float(words[2]), float(words[3]), float(words[4])
                records.append((frame, slot, x, z, speed, int(words[5]), int(words[6]), words[7]))
        except (IndexError, ValueError):
            fail("%s line %d is not a trace record: %r" % (name, n, line))
    return header, gates, records


class Picture:
    def __init__(self, size):
        self.size = size
        self.pixels = bytearray([24, 28, 24] * size * size)

    def put(self, x, y, colour):
        if 0 <= x < self.size and 0 <= y < self.size:
            i = 3 * (y * self.size + x)
            self.pixels[i:i + 3] = bytes(colour)

    def disc(self, x, y, radius, colour):
        r = int(radius + 0.5)
        for dy in range(-r, r + 1):
            for dx in range(-r, r + 1):
                if dx * dx + dy * dy <= radius * radius:
                    self.put(x + dx, y + dy, colour)

    def text(self, x, y, text, colour):
        for k, c in enumerate(text):
            bits = DIGITS.get(c)
            if not bits:
                continue
            for i, b in enumerate(bits):
                if b == "1":
                    for sy in range(2):
                        for sx in range(2):
                            self.put(x + 8 * k + 2 * (i % 3) + sx, y + 2 * (i // 3) + sy, colour)

    def save(self, name):
        rows = b"".join(b"\0" + bytes(self.pixels[3 * self.size * y:3 * self.size * (y + 1)])
                        for y in range(self.size))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.size, self.size, 8, 2, 0, 0, 0)) +
               chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
        tmp = name + ".part"
        with open(tmp, "wb") as f:
            f.write(png)
        os.replace(tmp, name)


def main(argv):
    args = [a for a in argv[1:]]
    options = {"--from": 0.0, "--to": 1e12, "--size": 800}
    positional = []
    while args:
        a = args.pop(0)
        if a in options:
            if not args:
                fail("%s needs a value" % a)
            try:
                options[a] = float(args.pop(0))
            except ValueError:
                fail("%s takes a number" % a)
        else:
            positional.append(a)
    if len(positional) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    size = int(options["--size"])
    if not 64 <= size <= 8192:
        fail("--size takes 64 to 8192 pixels")
    header, gates, records = read_trace(positional[0])
    start = int(header.get("start", 0))
    xs = [r[2] for r in records] + [g[1] for g in gates]
    zs = [r[3] for r in records] + [g[2] for g in gates]
    if not xs:
        fail("%s holds no records" % positional[0])
    low_x, high_x, low_z, high_z = min(xs), max(xs), min(zs), max(zs)
    span = max(high_x - low_x, high_z - low_z, 1.0) * 1.08
    mid_x, mid_z = (low_x + high_x) / 2, (low_z + high_z) / 2

    def at(x, z):
        return (int((x - mid_x) / span * size + size / 2), int((z - mid_z) / span * size + size / 2))

    picture = Picture(size)
    for r in records:
        picture.put(*at(r[2], r[3]), (90, 96, 90))
    still = {}
    by_mode = {}
    by_rider = {}
    interval = int(header.get("interval", 64))
    for frame, slot, x, z, speed, gates_passed, section, mode in records:
        seconds = (frame - start) / 128.0
        if frame <= start or mode in ("finished", "retired", "held") or speed >= STILL_SPEED:
            continue
        if not options["--from"] <= seconds <= options["--to"]:
            continue
        cell = (round(x / 8) * 8, round(z / 8) * 8)
        entry = still.setdefault(cell, {"count": 0, "modes": {}, "riders": set(), "gates": set()})
        entry["count"] += 1
        entry["modes"][mode] = entry["modes"].get(mode, 0) + 1
        entry["riders"].add(slot)
        entry["gates"].add(gates_passed)
        by_mode[mode] = by_mode.get(mode, 0) + 1
        by_rider[slot] = by_rider.get(slot, 0) + 1
    for (x, z), entry in sorted(still.items(), key=lambda e: e[1]["count"]):
        mode = max(entry["modes"], key=entry["modes"].get)
        picture.disc(*at(x, z), min(2 + entry["count"] ** 0.5, 14), COLOURS.get(mode, (255, 0, 0)))
    for number, x, z in gates:
        px, py = at(x, z)
        for dy in range(-3, 4):
            for dx in range(-3, 4):
                picture.put(px + dx, py + dy, (60, 120, 255))
        picture.text(px + 6, py - 5, str(number), (140, 180, 255))
    picture.save(positional[1])

    seconds_each = interval / 128.0
    print("%s: %d records, %d riders" % (header.get("track", "?"), len(records), len({r[1] for r in records})))
    print("stood still (rider-seconds) by mode: " +
          ", ".join("%s %.1f" % (m, c * seconds_each) for m, c in sorted(by_mode.items(), key=lambda e: -e[1])))
    print("places where riders stood longest (x, z: rider-seconds, riders, gates passed, modes):")
    for (x, z), entry in sorted(still.items(), key=lambda e: -e[1]["count"])[:12]:
        print("  %6.0f %6.0f: %6.1f s, %2d riders, gates %s, %s" % (
            x, z, entry["count"] * seconds_each, len(entry["riders"]),
            ",".join(str(g) for g in sorted(entry["gates"])),
            ", ".join("%s %d" % kv for kv in sorted(entry["modes"].items(), key=lambda e: -e[1]))))
    print("riders who stood longest: " + ", ".join(
        "%d (%.1f s)" % (s, c * seconds_each) for s, c in sorted(by_rider.items(), key=lambda e: -e[1])[:10]))


if __name__ == "__main__":
    main(sys.argv)
