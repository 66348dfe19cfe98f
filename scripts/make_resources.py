#!/usr/bin/env python3
"""Draws every picture Korvane reads from its resources folder.

Icons, dialog pictures, the splash, the busy animation and the material thumbnails are
written as SVG text and rasterised with rsvg-convert; tileable textures, the sky box and the
raster parts of the thumbnails are computed here (seeded, periodic value noise) and written
as PNG with zlib; DDS files are made from PNG with ImageMagick's DXT encoder.

Only the Python standard library is used, plus the programs rsvg-convert (librsvg2-bin) and
convert (imagemagick), both installed by scripts/install-deps.sh. The output is
deterministic for a given set of tool versions.

Usage: scripts/make_resources.py [output folder]   (default: resources/ of this repository)
       scripts/make_resources.py --check [folder]  (checks names, sizes and DDS layout)
"""

import base64
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from concurrent.futures import ThreadPoolExecutor

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# ---------------------------------------------------------------------------------------
# Palette shared by every picture
# ---------------------------------------------------------------------------------------
WHITE = "#ffffff"
ACCENT = "#1fa2ff"  # the interface blue
ACCENT_DARK = "#0a74c2"
RED = "#e91200"  # the interface red (overlaps, actions)
GREEN = "#00b100"
YELLOW = "#ffef67"  # the help page colour
INK = "#282828"  # help page text colour
PANEL = "#141b24"  # dark translucent surfaces
TX_COLOUR = "#ff6a2b"
RX_COLOUR = "#1fa2ff"

# ---------------------------------------------------------------------------------------
# PNG writing and raster helpers
# ---------------------------------------------------------------------------------------


def png_bytes(w, h, pixels, channels):
    """pixels: bytes-like, rows top first, `channels` 3 (RGB) or 4 (RGBA) bytes per pixel."""
    colour_type = 2 if channels == 3 else 6
    stride = w * channels
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        raw += pixels[y * stride:(y + 1) * stride]

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", w, h, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def write_png(path, w, h, pixels, channels):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png_bytes(w, h, pixels, channels))


def clamp01(v):
    return 0.0 if v < 0.0 else (1.0 if v > 1.0 else v)


def hex_rgb(c):
    c = c.lstrip("#")
    return (int(c[0:2], 16) / 255.0, int(c[2:4], 16) / 255.0, int(c[4:6], 16) / 255.0)


class Raster:
    """An RGB picture of floats 0..1, three planes, rows top first."""

    def __init__(self, w, h, colour=(0.0, 0.0, 0.0)):
        self.w, self.h = w, h
        n = w * h
        self.r = [colour[0]] * n
        self.g = [colour[1]] * n
        self.b = [colour[2]] * n

    def to_bytes(self):
        out = bytearray(self.w * self.h * 3)
        out[0::3] = bytes(int(clamp01(v) * 255.0 + 0.5) for v in self.r)
        out[1::3] = bytes(int(clamp01(v) * 255.0 + 0.5) for v in self.g)
        out[2::3] = bytes(int(clamp01(v) * 255.0 + 0.5) for v in self.b)
        return out

    def save(self, path):
        write_png(path, self.w, self.h, self.to_bytes(), 3)

    def png(self):
        return png_bytes(self.w, self.h, self.to_bytes(), 3)

    def shade(self, field, amount):
        """Multiplies every pixel by 1 + amount * (field - 0.5)."""
        f = [1.0 + amount * (v - 0.5) for v in field]
        self.r = [a * m for a, m in zip(self.r, f)]
        self.g = [a * m for a, m in zip(self.g, f)]
        self.b = [a * m for a, m in zip(self.b, f)]

    def blend(self, colour, weights):
        """Mixes `colour` in with per-pixel weights 0..1."""
        cr, cg, cb = colour
        self.r = [a + (cr - a) * t for a, t in zip(self.r, weights)]
        self.g = [a + (cg - a) * t for a, t in zip(self.g, weights)]
        self.b = [a + (cb - a) * t for a, t in zip(self.b, weights)]

    def downsample(self, factor):
        """Box filter by an integer factor."""
        w, h = self.w // factor, self.h // factor
        out = Raster(w, h)
        k = 1.0 / (factor * factor)
        for plane in ("r", "g", "b"):
            src = getattr(self, plane)
            dst = [0.0] * (w * h)
            for y in range(h):
                for x in range(w):
                    s = 0.0
                    for dy in range(factor):
                        base = (y * factor + dy) * self.w + x * factor
                        s += sum(src[base:base + factor])
                    dst[y * w + x] = s * k
            setattr(out, plane, dst)
        return out


def ramp(field, stops):
    """Maps a field of 0..1 values through colour stops [(t, (r, g, b)), ...]."""
    r, g, b = [], [], []
    for v in field:
        v = clamp01(v)
        for i in range(1, len(stops)):
            if v <= stops[i][0] or i == len(stops) - 1:
                t0, c0 = stops[i - 1]
                t1, c1 = stops[i]
                t = 0.0 if t1 == t0 else clamp01((v - t0) / (t1 - t0))
                r.append(c0[0] + (c1[0] - c0[0]) * t)
                g.append(c0[1] + (c1[1] - c0[1]) * t)
                b.append(c0[2] + (c1[2] - c0[2]) * t)
                break
    return r, g, b


def raster_from_ramp(w, h, field, stops):
    img = Raster(w, h)
    img.r, img.g, img.b = ramp(field, stops)
    return img


# ---------------------------------------------------------------------------------------
# Periodic value noise (the picture tiles when every period divides the size)
# ---------------------------------------------------------------------------------------


def vnoise(w, h, px, py, seed):
    """Smooth value noise with px x py lattice cells across the whole picture."""
    rng = random.Random(seed)
    g = [[rng.random() for _ in range(px)] for _ in range(py)]
    xs = []
    for x in range(w):
        fx = x * px / w
        i = int(fx)
        t = fx - i
        xs.append((i % px, (i + 1) % px, t * t * (3.0 - 2.0 * t)))
    rows = [[a[i0] + (a[i1] - a[i0]) * t for (i0, i1, t) in xs] for a in g]
    out = []
    for y in range(h):
        fy = y * py / h
        j = int(fy)
        t = fy - j
        t = t * t * (3.0 - 2.0 * t)
        r0 = rows[j % py]
        r1 = rows[(j + 1) % py]
        out.extend([a + (b - a) * t for a, b in zip(r0, r1)])
    return out


def fbm(w, h, px, py, octaves, seed, gain=0.5):
    total = [0.0] * (w * h)
    amp, norm = 1.0, 0.0
    for o in range(octaves):
        n = vnoise(w, h, px << o, py << o, seed * 131 + o)
        total = [t + amp * v for t, v in zip(total, n)]
        norm += amp
        amp *= gain
    return [t / norm for t in total]


def stretch(field, lo, hi):
    """Linear contrast stretch of a field: lo -> 0, hi -> 1."""
    k = 1.0 / (hi - lo)
    return [clamp01((v - lo) * k) for v in field]


def white_noise(w, h, seed):
    rng = random.Random(seed)
    return [rng.random() for _ in range(w * h)]


# ---------------------------------------------------------------------------------------
# SVG rendering
# ---------------------------------------------------------------------------------------

SVG_HEAD = ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
            'width="{w}" height="{h}" viewBox="0 0 {w} {h}">')


def svg_doc(w, h, body, defs=""):
    return SVG_HEAD.format(w=w, h=h) + ("<defs>" + defs + "</defs>" if defs else "") + body + "</svg>"


def data_uri(png):
    return "data:image/png;base64," + base64.b64encode(png).decode("ascii")


class Renderer:
    """Collects SVG pictures and rasterises them in parallel."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.jobs = []

    def add(self, path, w, h, svg):
        self.jobs.append((path, w, h, svg))

    def run(self):
        def one(job):
            path, w, h, svg = job
            os.makedirs(os.path.dirname(path), exist_ok=True)
            src = os.path.join(self.tmp, "%08x.svg" % (zlib.crc32(path.encode()) & 0xFFFFFFFF))
            with open(src, "w", encoding="utf-8") as f:
                f.write(svg)
            subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-o", path, src], check=True)

        with ThreadPoolExecutor(max_workers=4) as pool:
            list(pool.map(one, self.jobs))
        self.jobs = []


# ---------------------------------------------------------------------------------------
# Interface icons: 32 x 32, white 2 px strokes with round ends, one blue accent, a soft dark
# halo so that they stay readable over bright walls and over the dark sky alike
# ---------------------------------------------------------------------------------------

HALO = ('<filter id="halo" x="-25%" y="-25%" width="150%" height="150%" color-interpolation-filters="sRGB">'
        '<feMorphology in="SourceAlpha" operator="dilate" radius="{r}" result="d"/>'
        '<feGaussianBlur in="d" stdDeviation="{b}" result="s"/>'
        '<feFlood flood-color="#05080c" flood-opacity="{o}"/>'
        '<feComposite in2="s" operator="in" result="shadow"/>'
        '<feMerge><feMergeNode in="shadow"/><feMergeNode in="SourceGraphic"/></feMerge></filter>')

STROKE = 'fill="none" stroke="%s" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"' % WHITE


def s(d, colour=WHITE, width=2.0, extra="", cap="round"):
    return ('<path d="%s" fill="none" stroke="%s" stroke-width="%g" stroke-linecap="%s" '
            'stroke-linejoin="round" %s/>' % (d, colour, width, cap, extra))


def f(d, colour=ACCENT, extra=""):
    return '<path d="%s" fill="%s" %s/>' % (d, colour, extra)


def circle(cx, cy, r, fill="none", stroke=None, width=2.0, extra=""):
    st = ' stroke="%s" stroke-width="%g"' % (stroke, width) if stroke else ""
    return '<circle cx="%g" cy="%g" r="%g" fill="%s"%s %s/>' % (cx, cy, r, fill, st, extra)


def rect(x, y, w, h, rx=0, fill="none", stroke=None, width=2.0, extra=""):
    st = ' stroke="%s" stroke-width="%g" stroke-linejoin="round"' % (stroke, width) if stroke else ""
    return '<rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"%s %s/>' % (x, y, w, h, rx, fill, st,
                                                                                  extra)


def text(x, y, size, content, fill=WHITE, weight="bold", family="DejaVu Sans", anchor="middle", extra=""):
    return ('<text x="%g" y="%g" font-family="%s" font-weight="%s" font-size="%g" fill="%s" '
            'text-anchor="%s" %s>%s</text>' % (x, y, family, weight, size, fill, anchor, extra, content))


def icon_svg(body, size=32, halo=True):
    scale = size / 32.0
    inner = '<g transform="scale(%g)">%s</g>' % (scale, body) if size != 32 else body
    if not halo:
        return svg_doc(size, size, inner)
    defs = HALO.format(r=1.0 * scale, b=0.8 * scale, o=0.8)
    return svg_doc(size, size, '<g filter="url(#halo)">%s</g>' % inner, defs)


def badge(cx, cy, sign):
    """A small blue disc with a white plus or minus, used by add, inc and dec."""
    bar = s("M%g %gH%g" % (cx - 3.5, cy, cx + 3.5), WHITE, 2)
    if sign == "+":
        bar += s("M%g %gV%g" % (cx, cy - 3.5, cy + 3.5), WHITE, 2)
    return circle(cx, cy, 6.5, ACCENT, "#0d1622", 1.2) + bar


def wifi_arcs(cx, cy, radii, colour=WHITE, width=2.0, spread=45):
    out = ""
    a = math.radians(spread)
    for r in radii:
        x0, y0 = cx - r * math.sin(a), cy - r * math.cos(a)
        x1, y1 = cx + r * math.sin(a), cy - r * math.cos(a)
        out += s("M%.3f %.3fA%g %g 0 0 1 %.3f %.3f" % (x0, y0, r, r, x1, y1), colour, width)
    return out


def floor_stack(active, enabled=True, digit=True):
    """Four floor slabs, the active one (1..4, counted from the bottom) in blue."""
    out = ""
    x0 = 13 if digit else 7
    for i in range(4):
        y = 25 - i * 6
        n = i + 1
        if n == active:
            if enabled:
                out += rect(x0 - 1, y - 2.5, 30 - x0 - 2 + 2, 5, 1.5, ACCENT)
            else:
                out += rect(x0 - 0.25, y - 1.75, 30 - x0 - 2 + 0.5, 3.5, 1.2, "none", WHITE, 1.5)
        else:
            out += s("M%g %gH%g" % (x0, y, 28), WHITE, 2, 'stroke-opacity="0.55"')
    if digit:
        out += text(6.5, 22, 15, str(active), WHITE)
    if not enabled:
        out = '<g opacity="0.45">%s</g>' % out
    return out


ICONS = {}


def icon(name):
    def reg(fn):
        ICONS[name] = fn
        return fn

    return reg


@icon("organize")
def _organize():
    # project folder with three project cards
    return (s("M4 10V8a2 2 0 0 1 2-2h6l3 3h11a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2z") +
            f("M4 13h24v12a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2z", ACCENT) +
            s("M4 13h24", WHITE) + s("M9 20h6M9 23.5h10", WHITE, 1.8))


@icon("meter")
def _meter():
    body = rect(-13, -4.5, 26, 9, 1.5, "none", WHITE, 2)
    for i, x in enumerate(range(-9, 12, 3)):
        h = 4 if i % 2 == 0 else 2.2
        body += s("M%g -4.5v%g" % (x, h), WHITE, 1.6)
    return ('<g transform="translate(16 16) rotate(-35)">%s</g>' % body + text(24.5, 30.5, 8, "cm", ACCENT))


@icon("material")
def _material():
    out = rect(4, 7, 24, 18, 2, "none", WHITE, 2)
    out += f("M5 13h11v-5h-9a2 2 0 0 0-2 2z", ACCENT)
    out += s("M5 13h22M5 19h22M16 8v5M10 13v6M22 13v6M16 19v5", WHITE, 1.8)
    return out


@icon("signal")
def _signal():
    return (wifi_arcs(16, 24, [7, 12, 17], WHITE, 2.4, 45) + circle(16, 24, 3, ACCENT))


@icon("minus")
def _minus():
    return circle(16, 16, 10, "none", WHITE, 2) + s("M11 16h10", WHITE, 2.4)


@icon("plus")
def _plus():
    return circle(16, 16, 10, "none", WHITE, 2) + s("M11 16h10M16 11v10", WHITE, 2.4)


def _range_icon(label, low_end):
    stops = "".join('<stop offset="%g" stop-color="%s"/>' % (o, c)
                    for o, c in ((0, "#000000"), (0.37, "#ff0000"), (0.75, "#ffff00"), (1, "#ffffff")))
    grad = '<linearGradient id="hot" x1="0" x2="1" y1="0" y2="0">%s</linearGradient>' % stops
    x = 6 if low_end else 26
    mark = f("M%g 24.5l-3.5-4.5h7z" % x, WHITE)
    return ('<defs>%s</defs>' % grad + text(16, 14.5, 11.5, label, WHITE, extra='letter-spacing="0.3"') +
            rect(4, 24.5, 24, 4.5, 1.5, "url(#hot)", WHITE, 1.2) + mark)


@icon("min")
def _min():
    return _range_icon("MIN", True)


@icon("max")
def _max():
    return _range_icon("MAX", False)


@icon("contour")
def _contour():
    return (s("M5.5 17c0-6.5 4.5-11.5 11-11.5 6 0 10.5 3.5 10.5 9s-3.5 11-10 11c-6 0-11.5-2.5-11.5-8.5z") +
            s("M10 16.5c0-3.6 2.7-6.4 6.5-6.4 3.4 0 6 2 6 5.2s-2.2 6.2-5.8 6.2c-3.4 0-6.7-1.6-6.7-5z", WHITE, 1.8) +
            f("M14 16.2c0-1.5 1.2-2.6 2.7-2.6 1.4 0 2.4.9 2.4 2.2s-.9 2.5-2.4 2.5c-1.4 0-2.7-.8-2.7-2.1z", ACCENT))


@icon("info")
def _info():
    return circle(16, 16, 11, "none", WHITE, 2) + circle(16, 10.5, 1.8, ACCENT) + s("M16 15v7.5", ACCENT, 3)


@icon("swap")
def _swap():
    return (s("M6 11h19M20 6l5 5-5 5") + s("M26 21H7M12 16l-5 5 5 5", ACCENT))


def _magnifier(sign):
    out = circle(13.5, 13.5, 8.5, "none", WHITE, 2.2) + s("M20 20l7 7", WHITE, 3.6)
    out += s("M9.5 13.5h8", ACCENT, 2.4)
    if sign == "+":
        out += s("M13.5 9.5v8", ACCENT, 2.4)
    return out


@icon("zoomp")
def _zoomp():
    return _magnifier("+")


@icon("zoomm")
def _zoomm():
    return _magnifier("-")


@icon("view_3d")
def _view_3d():
    return (f("M16 5l10 5-10 5-10-5z", ACCENT) + s("M16 5l10 5v12l-10 5-10-5V10z") + s("M6 10l10 5 10-5M16 15v12"))


@icon("view_side")
def _view_side():
    # an elevation seen from the side: the viewing arrow points at the front face
    return (f("M12 7h15v20H12z", ACCENT) + s("M12 7h15v20H12z") + s("M12 13.7h15M12 20.3h15", WHITE, 1.5) +
            s("M3 17h5.5M6 14l3 3-3 3", WHITE, 2))


@icon("view_top")
def _view_top():
    # a plan seen from above: the viewing arrow points down at the floor plan
    return (f("M6 12h20v16H6z", ACCENT) + s("M6 12h20v16H6z") + s("M16 12v10M6 21h5.5M20.5 21H26", WHITE, 1.5) +
            s("M16 2.5V8M13 5.5l3 3 3-3", WHITE, 2))


@icon("floor_set")
def _floor_set():
    out = ""
    for i in range(4):
        y = 25 - i * 6
        out += s("M14 %gH28" % y, WHITE, 2, 'stroke-opacity="0.55"' if i != 2 else "")
    out += rect(13, 10.5, 16, 5, 1.5, ACCENT)
    out += s("M6 6v20M3 9l3-3 3 3M3 23l3 3 3-3", WHITE, 2)
    return out


@icon("floorplan")
def _floorplan():
    return (s("M7 4h13l6 6v18H7z") + s("M20 4v6h6") + f("M10 14h6v6h-6z", ACCENT) +
            s("M10 14h13M16 14v10M10 24h13", WHITE, 1.6))


@icon("texture")
def _texture():
    return (rect(5, 5, 22, 22, 2, "none", WHITE, 2) + f("M6 6h10v10H6z", ACCENT) + f("M16 16h10v10H16z", ACCENT) +
            s("M16 5v22M5 16h22", WHITE, 1.6))


@icon("tips")
def _tips():
    bulb = "M16 4.5c-4.7 0-8 3.4-8 7.8 0 3 1.6 4.9 3.1 6.4.9.9 1.4 1.9 1.4 3.1h7c0-1.2.5-2.2 1.4-3.1 1.5-1.5 3.1-3.4 3.1-6.4 0-4.4-3.3-7.8-8-7.8z"
    return (f(bulb, YELLOW) + s(bulb, WHITE, 1.6) + s("M13 25.5h6M14 28.5h4", WHITE, 2) +
            s("M14 15.5l2 2.5 2-2.5", INK, 1.4))


@icon("add")
def _add():
    return (s("M14 4l9 4.5v10L14 23l-9-4.5v-10z") + s("M5 8.5L14 13l9-4.5M14 13v10") + badge(23.5, 23.5, "+"))


@icon("trash")
def _trash():
    return (s("M6 9h20M13 9V6.5a1.5 1.5 0 0 1 1.5-1.5h3A1.5 1.5 0 0 1 19 6.5V9") +
            s("M8.5 9l1.3 16.2a2 2 0 0 0 2 1.8h8.4a2 2 0 0 0 2-1.8L23.5 9") + s("M13.5 13.5v9M18.5 13.5v9", RED, 2))


@icon("copy")
def _copy():
    return (rect(11, 11, 15, 16, 2.5, ACCENT) + rect(11, 11, 15, 16, 2.5, "none", WHITE, 2) +
            s("M7 21.5a2 2 0 0 1-2-2V7a2 2 0 0 1 2-2h10.5a2 2 0 0 1 2 2"))


@icon("reorder")
def _reorder():
    return (s("M5 9h12M5 16h12M5 23h12") + s("M24 5v22M20 9l4-4 4 4M20 23l4 4 4-4", ACCENT))


@icon("close")
def _close():
    return circle(16, 16, 11, "none", WHITE, 2) + s("M11.5 11.5l9 9M20.5 11.5l-9 9", WHITE, 2.4)


def _diagonal_arrows(outwards):
    out = ""
    for sx, sy in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
        if outwards:
            tip = (16 + sx * 12, 16 + sy * 12)
            tail = (16 + sx * 6.5, 16 + sy * 6.5)
        else:
            tip = (16 + sx * 6.5, 16 + sy * 6.5)
            tail = (16 + sx * 12.5, 16 + sy * 12.5)
        hx, hy = (tail[0] - tip[0]), (tail[1] - tip[1])
        ln = math.hypot(hx, hy)
        hx, hy = hx / ln * 4.5, hy / ln * 4.5
        out += s("M%g %gL%g %g" % (tail[0], tail[1], tip[0], tip[1]), WHITE, 2)
        out += s("M%g %gL%g %gL%g %g" % (tip[0] + hx, tip[1], tip[0], tip[1], tip[0], tip[1] + hy), WHITE, 2)
    return out


@icon("explode")
def _explode():
    return rect(12, 12, 8, 8, 1.5, ACCENT) + _diagonal_arrows(True)


@icon("implode")
def _implode():
    return rect(12.5, 12.5, 7, 7, 1.5, ACCENT) + _diagonal_arrows(False)


def _tile_icon(sign):
    return (rect(4, 4, 19, 19, 2, "none", WHITE, 2) + f("M5 5h8.5v8.5H5z", ACCENT) + f("M13.5 13.5H22V22h-8.5z", ACCENT) +
            s("M13.5 4v19M4 13.5h19", WHITE, 1.5) + badge(24, 24, sign))


@icon("inc")
def _inc():
    return _tile_icon("+")


@icon("dec")
def _dec():
    return _tile_icon("-")


@icon("hud")
def _hud():
    return (rect(4, 6, 24, 20, 2.5, "none", WHITE, 2) + rect(15, 16, 10, 7, 1.2, ACCENT) +
            s("M8 11h9M8 15h5", WHITE, 1.6))


for _n in range(1, 5):
    _names = {1: "1st", 2: "2nd", 3: "3rd", 4: "4th"}
    ICONS["floor_%s" % _names[_n]] = (lambda n=_n: floor_stack(n, True))
    ICONS["floor_%s_dis" % _names[_n]] = (lambda n=_n: floor_stack(n, False))


def power_icon():
    # transmitter mast radiating to both sides
    out = s("M16 13v14M11.5 27h9M16 20l-4 7M16 20l4 7", WHITE, 2)
    out += circle(16, 11, 3, ACCENT)
    for r in (6.5, 11):
        a = math.radians(40)
        for side in (-1, 1):
            x0 = 16 + side * r * math.cos(a)
            y0 = 11 - r * math.sin(a)
            x1 = 16 + side * r * math.cos(a)
            y1 = 11 + r * math.sin(a)
            sweep = 1 if side == 1 else 0
            out += s("M%.3f %.3fA%g %g 0 0 %d %.3f %.3f" % (x0, y0, r, r, sweep, x1, y1), WHITE, 2)
    return out


ICONS["power"] = power_icon


def make_icons(rd, out):
    for name, fn in sorted(ICONS.items()):
        rd.add(os.path.join(out, name + ".png"), 32, 32, icon_svg(fn()))


# ---------------------------------------------------------------------------------------
# Pictures of fixed size: markers, dialog buttons, gizmo, splash, busy animation
# ---------------------------------------------------------------------------------------


def make_widgets(rd, out):
    # help marker, 22 x 22
    q = (circle(11, 11, 9.6, YELLOW, INK, 1.2) +
         text(11, 15.6, 13.5, "?", INK, "bold"))
    rd.add(os.path.join(out, "question.png"), 22, 22, svg_doc(22, 22, q))

    # check mark of the settings dialog, 16 x 16
    c = circle(8, 8, 7.2, ACCENT) + s("M4.6 8.3l2.3 2.3 4.6-4.9", WHITE, 1.9)
    rd.add(os.path.join(out, "check.png"), 16, 16, svg_doc(16, 16, c))

    # dialog button (108 x 40) and input field (140 x 40)
    b1 = rect(1, 1, 106, 38, 19, PANEL, "#ffffff", 1.5, 'fill-opacity="0.94" stroke-opacity="0.38"')
    rd.add(os.path.join(out, "oval1.png"), 108, 40, svg_doc(108, 40, b1))
    b2 = rect(1, 1, 138, 38, 19, "#323232", ACCENT, 1.6)
    rd.add(os.path.join(out, "oval2.png"), 140, 40, svg_doc(140, 40, b2))

    # arrow pad picture, pointing left; drawn 64 x 64 and rotated for the other directions
    a = (circle(32, 32, 21, PANEL, "#ffffff", 1.5, 'fill-opacity="0.62" stroke-opacity="0.55"') +
         s("M36.5 22L26.5 32l10 10", WHITE, 4.2))
    rd.add(os.path.join(out, "arrow_64.png"), 64, 64, svg_doc(64, 64, a))

    # angle indicator: swept sector and remainder of the disc
    p1 = circle(128, 128, 124, ACCENT, WHITE, 5, 'fill-opacity="0.55" stroke-opacity="0.95"')
    p1 += circle(128, 128, 6, WHITE)
    rd.add(os.path.join(out, "pie.png"), 256, 256, svg_doc(256, 256, p1))
    p2 = circle(128, 128, 124, WHITE, WHITE, 3, 'fill-opacity="0.10" stroke-opacity="0.5"')
    rd.add(os.path.join(out, "pie2.png"), 256, 256, svg_doc(256, 256, p2))

    # receiver grid cell, repeated over the receiver plane
    m = (rect(0, 0, 64, 64, 0, ACCENT, extra='fill-opacity="0.13"') +
         s("M0 0.75H64M0 63.25H64M0.75 0V64M63.25 0V64", "#9fd6ff", 1.5, 'stroke-opacity="0.9"') +
         circle(32, 32, 2.2, "#9fd6ff", extra='fill-opacity="0.8"'))
    rd.add(os.path.join(out, "mesh.png"), 64, 64, svg_doc(64, 64, m))

    # circular crop frame: opaque black outside the inscribed circle, clear inside, so that the
    # crop overlay (which replaces what lies below where the mask is opaque) keeps a round window
    frame = '<path d="M0 0H256V256H0z M128 1A127 127 0 1 0 128 255A127 127 0 1 0 128 1z" fill="#000000" fill-rule="evenodd"/>'
    rd.add(os.path.join(out, "mask.png"), 256, 256, svg_doc(256, 256, frame))

    # new project and new snapshot cells, 108 x 108 (installed into the user folder)
    pa = (circle(54, 54, 52, PANEL, extra='fill-opacity="0.45"') + circle(54, 54, 30, ACCENT, extra='fill-opacity="0.18"') +
          s("M54 38v32M38 54h32", ACCENT, 6))
    rd.add(os.path.join(out, "defaults", "project_add.png"), 108, 108, svg_doc(108, 108, pa))
    sa = (rect(0, 0, 108, 108, 6, PANEL, extra='fill-opacity="0.45"') + circle(54, 54, 30, ACCENT, extra='fill-opacity="0.18"') +
          s("M54 38v32M38 54h32", ACCENT, 6))
    rd.add(os.path.join(out, "defaults", "snapshot_add.png"), 108, 108, svg_doc(108, 108, sa))


def logo(cx, cy, r):
    """The program mark: a house outline on a blue disc sending waves."""
    k = r / 40.0
    g = circle(0, 0, 40, ACCENT)
    g += s("M-20 4L0-14 20 4", WHITE, 6)
    g += s("M-13 -2V20h26V-2", WHITE, 6)
    g += circle(0, 12, 3.6, WHITE)
    g += wifi_arcs(0, 12, [10], WHITE, 4.5, 48)
    return '<g transform="translate(%g %g) scale(%g)">%s</g>' % (cx, cy, k, g)


def make_splash(rd, out):
    w, h = 650, 140
    defs = ('<radialGradient id="glow" cx="0.3" cy="0.5" r="0.75">'
            '<stop offset="0" stop-color="#1d2b3b"/><stop offset="1" stop-color="#0b0f14"/></radialGradient>')
    body = rect(0, 0, w, h, 0, "url(#glow)")
    # waves leaving the mark towards the right, fading out
    for i, r in enumerate(range(120, 760, 70)):
        body += circle(70, 70, r, "none", ACCENT, 2, 'stroke-opacity="%.3f"' % (0.22 * (1 - i / 10.0)))
    body += logo(70, 70, 42)
    body += text(132, 80, 54, "Korvane", WHITE, "600", "URW Gothic", "start", 'letter-spacing="1"')
    body += text(135, 108, 17, "Indoor WiFi coverage planner", "#9fb6cc", "normal", "DejaVu Sans", "start")
    body += rect(0, h - 3, w, 3, 0, ACCENT)
    rd.add(os.path.join(out, "splash.png"), w, h, svg_doc(w, h, body, defs))
    # window icon
    rd.add(os.path.join(out, "korvane.png"), 128, 128, svg_doc(128, 128, logo(64, 64, 62)))


def make_animation(rd, out):
    # 40 frames of a spinner: a faint track and a blue arc with a fading tail
    for i in range(40):
        body = circle(50, 50, 32, "none", WHITE, 7, 'stroke-opacity="0.16"')
        head = i * 9.0
        segs = 18
        for k in range(segs):
            a0 = math.radians(head - 150 + k * 150.0 / segs)
            a1 = math.radians(head - 150 + (k + 1) * 150.0 / segs + 0.5)
            x0, y0 = 50 + 32 * math.sin(a0), 50 - 32 * math.cos(a0)
            x1, y1 = 50 + 32 * math.sin(a1), 50 - 32 * math.cos(a1)
            alpha = ((k + 1) / segs) ** 1.6
            body += ('<path d="M%.3f %.3fA32 32 0 0 1 %.3f %.3f" fill="none" stroke="%s" stroke-width="7" '
                     'stroke-opacity="%.3f"/>' % (x0, y0, x1, y1, ACCENT, alpha))
        a = math.radians(head)
        body += circle(50 + 32 * math.sin(a), 50 - 32 * math.cos(a), 3.5, ACCENT)
        body += wifi_arcs(50, 60, [8, 15], WHITE, 3.2, 45) + circle(50, 60, 3.2, WHITE)
        rd.add(os.path.join(out, "animation", "a%d.png" % (i + 1)), 100, 100, svg_doc(100, 100, body))


# ---------------------------------------------------------------------------------------
# DDS pictures: digits for the in-scene labels and the two antenna balls
# ---------------------------------------------------------------------------------------


def make_dds_sources(rd, tmp):
    """SVG sources of the DDS pictures, rendered to PNG in tmp; returns [(png, dds, codec)]."""
    items = []
    glyphs = [str(d) for d in range(10)] + ["."]
    for i, ch in enumerate(glyphs):
        # the label shows texture columns 8..56 of a digit and 22..42 of the point
        body = ('<text x="32" y="55" font-family="DejaVu Sans" font-weight="bold" font-size="60" '
                'text-anchor="middle" fill="#ffffff" stroke="#000000" stroke-opacity="0.75" stroke-width="5" '
                'stroke-linejoin="round" paint-order="stroke">%s</text>' % ch)
        png = os.path.join(tmp, "digit_%d.png" % i)
        rd.add(png, 64, 64, svg_doc(64, 64, body))
        items.append((png, "%d_64.dds" % i, "dxt5"))
    for name, colour in (("wifi_tx", TX_COLOUR), ("wifi_rx", RX_COLOUR)):
        # wrapped round a sphere: u is the longitude, v the latitude (top row = +v pole)
        body = rect(0, 0, 256, 256, 0, colour)
        body += rect(0, 0, 256, 40, 0, "#ffffff", extra='fill-opacity="0.85"')
        body += rect(0, 216, 256, 40, 0, "#10161d")
        body += rect(0, 66, 256, 5, 0, "#ffffff", extra='fill-opacity="0.6"')
        body += rect(0, 185, 256, 5, 0, "#ffffff", extra='fill-opacity="0.6"')
        for k in range(4):
            g = wifi_arcs(0, 0, [17, 31], WHITE, 7.5, 45) + circle(0, 0, 7, WHITE)
            body += '<g transform="translate(%g 146) scale(0.5 1)">%s</g>' % (32 + 64 * k, g)
        png = os.path.join(tmp, name + ".png")
        rd.add(png, 256, 256, svg_doc(256, 256, body))
        items.append((png, name + ".dds", "dxt1"))
    return items


def write_dds(png, dds, codec):
    """DXT-compressed DDS with a full mipmap chain. The rows are stored bottom row first, as
    OpenGL takes them, so texture coordinate t = 1 is the top of the drawn picture. The file is
    padded with zeros to 128 + 2 * (size of level 0) bytes, the amount the loader reads."""
    os.makedirs(os.path.dirname(dds), exist_ok=True)
    subprocess.run(["convert", png, "-flip", "-define", "dds:compression=" + codec, "-define", "dds:cluster-fit=true",
                    "DDS:" + dds], check=True)
    with open(dds, "rb") as fh:
        data = fh.read()
    assert data[:4] == b"DDS "
    height, width, linear = struct.unpack_from("<III", data, 12)
    fourcc = data[84:88]
    assert fourcc in (b"DXT1", b"DXT5"), fourcc
    level0 = ((width + 3) // 4) * ((height + 3) // 4) * (8 if fourcc == b"DXT1" else 16)
    if linear != level0:  # keep the header's linear size right
        data = data[:20] + struct.pack("<I", level0) + data[24:]
    want = 128 + 2 * level0
    if len(data) < want:
        data += b"\0" * (want - len(data))
    with open(dds, "wb") as fh:
        fh.write(data)


# ---------------------------------------------------------------------------------------
# Sky box: a quiet dusk gradient that depends on the height of the view direction only
# ---------------------------------------------------------------------------------------

SKY_STOPS = [(-1.0, hex_rgb("#12171d")), (-0.25, hex_rgb("#1a222b")), (-0.02, hex_rgb("#2a3644")),
             (0.0, hex_rgb("#3f5369")), (0.08, hex_rgb("#3a4f66")), (0.35, hex_rgb("#273a50")),
             (1.0, hex_rgb("#141f2d"))]


def sky_colour(z):
    for i in range(1, len(SKY_STOPS)):
        if z <= SKY_STOPS[i][0] or i == len(SKY_STOPS) - 1:
            t0, c0 = SKY_STOPS[i - 1]
            t1, c1 = SKY_STOPS[i]
            t = clamp01((z - t0) / (t1 - t0))
            t = t * t * (3 - 2 * t)
            return tuple(a + (b - a) * t for a, b in zip(c0, c1))


def make_skybox(out, n=256):
    """Faces in the order the cube-map loader expects. The lookup direction is the world
    position of the sky-box vertex (z up); file row 0 is the face's t = 1 edge because the
    PNG reader stores the bottom file row first."""
    faces = {
        "pos_x": lambda sc, tc: (1.0, -tc, -sc),
        "neg_x": lambda sc, tc: (-1.0, -tc, sc),
        "pos_y": lambda sc, tc: (sc, 1.0, tc),
        "neg_y": lambda sc, tc: (sc, -1.0, -tc),
        "pos_z": lambda sc, tc: (sc, -tc, 1.0),
        "neg_z": lambda sc, tc: (-sc, -tc, -1.0),
    }
    bayer = [0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5]
    for name, fn in faces.items():
        px = bytearray()
        for row in range(n):
            t = 1.0 - (row + 0.5) / n
            tc = 2 * t - 1
            for col in range(n):
                sc = 2 * (col + 0.5) / n - 1
                x, y, z = fn(sc, tc)
                el = z / math.sqrt(x * x + y * y + z * z)
                c = sky_colour(el)
                d = (bayer[(row & 3) * 4 + (col & 3)] + 0.5) / 16.0
                px += bytes(min(255, int(v * 255.0 + d)) for v in c)
        write_png(os.path.join(out, name + ".png"), n, n, px, 3)


# ---------------------------------------------------------------------------------------
# Tileable catalogue textures (256 x 256) and their previews (128 x 128)
# ---------------------------------------------------------------------------------------


def stamp_discs(w, h, discs, wrap=True):
    """Coverage field of anti-aliased ellipses [(cx, cy, rx, ry, angle, value)], later ones on top.
    Returns (coverage, value) planes; with wrap the picture stays tileable."""
    cov = [0.0] * (w * h)
    val = [0.0] * (w * h)
    for cx, cy, rx, ry, ang, v in discs:
        ca, sa = math.cos(ang), math.sin(ang)
        r = max(rx, ry) + 1
        for y in range(int(cy - r), int(cy + r) + 2):
            if not wrap and not 0 <= y < h:
                continue
            for x in range(int(cx - r), int(cx + r) + 2):
                if not wrap and not 0 <= x < w:
                    continue
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                u = (dx * ca + dy * sa) / rx
                q = (-dx * sa + dy * ca) / ry
                d = math.sqrt(u * u + q * q)
                a = clamp01((1.0 - d) * min(rx, ry) + 0.5)
                if a > 0:
                    i = (y % h) * w + (x % w)
                    cov[i] = a + cov[i] * (1 - a)
                    val[i] = v * a + val[i] * (1 - a) if cov[i] > 0 else v
    return cov, val


def wood_grain(w, h, along_x, seed, rings=28):
    """Grain figure (0..1), ring phase and fine streaks (0..1) for grain running along x or y.
    The rings are nearly parallel to the grain, bent by a slow warp; `rings` is a whole number
    of rings across the picture so that it tiles."""
    if along_x:
        warp = fbm(w, h, 2, 4, 3, seed)
        fine = vnoise(w, h, 4, 128, seed + 7)
        across = [y / h for y in range(h) for _ in range(w)]
    else:
        warp = fbm(w, h, 4, 2, 3, seed)
        fine = vnoise(w, h, 128, 4, seed + 7)
        across = [x / w for _ in range(h) for x in range(w)]
    phase = [rings * c + 2.6 * a + 0.2 * b for c, a, b in zip(across, warp, fine)]
    return stretch(warp, 0.3, 0.7), phase, fine


def grain_line(phase):
    """Darkness of the late wood at a ring phase: thin dark rings with a soft edge."""
    return ((1.0 + math.cos(2.0 * math.pi * phase)) * 0.5) ** 6


def boards(n, along_x, width, length, seed, light, dark, seam=0.55):
    """Wooden boards of `width` pixels across and `length` along the grain, staggered joints."""
    rng = random.Random(seed)
    fig, phase, fine = wood_grain(n, n, along_x, seed)
    rows = (n + width - 1) // width
    ring_off = [rng.random() for _ in range(rows * 8)]
    tone = [rng.uniform(-0.22, 0.22) for _ in range(rows * 8)]
    joint = [rng.randrange(0, n) for _ in range(rows)]
    img = Raster(n, n)
    lr, lg, lb = light
    dr, dg, db = dark
    R, G, B = img.r, img.g, img.b
    for y in range(n):
        for x in range(n):
            a, c = (x, y) if along_x else (y, x)  # a along the grain, c across
            row = c // width
            seg = ((a - joint[row]) % n) // length
            i = y * n + x
            t = clamp01(0.45 + 0.5 * (fig[i] - 0.5) + tone[row * 8 + seg] + 0.25 * (fine[i] - 0.5))
            k = (1.0 - 0.22 * grain_line(phase[i] + ring_off[row * 8 + seg])) * (1.0 + 0.08 * (fine[i] - 0.5))
            if c % width == 0 or (length < n and (a - joint[row]) % length == 0):
                k *= seam
            elif c % width == width - 1:
                k *= 0.9
            elif c % width == 1:
                k *= 1.06
            R[i] = (lr + (dr - lr) * t) * k
            G[i] = (lg + (dg - lg) * t) * k
            B[i] = (lb + (db - lb) * t) * k
    return img


def tex_concrete(n, seed, base=(0.60, 0.60, 0.58), pores=140):
    img = Raster(n, n, base)
    img.shade(stretch(fbm(n, n, 4, 4, 5, seed), 0.25, 0.75), 0.22)
    img.shade(white_noise(n, n, seed + 1), 0.10)
    rng = random.Random(seed + 2)
    discs = [(rng.uniform(0, n), rng.uniform(0, n), rng.uniform(0.5, 1.4) * n / 256, rng.uniform(0.5, 1.2) * n / 256,
              rng.uniform(0, 3.14), 1.0) for _ in range(pores)]
    cov, _ = stamp_discs(n, n, discs)
    img.blend((base[0] * 0.55, base[1] * 0.55, base[2] * 0.55), [c * 0.8 for c in cov])
    return img


def tex_oak_parquet(n=256):
    rng = random.Random(21)
    light, dark = (0.80, 0.60, 0.37), (0.55, 0.36, 0.19)
    fig_h, lines_h, fine_h = wood_grain(n, n, True, 22)
    fig_v, lines_v, fine_v = wood_grain(n, n, False, 23)
    ring_off = {}
    block, strip = n // 4, n // 16
    tone = {}
    img = Raster(n, n)
    for y in range(n):
        for x in range(n):
            bx, by = x // block, y // block
            horiz = (bx + by) % 2 == 0
            across = (y % block) if horiz else (x % block)
            si = across // strip
            key = (bx, by, si)
            if key not in tone:
                tone[key] = rng.uniform(-0.2, 0.2)
                ring_off[key] = rng.random()
            i = y * n + x
            fig, ph, fine = (fig_h[i], lines_h[i], fine_h[i]) if horiz else (fig_v[i], lines_v[i], fine_v[i])
            t = clamp01(0.45 + 0.5 * (fig - 0.5) + tone[key] + 0.2 * (fine - 0.5))
            k = (1.0 - 0.25 * grain_line(ph + ring_off[key])) * (1.0 + 0.08 * (fine - 0.5))
            along = (x % block) if horiz else (y % block)
            if across % strip == 0 or along == 0:
                k *= 0.5
            elif across % strip == strip - 1:
                k *= 0.9
            img.r[i] = (light[0] + (dark[0] - light[0]) * t) * k
            img.g[i] = (light[1] + (dark[1] - light[1]) * t) * k
            img.b[i] = (light[2] + (dark[2] - light[2]) * t) * k
    return img


def tex_carpet(n, seed, base):
    img = Raster(n, n, base)
    img.shade(stretch(fbm(n, n, 8, 8, 3, seed), 0.2, 0.8), 0.18)
    img.shade(vnoise(n, n, n // 2, n // 2, seed + 1), 0.35)
    img.shade(white_noise(n, n, seed + 2), 0.30)
    return img


def tex_tiles(n, count, grout_px, seed, base, grout, var=0.05, fig=None):
    rng = random.Random(seed)
    size = n // count
    tones = [rng.uniform(-var, var) for _ in range(count * count)]
    noise = fbm(n, n, 8, 8, 3, seed + 1)
    img = Raster(n, n)
    for y in range(n):
        for x in range(n):
            i = y * n + x
            tx, ty = x % size, y % size
            if tx < grout_px or ty < grout_px:
                k = 1.0 + 0.15 * (noise[i] - 0.5)
                img.r[i], img.g[i], img.b[i] = grout[0] * k, grout[1] * k, grout[2] * k
                continue
            k = 1.0 + tones[(y // size) * count + x // size] + 0.06 * (noise[i] - 0.5)
            if tx == grout_px or ty == grout_px:
                k *= 1.05
            elif tx == size - 1 or ty == size - 1:
                k *= 0.9
            c = base if fig is None else fig[i]
            img.r[i], img.g[i], img.b[i] = c[0] * k, c[1] * k, c[2] * k
    return img


def marble_colours(n, seed, base=(0.94, 0.94, 0.93), vein=(0.50, 0.52, 0.55), k_lines=3):
    turb = fbm(n, n, 4, 4, 5, seed)
    soft = fbm(n, n, 2, 2, 3, seed + 5)
    out = []
    for y in range(n):
        for x in range(n):
            i = y * n + x
            v = math.sin(2 * math.pi * (k_lines * (x + y) / n) + 9.0 * turb[i])
            vv = (1.0 - abs(v)) ** 10
            t = clamp01(0.75 * vv + 0.18 * (soft[i] - 0.3))
            out.append(tuple(a + (b - a) * t for a, b in zip(base, vein)))
    return out


def tex_linoleum(n=256):
    img = Raster(n, n, (0.52, 0.60, 0.53))
    img.shade(stretch(fbm(n, n, 2, 8, 5, 61), 0.25, 0.75), 0.35)
    img.shade(stretch(fbm(n, n, 8, 2, 4, 62), 0.3, 0.7), 0.12)
    img.shade(white_noise(n, n, 63), 0.05)
    return img


def tex_terrazzo(n=256):
    img = Raster(n, n, (0.82, 0.80, 0.76))
    img.shade(stretch(fbm(n, n, 4, 4, 4, 71), 0.2, 0.8), 0.10)
    img.shade(white_noise(n, n, 72), 0.08)
    rng = random.Random(73)
    palette = [(0.25, 0.25, 0.27), (0.97, 0.97, 0.95), (0.66, 0.40, 0.28), (0.47, 0.50, 0.54), (0.86, 0.76, 0.58),
               (0.36, 0.52, 0.50)]
    weights = [3, 3, 2, 3, 2, 1]
    pool = [c for c, k in zip(palette, weights) for _ in range(k)]
    for layer, count, rmin, rmax in ((0, 260, 1.0, 2.2), (1, 90, 2.2, 5.0)):
        discs = []
        colours = []
        for _ in range(count):
            r = rng.uniform(rmin, rmax)
            discs.append((rng.uniform(0, n), rng.uniform(0, n), r, r * rng.uniform(0.55, 1.0), rng.uniform(0, 3.14),
                          len(colours)))
            colours.append(rng.choice(pool))
        for d in discs:
            cov, _ = stamp_discs(n, n, [d])
            img.blend(colours[d[5]], cov)
    return img


def tex_ceiling_tiles(n=256):
    count, size = 2, n // 2
    img = Raster(n, n, (0.92, 0.92, 0.90))
    img.shade(stretch(fbm(n, n, 8, 8, 3, 81), 0.2, 0.8), 0.06)
    specks = white_noise(n, n, 82)
    worms = fbm(n, n, 32, 32, 2, 83)
    w = [0.0] * (n * n)
    for i in range(n * n):
        a = 0.55 if specks[i] > 0.965 else 0.0
        if abs(worms[i] - 0.5) < 0.012:
            a = max(a, 0.35)
        w[i] = a
    img.blend((0.62, 0.62, 0.60), w)
    for y in range(n):
        for x in range(n):
            i = y * n + x
            tx, ty = x % size, y % size
            if tx < 3 or ty < 3 or tx >= size - 3 or ty >= size - 3:
                k = 0.84 if (tx in (1, size - 2) or ty in (1, size - 2)) else 0.9
                img.r[i], img.g[i], img.b[i] = 0.86 * k, 0.86 * k, 0.85 * k
            elif tx == 3 or ty == 3:
                img.r[i] *= 0.86
                img.g[i] *= 0.86
                img.b[i] *= 0.86
    return img


def tex_plaster(n=256):
    img = Raster(n, n, (0.93, 0.92, 0.89))
    img.shade(stretch(fbm(n, n, 4, 4, 5, 91), 0.2, 0.8), 0.07)
    img.shade(vnoise(n, n, 64, 64, 92), 0.05)
    img.shade(white_noise(n, n, 93), 0.03)
    return img


TEXTURES = {
    "concrete_screed": lambda: tex_concrete(256, 11),
    "oak_parquet": tex_oak_parquet,
    "beech_laminate": lambda: boards(256, True, 32, 128, 31, (0.88, 0.70, 0.52), (0.74, 0.53, 0.36)),
    "grey_carpet": lambda: tex_carpet(256, 41, (0.46, 0.47, 0.49)),
    "blue_carpet": lambda: tex_carpet(256, 42, (0.19, 0.29, 0.48)),
    "ceramic_tiles": lambda: tex_tiles(256, 4, 2, 51, (0.90, 0.89, 0.86), (0.60, 0.59, 0.56)),
    "marble_tiles": lambda: tex_tiles(256, 2, 1, 52, None, (0.72, 0.72, 0.71), 0.02, marble_colours(256, 53)),
    "linoleum": tex_linoleum,
    "terrazzo": tex_terrazzo,
    "ceiling_tiles": tex_ceiling_tiles,
    "plaster_ceiling": tex_plaster,
    "wood_panel_ceiling": lambda: boards(256, False, 32, 256, 101, (0.88, 0.70, 0.47), (0.70, 0.48, 0.28), 0.35),
}


def make_textures(out, names=None):
    for name, fn in TEXTURES.items():
        if names and name not in names:
            continue
        img = fn()
        img.save(os.path.join(out, "textures", name + ".png"))
        img.downsample(2).save(os.path.join(out, "textures", name + "_s.png"))


# ---------------------------------------------------------------------------------------
# Material thumbnails, 120 x 120: a rounded swatch of the material with a few drawn details
# ---------------------------------------------------------------------------------------

M = 120


def mat_bricks(seed, bw=38, bh=16, mortar=3, colour=(0.69, 0.33, 0.22), mortar_c=(0.80, 0.77, 0.71), var=0.12):
    rng = random.Random(seed)
    noise = fbm(M, M, 6, 6, 3, seed + 1)
    grain = white_noise(M, M, seed + 2)
    img = Raster(M, M)
    tones = {}
    for y in range(M):
        for x in range(M):
            i = y * M + x
            row = (y + 4) // bh
            off = (bw // 2) * (row % 2)
            col = (x + off + 5) // bw
            if (y + 4) % bh < mortar or (x + off + 5) % bw < mortar:
                k = 1.0 + 0.1 * (grain[i] - 0.5)
                img.r[i], img.g[i], img.b[i] = mortar_c[0] * k, mortar_c[1] * k, mortar_c[2] * k
                continue
            key = (row, col)
            if key not in tones:
                tones[key] = (rng.uniform(-var, var), rng.uniform(-0.03, 0.03))
            tv, hue = tones[key]
            k = 1.0 + tv + 0.18 * (noise[i] - 0.5) + 0.12 * (grain[i] - 0.5)
            img.r[i], img.g[i], img.b[i] = (colour[0] + hue) * k, colour[1] * k, (colour[2] - hue) * k
    return img


def mat_ground(seed, base, dark, pebbles=0, wet=False, cracks=False):
    img = Raster(M, M, base)
    img.shade(stretch(fbm(M, M, 4, 4, 5, seed), 0.25, 0.75), 0.45)
    img.shade(white_noise(M, M, seed + 1), 0.22)
    rng = random.Random(seed + 2)
    if cracks:
        ridge = fbm(M, M, 3, 3, 3, seed + 3)
        img.blend(dark, [0.8 * max(0.0, 1.0 - abs(v - 0.5) * 45.0) for v in ridge])
    if pebbles:
        for _ in range(pebbles):
            r = rng.uniform(1.5, 4.5)
            d = (rng.uniform(0, M), rng.uniform(0, M), r, r * rng.uniform(0.6, 1.0), rng.uniform(0, 3), 1)
            cov, _ = stamp_discs(M, M, [d], wrap=False)
            g = rng.uniform(0.45, 0.72) * (0.55 if wet else 1.0)
            img.blend((g, g * 0.97, g * 0.92), cov)
    if wet:
        sheen = fbm(M, M, 3, 3, 4, seed + 4)
        img.blend((0.17, 0.19, 0.21), [clamp01((v - 0.48) * 10.0) * 0.8 for v in sheen])
        img.blend((0.40, 0.50, 0.60), [clamp01((v - 0.53) * 8.0) * 0.8 for v in sheen])
        img.blend((0.85, 0.91, 0.97), [clamp01((v - 0.62) * 8.0) * 0.6 for v in sheen])
    return img


def mat_flakes(seed):
    img = Raster(M, M, (0.78, 0.66, 0.47))
    rng = random.Random(seed)
    for _ in range(520):
        r = rng.uniform(1.2, 4.5)
        d = (rng.uniform(0, M), rng.uniform(0, M), r, r * rng.uniform(0.3, 0.6), rng.uniform(0, 3.14), 1)
        cov, _ = stamp_discs(M, M, [d], wrap=False)
        g = rng.uniform(-0.16, 0.12)
        img.blend((0.80 + g, 0.66 + g, 0.45 + g * 0.8), cov)
    img.shade(white_noise(M, M, seed + 1), 0.12)
    return img


def mat_plywood(seed):
    img = boards(M, True, 200, 999, seed, (0.90, 0.78, 0.58), (0.78, 0.62, 0.42), 1.0)
    plies = [(0.88, 0.76, 0.56), (0.62, 0.46, 0.28)]
    top = 88
    for y in range(top, M):
        ply = ((y - top) // 5) % 2
        c = plies[ply]
        for x in range(M):
            i = y * M + x
            k = 1.0 if (y - top) % 5 else 0.82
            img.r[i], img.g[i], img.b[i] = c[0] * k, c[1] * k, c[2] * k
    for x in range(M):
        i = top * M + x
        img.r[i] *= 0.6
        img.g[i] *= 0.6
        img.b[i] *= 0.6
    return img


def mat_brushed(seed, base=(0.64, 0.67, 0.70)):
    img = Raster(M, M, base)
    img.shade(vnoise(M, M, 2, 120, seed), 0.25)
    img.shade(vnoise(M, M, 6, 60, seed + 1), 0.18)
    img.shade(white_noise(M, M, seed + 2), 0.05)
    grad = [(y / M) for y in range(M) for _ in range(M)]
    img.shade(grad, -0.25)
    return img


def mat_glass(top, bottom):
    img = Raster(M, M)
    for y in range(M):
        for x in range(M):
            t = clamp01((x + y) / (2.0 * M))
            i = y * M + x
            img.r[i] = top[0] + (bottom[0] - top[0]) * t
            img.g[i] = top[1] + (bottom[1] - top[1]) * t
            img.b[i] = top[2] + (bottom[2] - top[2]) * t
    return img


GLASS_STREAKS = (f("M-10 62L62-10h22L-10 84z", WHITE, 'fill-opacity="0.28"') +
                 f("M-10 96L96-10h8L-10 104z", WHITE, 'fill-opacity="0.22"') +
                 f("M40 130L130 40v14L54 130z", WHITE, 'fill-opacity="0.14"'))


def door_panels(stroke_light, stroke_dark, handle):
    out = ""
    for y0, h in ((16, 40), (64, 40)):
        out += rect(30, y0, 60, h, 3, "none", stroke_dark, 3, 'stroke-opacity="0.55"')
        out += rect(33, y0 + 3, 54, h - 6, 2, "none", stroke_light, 1.5, 'stroke-opacity="0.45"')
    out += circle(98, 62, 4.5, handle) + s("M98 62h-12", handle, 4)
    return out


def rebar():
    out = ""
    for p in (34, 86):
        for d in ("M%d 0V120" % p, "M0 %dH120" % p):
            out += s(d, "#3b241a", 8, 'stroke-opacity="0.55"', "butt")
            out += s(d, "#a35c37", 5, "", "butt")
            out += s(d, "#d08a5e", 1.5, 'stroke-opacity="0.8"', "butt")
    return out


def plasterboard_marks():
    out = s("M82 0V120", "#bdb8ad", 2)
    for y in range(12, 120, 24):
        out += circle(74, y, 1.6, "#8f8a80") + circle(90, y + 12, 1.6, "#8f8a80")
    return out


def ceiling_board(seed):
    img = tex_plaster(M)
    img.shade(white_noise(M, M, seed), 0.06)
    return img


def ceiling_holes():
    out = ""
    for y in range(10, 120, 12):
        for x in range(10, 120, 12):
            out += circle(x + (6 if (y // 12) % 2 else 0) - 3, y, 1.7, "#7f7d78", extra='fill-opacity="0.8"')
    return out


def steel_door_marks():
    out = rect(26, 10, 68, 110, 2, "none", "#3d444c", 2.5, 'stroke-opacity="0.6"')
    out += rect(36, 22, 48, 34, 2, "none", "#eef3f8", 1.5, 'stroke-opacity="0.35"')
    out += rect(36, 66, 48, 40, 2, "none", "#eef3f8", 1.5, 'stroke-opacity="0.35"')
    out += circle(84, 62, 4, "#2b3137") + s("M84 62h-13", "#2b3137", 4)
    for y in (18, 112):
        out += circle(31, y, 1.5, "#2b3137") + circle(89, y, 1.5, "#2b3137")
    return out


def double_pane():
    return (rect(16, 16, 72, 88, 4, "#ffffff", "#eaf6ff", 2.5, 'fill-opacity="0.10" stroke-opacity="0.85"') +
            rect(32, 8, 72, 88, 4, "#ffffff", "#ffffff", 2.5, 'fill-opacity="0.12" stroke-opacity="0.95"') +
            s("M88 20l16-8M88 100l16-8", "#596674", 3))


def coating_sheen():
    return ('<defs><linearGradient id="sheen" x1="0" y1="0" x2="1" y2="1">'
            '<stop offset="0" stop-color="#b38cff" stop-opacity="0.35"/>'
            '<stop offset="0.5" stop-color="#6de0c0" stop-opacity="0.10"/>'
            '<stop offset="1" stop-color="#ffcf6e" stop-opacity="0.30"/></linearGradient></defs>' +
            rect(0, 0, 120, 120, 0, "url(#sheen)"))


def slab_edge():
    out = rect(0, 84, 120, 36, 0, "#2b3038", extra='fill-opacity="0.35"') + s("M0 84H120", "#eef0f2", 1.5, 'stroke-opacity="0.5"', "butt")
    for x in range(14, 120, 23):
        out += circle(x, 102, 3.2, "#8b5133") + circle(x - 0.8, 101.2, 1.1, "#d79a72")
    return out


def laminate_edge():
    out = ""
    for y, c, o in ((92, "#ffffff", 0.55), (100, "#e9d9ff", 0.7), (104, "#ffffff", 0.55)):
        out += s("M0 %gH120" % y, c, 2, 'stroke-opacity="%g"' % o, "butt")
    return GLASS_STREAKS + rect(0, 92, 120, 28, 0, "#ffffff", extra='fill-opacity="0.10"') + out


def cabinet_marks():
    out = rect(14, 8, 44, 104, 2, "none", "#1f252c", 2.5, 'stroke-opacity="0.7"')
    out += rect(62, 8, 44, 104, 2, "none", "#1f252c", 2.5, 'stroke-opacity="0.7"')
    for x in (52, 68):
        out += s("M%d 48v24" % x, "#1f252c", 4)
    for y in range(18, 40, 6):
        out += s("M22 %dH50M70 %dH98" % (y, y), "#1f252c", 2.5, 'stroke-opacity="0.55"')
    return out


def lift_door_marks():
    out = rect(8, 6, 104, 114, 3, "none", "#2b3137", 3, 'stroke-opacity="0.6"')
    out += s("M60 6V120", "#1b2026", 3, "", "butt")
    out += f("M20 6l-12 40V6z", WHITE, 'fill-opacity="0.12"') + f("M72 6h10L62 120h-2z", WHITE, 'fill-opacity="0.10"')
    out += circle(60, 13, 3.5, "#f2c14e")
    return out


def mesh_marks():
    out = ""
    for k in range(-6, 14):
        x = k * 14
        out += s("M%d 0L%d 120" % (x, x + 60), "#d9dee4", 3.2, "", "butt")
        out += s("M%d 0L%d 120" % (x + 60, x), "#d9dee4", 3.2, "", "butt")
    return out


MATERIALS = {
    "concrete": (lambda: tex_concrete(M, 201, (0.58, 0.58, 0.56), 90), ""),
    "reinforced_concrete": (lambda: tex_concrete(M, 202, (0.56, 0.57, 0.56), 90), rebar),
    "brick": (lambda: mat_bricks(203), ""),
    "limestone": (lambda: mat_bricks(204, 58, 38, 3, (0.86, 0.80, 0.66), (0.93, 0.90, 0.84), 0.05), ""),
    "marble": (lambda: tex_tiles(M, 1, 0, 205, None, (0, 0, 0), 0.0, marble_colours(M, 206, k_lines=2)), ""),
    "plasterboard": (lambda: tex_plaster(M), plasterboard_marks),
    "ceiling_board": (lambda: ceiling_board(207), ceiling_holes),
    "wood": (lambda: boards(M, True, 40, 999, 208, (0.74, 0.52, 0.31), (0.52, 0.33, 0.17)), ""),
    "chipboard": (lambda: mat_flakes(209), ""),
    "plywood": (lambda: mat_plywood(210), ""),
    "floorboard": (lambda: boards(M, True, 24, 90, 211, (0.72, 0.50, 0.30), (0.48, 0.30, 0.16), 0.45), ""),
    "wooden_door": (lambda: boards(M, False, 200, 999, 212, (0.66, 0.43, 0.24), (0.46, 0.27, 0.12), 1.0),
                    lambda: door_panels("#f3d4ae", "#2e1a0c", "#d9dde2")),
    "glass": (lambda: mat_glass((0.80, 0.92, 0.97), (0.45, 0.72, 0.86)), lambda: GLASS_STREAKS),
    "double_glazing": (lambda: mat_glass((0.74, 0.88, 0.95), (0.38, 0.64, 0.80)), double_pane),
    "metal": (lambda: mat_brushed(213), ""),
    "steel_door": (lambda: mat_brushed(214, (0.58, 0.62, 0.66)), steel_door_marks),
    "coated_glass": (lambda: mat_glass((0.62, 0.78, 0.74), (0.26, 0.46, 0.44)),
                     lambda: coating_sheen() + GLASS_STREAKS),
    "ground_dry": (lambda: mat_ground(215, (0.80, 0.68, 0.50), (0.52, 0.42, 0.30), 0, False, True), ""),
    "ground_medium": (lambda: mat_ground(216, (0.55, 0.42, 0.30), (0.30, 0.22, 0.15), 26), ""),
    "ground_wet": (lambda: mat_ground(217, (0.33, 0.25, 0.19), (0.15, 0.11, 0.08), 8, True), ""),
    # further catalogue materials
    "concrete_slab": (lambda: tex_concrete(M, 218, (0.62, 0.62, 0.60), 90), slab_edge),
    "wooden_panel": (lambda: boards(M, False, 30, 999, 219, (0.78, 0.56, 0.34), (0.58, 0.38, 0.20), 0.45), ""),
    "laminated_glass": (lambda: mat_glass((0.78, 0.90, 0.96), (0.42, 0.68, 0.84)), laminate_edge),
    "aluminium": (lambda: mat_brushed(220, (0.78, 0.80, 0.82)), ""),
    "metal_cabinet": (lambda: mat_brushed(221, (0.46, 0.52, 0.58)), cabinet_marks),
    "lift_door": (lambda: mat_brushed(222, (0.70, 0.72, 0.74)), lift_door_marks),
    "metal_mesh": (lambda: Raster(M, M, (0.16, 0.19, 0.23)), mesh_marks),
}


def make_materials(rd, out):
    for name, (base, overlay) in MATERIALS.items():
        img = base()
        extra = overlay() if callable(overlay) else overlay
        defs = '<clipPath id="c"><rect x="2" y="2" width="116" height="116" rx="14"/></clipPath>'
        body = ('<g clip-path="url(#c)"><image x="0" y="0" width="120" height="120" xlink:href="%s"/>%s</g>'
                % (data_uri(img.png()), extra))
        body += rect(2.5, 2.5, 115, 115, 13.5, "none", WHITE, 1, 'stroke-opacity="0.25"')
        rd.add(os.path.join(out, "materials", name + ".png"), M, M, svg_doc(M, M, body, defs))


# ---------------------------------------------------------------------------------------
# Check of a resources folder: every expected file, its size and, for DDS, what the loader reads
# ---------------------------------------------------------------------------------------


def expected_files():
    exp = {}
    for name in ICONS:
        exp[name + ".png"] = (32, 32)
    exp.update({"question.png": (22, 22), "check.png": (16, 16), "oval1.png": (108, 40), "oval2.png": (140, 40),
                "arrow_64.png": (64, 64), "pie.png": (256, 256), "pie2.png": (256, 256), "mesh.png": (64, 64),
                "mask.png": (256, 256), "splash.png": (650, 140), "korvane.png": (128, 128),
                "defaults/project_add.png": (108, 108), "defaults/snapshot_add.png": (108, 108)})
    for i in range(1, 41):
        exp["animation/a%d.png" % i] = (100, 100)
    for face in ("pos_x", "neg_x", "pos_y", "neg_y", "pos_z", "neg_z"):
        exp[face + ".png"] = (256, 256)
    for name in TEXTURES:
        exp["textures/%s.png" % name] = (256, 256)
        exp["textures/%s_s.png" % name] = (128, 128)
    for name in MATERIALS:
        exp["materials/%s.png" % name] = (M, M)
    for i in range(11):
        exp["dds/%d_64.dds" % i] = (64, 64)
    exp["dds/wifi_tx.dds"] = (256, 256)
    exp["dds/wifi_rx.dds"] = (256, 256)
    return exp


def check(folder):
    problems = []
    for name, (w, h) in sorted(expected_files().items()):
        path = os.path.join(folder, name)
        try:
            with open(path, "rb") as fh:
                data = fh.read()
        except OSError:
            problems.append("missing: " + name)
            continue
        if name.endswith(".png"):
            if data[:8] != b"\x89PNG\r\n\x1a\n":
                problems.append("not a PNG: " + name)
                continue
            pw, ph = struct.unpack(">II", data[16:24])
        else:
            if len(data) < 128 or data[:4] != b"DDS ":
                problems.append("not a DDS: " + name)
                continue
            ph, pw, linear = struct.unpack_from("<III", data, 12)
            mips = struct.unpack_from("<I", data, 28)[0]
            fourcc = data[84:88]
            block = 8 if fourcc == b"DXT1" else 16
            if fourcc not in (b"DXT1", b"DXT5"):
                problems.append("%s: format %r" % (name, fourcc))
            need, lw, lh = 0, pw, ph
            for _ in range(max(1, mips)):
                if lw == 0 and lh == 0:
                    break
                need += ((max(lw, 1) + 3) // 4) * ((max(lh, 1) + 3) // 4) * block
                lw, lh = lw >> 1, lh >> 1
            read = linear * (2 if mips > 1 else 1)
            if linear != ((pw + 3) // 4) * ((ph + 3) // 4) * block or need > read or len(data) < 128 + read:
                problems.append("%s: linear size %d, %d levels need %d bytes, file has %d" %
                                (name, linear, mips, need, len(data) - 128))
        if (pw, ph) != (w, h):
            problems.append("%s: %dx%d, expected %dx%d" % (name, pw, ph, w, h))
    return problems


# ---------------------------------------------------------------------------------------
# main
# ---------------------------------------------------------------------------------------


def main():
    args = sys.argv[1:]
    if args and args[0] == "--check":
        folder = os.path.abspath(args[1]) if len(args) > 1 else os.path.join(REPO, "resources")
        problems = check(folder)
        for p in problems:
            print(p)
        print("%d files checked, %d problems" % (len(expected_files()), len(problems)))
        sys.exit(1 if problems else 0)
    out = os.path.abspath(args[0]) if args else os.path.join(REPO, "resources")
    for tool in ("rsvg-convert", "convert"):
        if shutil.which(tool) is None:
            sys.exit("make_resources: %s not found (run scripts/install-deps.sh)" % tool)
    only = set(os.environ.get("KORVANE_RES_ONLY", "").split(",")) - {""}

    def want(group):
        return not only or group in only

    with tempfile.TemporaryDirectory() as tmp:
        rd = Renderer(tmp)
        if want("icons"):
            make_icons(rd, out)
            make_widgets(rd, out)
            make_splash(rd, out)
        if want("animation"):
            make_animation(rd, out)
        dds = make_dds_sources(rd, tmp) if want("dds") else []
        if want("materials"):
            import_materials = globals().get("make_materials")
            if import_materials:
                import_materials(rd, out)
        rd.run()
        for png, name, codec in dds:
            write_dds(png, os.path.join(out, "dds", name), codec)
        if want("textures") and "make_textures" in globals():
            globals()["make_textures"](out)
        if want("sky"):
            make_skybox(out)


if __name__ == "__main__":
    main()
