"""Tileable catalogue textures (256 x 256) and their previews (128 x 128)."""

import math
import os
import random

from pictures.common import Raster, clamp01, fbm, stretch, vnoise, white_noise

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
