"""The sky box: six faces of a dusk gradient."""

import math
import os

from pictures.common import clamp01, hex_rgb, write_png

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
