"""The palette, PNG writing, rasters, periodic value noise, SVG rendering and the SVG shapes every picture is drawn with."""

import base64
import math
import os
import random
import struct
import subprocess
import zlib
from concurrent.futures import ThreadPoolExecutor

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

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
# SVG shapes every picture draws with
# ---------------------------------------------------------------------------------------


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


def wifi_arcs(cx, cy, radii, colour=WHITE, width=2.0, spread=45):
    out = ""
    a = math.radians(spread)
    for r in radii:
        x0, y0 = cx - r * math.sin(a), cy - r * math.cos(a)
        x1, y1 = cx + r * math.sin(a), cy - r * math.cos(a)
        out += s("M%.3f %.3fA%g %g 0 0 1 %.3f %.3f" % (x0, y0, r, r, x1, y1), colour, width)
    return out
