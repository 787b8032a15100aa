#!/usr/bin/env python3
"""Draws the program icon: a scan line whose ground marks crowd toward its
edges, an arrow, and the same line with the marks evenly spaced.

Writes swathmend.png (256 px), swathmend-32.png and swathmend.ico (16, 32,
48 and 256 px, PNG-compressed entries) next to this script, and the icon
theme's set under icons/: swathmend-SIZE.png for each size a desktop asks
for, and swathmend.svg, the same drawing as shapes. Needs only the standard
library."""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SUPERSAMPLE = 4

NAVY_TOP = (0x23, 0x4a, 0x72)
NAVY_BOTTOM = (0x14, 0x2c, 0x47)
BAR = (0xcf, 0xe8, 0xf5)
TICK = (0x14, 0x2c, 0x47)
ARROW = (0xf5, 0xb0, 0x2e)

TICKS = 9
THEME_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def rounded_square(u, v, inset=0.03, radius=0.2):
    x = min(u - inset, 1 - inset - u)
    y = min(v - inset, 1 - inset - v)
    if x < 0 or y < 0:
        return False
    if x >= radius or y >= radius:
        return True
    return (radius - x) ** 2 + (radius - y) ** 2 <= radius * radius


def bar(u, v, left, right, top, bottom, marks, tick_half_width):
    if not (left <= u <= right and top <= v <= bottom):
        return None
    for m in marks:
        if abs(u - m) <= tick_half_width:
            return TICK
    return BAR


# Raw scan line: equal ground steps seen at equal scan-angle steps crowd
# toward both ends.
RAW_MARKS = [0.5 + 0.27 * math.sin(math.pi / 2 * (2 * k / (TICKS - 1) - 1)) for k in range(TICKS)]
EVEN_MARKS = [0.12 + 0.76 * k / (TICKS - 1) for k in range(TICKS)]
TICK_HALF_WIDTH = 0.018
RAW_BAR = (0.20, 0.80, 0.15, 0.37)  # left, right, top, bottom
EVEN_BAR = (0.09, 0.91, 0.65, 0.87)


def colour_at(u, v):
    if not rounded_square(u, v):
        return None
    c = bar(u, v, *RAW_BAR, RAW_MARKS, TICK_HALF_WIDTH)
    if c:
        return c
    c = bar(u, v, *EVEN_BAR, EVEN_MARKS, TICK_HALF_WIDTH)
    if c:
        return c
    # Arrow: stem and head pointing down.
    if 0.44 <= u <= 0.56 and 0.40 <= v <= 0.50:
        return ARROW
    if 0.50 <= v <= 0.62 and abs(u - 0.5) <= 0.15 * (0.62 - v) / 0.12:
        return ARROW
    t = v
    return tuple(round(a + (b - a) * t) for a, b in zip(NAVY_TOP, NAVY_BOTTOM))


def render(size):
    rows = []
    n = SUPERSAMPLE
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size)
                    if c:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            covered = acc[3]
            if covered:
                row += bytes((acc[0] // covered, acc[1] // covered, acc[2] // covered,
                              round(255 * covered / (n * n))))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size):
    raw = b"".join(b"\x00" + row for row in render(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return out + data


def svg():
    """The drawing of colour_at as shapes on a 256-unit square."""
    def n(value):
        return f"{256 * value:.2f}".rstrip("0").rstrip(".")

    def hex_colour(rgb):
        return "#%02x%02x%02x" % rgb

    inset, radius = 0.03, 0.2
    parts = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">',
        '  <defs>',
        '    <linearGradient id="ground" x1="0" y1="0" x2="0" y2="256" gradientUnits="userSpaceOnUse">',
        f'      <stop offset="0" stop-color="{hex_colour(NAVY_TOP)}"/>',
        f'      <stop offset="1" stop-color="{hex_colour(NAVY_BOTTOM)}"/>',
        '    </linearGradient>',
        '  </defs>',
        f'  <rect x="{n(inset)}" y="{n(inset)}" width="{n(1 - 2 * inset)}" height="{n(1 - 2 * inset)}"'
        f' rx="{n(radius)}" fill="url(#ground)"/>',
    ]
    for (left, right, top, bottom), marks in ((RAW_BAR, RAW_MARKS), (EVEN_BAR, EVEN_MARKS)):
        parts.append(f'  <rect x="{n(left)}" y="{n(top)}" width="{n(right - left)}"'
                     f' height="{n(bottom - top)}" fill="{hex_colour(BAR)}"/>')
        for m in marks:
            a, b = max(left, m - TICK_HALF_WIDTH), min(right, m + TICK_HALF_WIDTH)
            parts.append(f'  <rect x="{n(a)}" y="{n(top)}" width="{n(b - a)}"'
                         f' height="{n(bottom - top)}" fill="{hex_colour(TICK)}"/>')
    arrow = hex_colour(ARROW)
    parts.append(f'  <rect x="{n(0.44)}" y="{n(0.40)}" width="{n(0.12)}" height="{n(0.10)}"'
                 f' fill="{arrow}"/>')
    parts.append(f'  <path d="M {n(0.35)} {n(0.50)} H {n(0.65)} L {n(0.5)} {n(0.62)} Z"'
                 f' fill="{arrow}"/>')
    parts.append('</svg>')
    return "\n".join(parts) + "\n"


def main():
    sizes = sorted(set(THEME_SIZES) | {16, 32, 48, 256})
    by_size = {size: png(size) for size in sizes}
    with open(os.path.join(HERE, "swathmend.png"), "wb") as f:
        f.write(by_size[256])
    with open(os.path.join(HERE, "swathmend-32.png"), "wb") as f:
        f.write(by_size[32])
    with open(os.path.join(HERE, "swathmend.ico"), "wb") as f:
        f.write(ico([(size, by_size[size]) for size in (16, 32, 48, 256)]))
    icons = os.path.join(HERE, "icons")
    os.makedirs(icons, exist_ok=True)
    for size in THEME_SIZES:
        with open(os.path.join(icons, f"swathmend-{size}.png"), "wb") as f:
            f.write(by_size[size])
    with open(os.path.join(icons, "swathmend.svg"), "w", encoding="ascii") as f:
        f.write(svg())


if __name__ == "__main__":
    main()
