#!/usr/bin/env python3
"""Draws the Windows programs' icon: a receipt printer, its receipt coming out at the top, on a
rounded teal square.

    draw_icon.py OUTPUT_DIR

writes OUTPUT_DIR/quillbarrow.ico, the icon of the programs, the setup, the Apps entry and the
notification area, whose launcher marks it with the connector's state (16 to 256 pixels),
and OUTPUT_DIR/wizard.bmp, the picture on the left of setup's welcome and finish pages (164 x
314 pixels): the icon on the same teal.

Each size is drawn from the shapes below with the edges smoothed (the pixel's coverage from the
distance to the shape's edge), so the small sizes stay sharp. The output depends on nothing but
this file; the standard library is all it needs.
"""

import math
import os
import struct
import sys
import zlib

PROGRAM_SIZES = (16, 20, 24, 32, 40, 48, 64, 256)

TEAL = (23, 107, 135)
TEAL_DARK = (14, 74, 96)
PAPER = (255, 255, 255)
INK = (120, 134, 145)
BODY = (226, 233, 238)
SLOT = (38, 50, 56)


def rounded_box(x, y, left, top, right, bottom, radius):
    """Signed distance (negative inside) from (x, y) to a rectangle with rounded corners."""
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - radius, (bottom - top) / 2 - radius
    dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(dx, 0.0), max(dy, 0.0))
    return outside + min(max(dx, dy), 0.0) - radius


def layers(size):
    """The picture as (distance function, colour) layers, back to front, on the unit square."""
    margin = round(0.03 * size) / size  # whole pixels, so that the square's sides stay sharp
    shapes = [
        (lambda x, y: rounded_box(x, y, margin, margin, 1 - margin, 1 - margin, 0.2), TEAL),
        # The receipt, coming out of the printer's top.
        (lambda x, y: rounded_box(x, y, 0.29, 0.10, 0.71, 0.56, 0.03), PAPER),
        (lambda x, y: rounded_box(x, y, 0.36, 0.20, 0.64, 0.25, 0.02), INK),
        (lambda x, y: rounded_box(x, y, 0.36, 0.31, 0.58, 0.36, 0.02), INK),
        # The printer, with its dark paper slot.
        (lambda x, y: rounded_box(x, y, 0.14, 0.47, 0.86, 0.84, 0.07), BODY),
        (lambda x, y: rounded_box(x, y, 0.24, 0.55, 0.76, 0.61, 0.02), SLOT),
        (lambda x, y: rounded_box(x, y, 0.14, 0.76, 0.86, 0.84, 0.04), TEAL_DARK),
    ]
    return shapes


def render(size):
    """The picture at size x size pixels: rows of (r, g, b, a), top row first."""
    shapes = layers(size)
    pixel = 1.0 / size
    rows = []
    for row in range(size):
        y = (row + 0.5) * pixel
        line = []
        for column in range(size):
            x = (column + 0.5) * pixel
            red = green = blue = alpha = 0.0
            for shape, colour in shapes:
                coverage = min(max(0.5 - shape(x, y) / pixel, 0.0), 1.0)
                if coverage == 0.0:
                    continue
                # "over", with premultiplied colours
                red = colour[0] * coverage + red * (1 - coverage)
                green = colour[1] * coverage + green * (1 - coverage)
                blue = colour[2] * coverage + blue * (1 - coverage)
                alpha = coverage + alpha * (1 - coverage)
            if alpha > 0:
                line.append((round(red / alpha), round(green / alpha), round(blue / alpha),
                             round(alpha * 255)))
            else:
                line.append((0, 0, 0, 0))
        rows.append(line)
    return rows


def bmp_image(rows):
    """An icon image as Windows keeps small ones: a 32-bit DIB of twice the height (colour,
    bottom row first, then the 1-bit AND mask, unused with an alpha channel but required)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for line in reversed(rows) for r, g, b, a in line)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)
    return header + colour + mask


def png_image(rows):
    size = len(rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + b"".join(bytes(pixel) for pixel in line) for line in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An .ico file of {size: rows}: sizes up to 64 as DIBs, larger ones as PNG (as Windows'
    own 256-pixel icons are)."""
    sizes = sorted(images)
    encoded = [bmp_image(images[s]) if s <= 64 else png_image(images[s]) for s in sizes]
    directory = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, encoded):
        dimension = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(data),
                                 offset)
        offset += len(data)
    return directory + b"".join(encoded)


def wizard_bitmap(width=164, height=314, icon_size=120, top=36):
    """A 24-bit Windows bitmap: TEAL_DARK with the icon drawn on it, near the top."""
    icon = render(icon_size)
    left = (width - icon_size) // 2
    rows = []
    for row in range(height):
        line = []
        for column in range(width):
            red, green, blue = TEAL_DARK
            inside = top <= row < top + icon_size and left <= column < left + icon_size
            if inside:
                r, g, b, a = icon[row - top][column - left]
                alpha = a / 255
                red = round(r * alpha + red * (1 - alpha))
                green = round(g * alpha + green * (1 - alpha))
                blue = round(b * alpha + blue * (1 - alpha))
            line.append((red, green, blue))
        rows.append(line)
    stride = (width * 3 + 3) // 4 * 4
    pixels = b"".join(
        b"".join(bytes((b, g, r)) for r, g, b in line).ljust(stride, b"\0")
        for line in reversed(rows))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def main():
    if len(sys.argv) != 2:
        raise SystemExit(f"usage: {sys.argv[0]} OUTPUT_DIR")
    output = sys.argv[1]
    os.makedirs(output, exist_ok=True)
    with open(os.path.join(output, "quillbarrow.ico"), "wb") as out:
        out.write(ico({size: render(size) for size in PROGRAM_SIZES}))
    with open(os.path.join(output, "wizard.bmp"), "wb") as out:
        out.write(wizard_bitmap())


if __name__ == "__main__":
    main()
