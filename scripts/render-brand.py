#!/usr/bin/env python3
"""Draws Ombrix's brand images into web/brand/ from one set of shapes.

The mark is an eclipse: a lit crescent on a rounded tile, with a seed in its shadow.
The SVG files and the icon files come from the same geometry, so they always agree.
The icons are rasterised here, with no image library, so the output is the same on
every machine: run `scripts/render-brand.py` after changing a shape or a colour.
An optional argument names another folder to write to (the tests compare the two).
"""

import math
import sys
import struct
import zlib
from pathlib import Path

BRAND_DIR = Path(__file__).resolve().parent.parent / "web" / "brand"

MARK_SIZE = 64
TILE_RADIUS = 15
ORB = (30.0, 34.0, 19.0)  # centre x, centre y, radius
SHADOW = (39.0, 26.0, 16.0)
SEED = (44.5, 20.5, 4.25)

VARIANTS = {
    "light": {"tile": "#2b4acb", "crescent": "#ffffff", "seed": "#ffcf5a", "text": "#1a2130"},
    "dark": {"tile": "#3a4aa0", "crescent": "#f1f4ff", "seed": "#ffcf5a", "text": "#e5e8ee"},
}

# The wordmark's letters, "ombrix", as centre lines drawn with a round pen.
LETTER_STROKE = 4.4
LETTERS = [
    '<circle cx="62" cy="24" r="8"/>',
    '<path d="M80 32V22a6 6 0 0 1 12 0v10M92 22a6 6 0 0 1 12 0v10"/>',
    '<path d="M114 6v26"/><circle cx="122" cy="24" r="8"/>',
    '<path d="M140 32V24a8 8 0 0 1 8-8"/>',
    '<path d="M157 16v16"/>',
    '<path d="M165 16l12 16M177 16l-12 16"/>',
]
I_DOT = (157, 7.5, 2.6)
WORDMARK_WIDTH = 181
WORDMARK_HEIGHT = 40
MARK_SCALE_IN_WORDMARK = 40 / MARK_SIZE

ICON_SIZES_BMP = (16, 32, 64)
ICON_SIZES_PNG = (128, 256)


def mark_shapes(colors, mask_id):
    ox, oy, orr = ORB
    sx, sy, sr = SHADOW
    dx, dy, dr = SEED
    return (
        f'<mask id="{mask_id}"><rect width="64" height="64" fill="#fff"/>'
        f'<circle cx="{sx:g}" cy="{sy:g}" r="{sr:g}" fill="#000"/></mask>'
        f'<rect width="64" height="64" rx="{TILE_RADIUS}" fill="{colors["tile"]}"/>'
        f'<circle cx="{ox:g}" cy="{oy:g}" r="{orr:g}" fill="{colors["crescent"]}" mask="url(#{mask_id})"/>'
        f'<circle cx="{dx:g}" cy="{dy:g}" r="{dr:g}" fill="{colors["seed"]}"/>'
    )


def mark_svg(colors):
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">'
        f'{mark_shapes(colors, "ombrix-shadow")}</svg>\n'
    )


def wordmark_svg(colors):
    ix, iy, ir = I_DOT
    letters = "".join(LETTERS)
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {WORDMARK_WIDTH} {WORDMARK_HEIGHT}" '
        f'width="{WORDMARK_WIDTH}" height="{WORDMARK_HEIGHT}" role="img" aria-label="Ombrix">'
        f'<g transform="scale({MARK_SCALE_IN_WORDMARK:g})">{mark_shapes(colors, "ombrix-wordmark-shadow")}</g>'
        f'<g fill="none" stroke="{colors["text"]}" stroke-width="{LETTER_STROKE}" '
        f'stroke-linecap="round" stroke-linejoin="round">{letters}</g>'
        f'<circle cx="{ix:g}" cy="{iy:g}" r="{ir:g}" fill="{colors["text"]}"/></svg>\n'
    )


def rgb(hex_color):
    return tuple(int(hex_color[i:i + 2], 16) / 255 for i in (1, 3, 5))


def circle_distance(x, y, circle):
    cx, cy, r = circle
    return math.hypot(x - cx, y - cy) - r


def tile_distance(x, y):
    half = MARK_SIZE / 2
    qx = abs(x - half) - (half - TILE_RADIUS)
    qy = abs(y - half) - (half - TILE_RADIUS)
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - TILE_RADIUS


def render_mark(colors, size):
    """Straight-alpha RGBA bytes, rows top to bottom, antialiased from signed distances."""
    units_per_px = MARK_SIZE / size
    layers = [
        (rgb(colors["tile"]), tile_distance),
        (rgb(colors["crescent"]),
         lambda x, y: max(circle_distance(x, y, ORB), -circle_distance(x, y, SHADOW))),
        (rgb(colors["seed"]), lambda x, y: circle_distance(x, y, SEED)),
    ]
    pixels = bytearray()
    for row in range(size):
        y = (row + 0.5) * units_per_px
        for col in range(size):
            x = (col + 0.5) * units_per_px
            r = g = b = a = 0.0  # premultiplied
            for color, distance in layers:
                cover = min(1.0, max(0.0, 0.5 - distance(x, y) / units_per_px))
                r = color[0] * cover + r * (1 - cover)
                g = color[1] * cover + g * (1 - cover)
                b = color[2] * cover + b * (1 - cover)
                a = cover + a * (1 - cover)
            if a > 0:
                pixels += bytes(round(v / a * 255) for v in (r, g, b))
            else:
                pixels += b"\0\0\0"
            pixels.append(round(a * 255))
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    stride = size * 4
    raw = b"".join(b"\0" + rgba[row * stride:(row + 1) * stride] for row in range(size))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def bmp(size, rgba):
    """An icon directory's BMP: 32-bit BGRA bottom-up, double height, empty AND mask."""
    stride = size * 4
    rows = []
    for row in reversed(range(size)):
        line = rgba[row * stride:(row + 1) * stride]
        rows.append(bytes(line[i + c] for i in range(0, stride, 4) for c in (2, 1, 0, 3)))
    mask_stride = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, stride * size, 0, 0, 0, 0)
    return header + b"".join(rows) + bytes(mask_stride * size)


def ico(colors):
    images = [(s, bmp(s, render_mark(colors, s))) for s in ICON_SIZES_BMP]
    images += [(s, png(s, render_mark(colors, s))) for s in ICON_SIZES_PNG]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, data in images:
        side = size if size < 256 else 0
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + b"".join(data for _, data in images)


def write(folder, name, data):
    path = folder / name
    tmp = path.with_suffix(path.suffix + ".tmp")
    tmp.write_bytes(data.encode() if isinstance(data, str) else data)
    tmp.replace(path)


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else BRAND_DIR
    folder.mkdir(parents=True, exist_ok=True)
    for variant, colors in VARIANTS.items():
        write(folder, f"ombrix-mark-{variant}.svg", mark_svg(colors))
        write(folder, f"ombrix-logo-{variant}.svg", wordmark_svg(colors))
        write(folder, f"ombrix-mark-{variant}.ico", ico(colors))


if __name__ == "__main__":
    main()
