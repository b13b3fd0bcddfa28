#!/usr/bin/env python3
"""Draws the Windows installer's icon and pictures: a sine clipped flat
against its ceiling, Brinkwall's one idea. Usage: installer_art.py OUT-DIR
(writes brinkwall.ico, welcome.bmp and header.bmp). The same bytes every
time: nothing here reads a clock or the machine."""
import math
import struct
import sys
import zlib

BACKGROUND = (0x1D, 0x27, 0x33)
WAVE = (0xFF, 0x8A, 0x1F)
CEILING = (0xC9, 0xD3, 0xDD)


def clipped(x, periods, amplitude, ceiling):
    """The clipped sine at x in [0, 1]."""
    value = amplitude * math.sin(2 * math.pi * periods * x)
    return max(-ceiling, min(ceiling, value))


def blend(under, over, alpha):
    return tuple(u + (o - u) * alpha for u, o in zip(under, over))


def coverage(distance, half_width, pixel):
    """How much of a pixel a stroke of that half width covers."""
    return min(1.0, max(0.0, (half_width - distance) / pixel + 0.5))


def draw(width, height, rounded, backdrop, periods=1.0, amplitude=0.52, ceiling=0.27, stroke=0.065):
    """Rows of (r, g, b, a) from the top; coordinates in units of the
    smaller side, the wave centred."""
    unit = min(width, height)
    pixel = 1.0 / unit
    margin = 0.12 if rounded else 0.0
    left, span = margin * width / unit, (1 - 2 * margin) * width / unit
    # The wave as points four to a pixel, for the distance to the stroke.
    steps = int(span * unit * 4) + 1
    points = [(left + span * i / (steps - 1), clipped(i / (steps - 1), periods, amplitude, ceiling))
              for i in range(steps)]
    reach = int((stroke + pixel) * unit * 4) + 2
    rows = []
    for row in range(height):
        line = []
        for column in range(width):
            x = (column + 0.5) / unit
            y = ((height / 2) - (row + 0.5)) / unit
            colour, alpha = backdrop((column + 0.5) / width, (row + 0.5) / height), 1.0
            if rounded:
                # A square with rounded corners, its edge smoothed.
                r = 0.18
                dx = max(abs(column + 0.5 - width / 2) / unit - (0.5 - r), 0.0)
                dy = max(abs(row + 0.5 - height / 2) / unit - (0.5 - r), 0.0)
                alpha = coverage(math.hypot(dx, dy), r, pixel)
            if left <= x <= left + span:
                for level in (ceiling, -ceiling):
                    colour = blend(colour, CEILING, 0.55 * coverage(abs(y - level), stroke * 0.28, pixel))
            near = int((x - left) / span * (steps - 1))
            distance = min((math.hypot(px - x, py - y) for px, py in points[max(near - reach, 0):near + reach + 1]),
                           default=1.0)
            colour = blend(colour, WAVE, coverage(distance, stroke, pixel))
            line.append(tuple(int(round(c)) for c in colour) + (int(round(alpha * 255)),))
        rows.append(line)
    return rows


def dark(x, y):
    return blend(BACKGROUND, (0x2C, 0x3B, 0x4C), 1 - y)


def white(x, y):
    return (0xFF, 0xFF, 0xFF)


def bmp(rows):
    """A 24-bit Windows bitmap."""
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = b"".join(bytes(c for p in row for c in (p[2], p[1], p[0])).ljust(stride, b"\0") for row in reversed(rows))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)) + header + pixels


def icon_bmp(rows):
    """An icon image as a 32-bit bitmap with its mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(c for p in row for c in (p[2], p[1], p[0], p[3])) for row in reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = b"\0" * (mask_stride * size)
    return header + pixels + mask


def png(rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(sizes):
    images = [png(draw(s, s, True, dark)) if s >= 256 else icon_bmp(draw(s, s, True, dark)) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    out = sys.argv[1]
    with open(f"{out}/brinkwall.ico", "wb") as f:
        f.write(ico([16, 24, 32, 48, 256]))
    # The welcome and finish pages' picture, and the other pages' header.
    with open(f"{out}/welcome.bmp", "wb") as f:
        f.write(bmp(draw(164, 314, False, dark, periods=1.0, amplitude=0.5, ceiling=0.27, stroke=0.04)))
    with open(f"{out}/header.bmp", "wb") as f:
        f.write(bmp(draw(150, 57, False, white, periods=2.0, amplitude=0.42, ceiling=0.24, stroke=0.06)))


if __name__ == "__main__":
    main()
