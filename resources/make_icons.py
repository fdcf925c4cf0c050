#!/usr/bin/env python3
"""Draws the program's icons as 8-bit RGBA PNGs with the standard library only.

Shapes are described on a 16 x 16 grid and rendered with 4 x 4 supersampling,
so the same drawings make the 16-pixel table icons and the application icon
at every size the desktop asks for; the application icon is also written as
SVG from the same shapes. Run it from anywhere; it writes next to itself.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SUBSAMPLES = 4

GREEN = (46, 160, 60)
GREEN_DARK = (20, 90, 30)
BLUE = (40, 110, 200)
BLUE_DARK = (20, 60, 120)
BOARD = (40, 140, 80)
BOARD_DARK = (20, 80, 45)
GOLD = (220, 170, 40)
CHIP = (40, 40, 45)
METAL = (190, 195, 200)
METAL_DARK = (110, 115, 120)
PORT = (240, 240, 235)
BACKGROUND = (30, 60, 110)


class Canvas:
    def __init__(self, size):
        self.size = size
        self.scale = size / 16.0
        self.pixels = [[(0.0, 0.0, 0.0, 0.0)] * size for _ in range(size)]

    def polygon(self, points, colour, alpha=1.0):
        """Fills a polygon given on the 16 x 16 grid, blending it over what is there."""
        pts = [(x * self.scale, y * self.scale) for x, y in points]
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        x0, x1 = max(0, int(min(xs))), min(self.size - 1, int(max(xs)))
        y0, y1 = max(0, int(min(ys))), min(self.size - 1, int(max(ys)))
        step = 1.0 / SUBSAMPLES
        for py in range(y0, y1 + 1):
            for px in range(x0, x1 + 1):
                hits = 0
                for sy in range(SUBSAMPLES):
                    for sx in range(SUBSAMPLES):
                        if inside(pts, px + (sx + 0.5) * step, py + (sy + 0.5) * step):
                            hits += 1
                if hits:
                    self.blend(px, py, colour, alpha * hits / SUBSAMPLES ** 2)

    def rect(self, x, y, w, h, colour, alpha=1.0):
        self.polygon([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], colour, alpha)

    def blend(self, px, py, colour, alpha):
        r, g, b, a = self.pixels[py][px]
        out_a = alpha + a * (1 - alpha)
        if out_a == 0:
            return
        mix = [(c * alpha + old * a * (1 - alpha)) / out_a for c, old in zip(colour, (r, g, b))]
        self.pixels[py][px] = (mix[0], mix[1], mix[2], out_a)

    def greyed(self):
        """A disabled look: grey by luminance, lighter and less opaque."""
        for row in self.pixels:
            for i, (r, g, b, a) in enumerate(row):
                grey = 0.299 * r + 0.587 * g + 0.114 * b
                grey = 110 + grey * 0.45
                row[i] = (grey, grey, grey, a * 0.75)

    def png(self):
        raw = bytearray()
        for row in self.pixels:
            raw.append(0)  # filter type none
            for r, g, b, a in row:
                raw += bytes((round(r), round(g), round(b), round(a * 255)))
        header = struct.pack(">IIBBBBB", self.size, self.size, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def inside(points, x, y):
    result = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            result = not result
        j = i
    return result


def arrow(y, left, right, pointing_right, shaft=2.0, head=7.0, head_length=5.0):
    """A horizontal arrow centred on row y, from x=left to x=right."""
    half_shaft, half_head = shaft / 2, head / 2
    if pointing_right:
        neck = right - head_length
        return [(left, y - half_shaft), (neck, y - half_shaft), (neck, y - half_head),
                (right, y), (neck, y + half_head), (neck, y + half_shaft), (left, y + half_shaft)]
    neck = left + head_length
    return [(right, y - half_shaft), (neck, y - half_shaft), (neck, y - half_head),
            (left, y), (neck, y + half_head), (neck, y + half_shaft), (right, y + half_shaft)]


def outlined_arrow(canvas, points, fill, outline):
    # An arrow is not convex, so its outline is drawn as the same arrow shifted
    # a little in eight directions beneath it.
    for step in range(8):
        angle = math.radians(step * 45)
        dx, dy = 0.7 * math.cos(angle), 0.7 * math.sin(angle)
        canvas.polygon([(x + dx, y + dy) for x, y in points], outline)
    canvas.polygon(points, fill)


def draw_outgoing(canvas):
    outlined_arrow(canvas, arrow(8, 1.5, 14.5, True, shaft=3.0, head=9.0, head_length=5.5),
                   GREEN, GREEN_DARK)


def draw_incoming(canvas):
    outlined_arrow(canvas, arrow(8, 1.5, 14.5, False, shaft=3.0, head=9.0, head_length=5.5),
                   BLUE, BLUE_DARK)


def draw_bidirectional(canvas, top=4.5, bottom=11.5):
    outlined_arrow(canvas, arrow(top, 1.5, 14.5, True, shaft=2.0, head=6.0, head_length=4.0),
                   GREEN, GREEN_DARK)
    outlined_arrow(canvas, arrow(bottom, 1.5, 14.5, False, shaft=2.0, head=6.0, head_length=4.0),
                   GREEN, GREEN_DARK)


def draw_network_card(canvas):
    # Mounting bracket on the left, the board with its chip and a network
    # socket, and the gold edge connector underneath.
    canvas.rect(0.5, 1.5, 2.0, 13.0, METAL_DARK)
    canvas.rect(1.0, 2.0, 1.0, 12.0, METAL)
    canvas.rect(2.5, 3.0, 13.0, 8.5, BOARD_DARK)
    canvas.rect(3.0, 3.5, 12.0, 7.5, BOARD)
    canvas.rect(8.5, 5.0, 4.5, 4.0, CHIP)
    canvas.rect(2.5, 4.5, 4.0, 4.5, METAL_DARK)
    canvas.rect(3.0, 5.0, 3.0, 3.5, PORT)
    canvas.rect(3.8, 7.3, 1.4, 1.2, CHIP)
    canvas.rect(5.0, 11.5, 9.0, 2.5, BOARD_DARK)
    for x in range(5, 14, 2):
        canvas.rect(x + 0.3, 11.5, 1.2, 2.2, GOLD)


TILE_INNER = (45, 90, 160)
APP_ARROW = (120, 220, 110)
APP_ARROW_OUTLINE = (15, 50, 20)
APP_ICON_SIZES = (16, 32, 48, 64, 128)


def application_icon_shapes():
    """The program's own mark: a rounded tile with the two-way arrows.

    Returns the tile's outer and inner outlines and the two arrows, so that
    the bitmaps and the scalable icon draw the same shapes."""
    r = 2.5
    corners = []
    for cx, cy, start in ((16 - r, r, -90), (16 - r, 16 - r, 0), (r, 16 - r, 90), (r, r, 180)):
        for step in range(7):
            angle = math.radians(start + step * 15)
            corners.append((cx + r * math.cos(angle), cy + r * math.sin(angle)))
    inner = [(x * 0.8 + 1.6, y * 0.8 + 1.6) for x, y in corners]
    arrows = (arrow(5.5, 3.0, 13.0, True, 1.6, 5.0, 3.5), arrow(10.5, 3.0, 13.0, False, 1.6, 5.0, 3.5))
    return corners, inner, arrows


def draw_application_icon(canvas):
    corners, inner, arrows = application_icon_shapes()
    canvas.polygon(corners, BACKGROUND)
    canvas.polygon(inner, TILE_INNER)
    for points in arrows:
        outlined_arrow(canvas, points, APP_ARROW, APP_ARROW_OUTLINE)


def application_svg():
    corners, inner, arrows = application_icon_shapes()

    def points(shape):
        return " ".join("%.3f,%.3f" % p for p in shape)

    def colour(rgb):
        return "#%02x%02x%02x" % rgb

    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 16 16">',
             '  <polygon points="%s" fill="%s"/>' % (points(corners), colour(BACKGROUND)),
             '  <polygon points="%s" fill="%s"/>' % (points(inner), colour(TILE_INNER))]
    for shape in arrows:
        lines.append('  <polygon points="%s" fill="%s" stroke="%s" stroke-width="1.4" '
                     'stroke-linejoin="round" paint-order="stroke"/>'
                     % (points(shape), colour(APP_ARROW), colour(APP_ARROW_OUTLINE)))
    lines.append('</svg>')
    return "\n".join(lines) + "\n"


def write(name, size, draw, greyed=False):
    canvas = Canvas(size)
    draw(canvas)
    if greyed:
        canvas.greyed()
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(canvas.png())


def main():
    write("icons/arrow_outgoing_16.png", 16, draw_outgoing)
    write("icons/arrows_bidirectional_16.png", 16, draw_bidirectional)
    write("icons/arrow_incoming_16.png", 16, draw_incoming)
    write("icons/nic_active_16.png", 16, draw_network_card)
    write("icons/nic_inactive_16.png", 16, draw_network_card, greyed=True)
    for size in APP_ICON_SIZES:
        write("appicon/lynxet_%d.png" % size, size, draw_application_icon)
    with open(os.path.join(HERE, "appicon/lynxet.svg"), "w") as f:
        f.write(application_svg())


if __name__ == "__main__":
    main()
