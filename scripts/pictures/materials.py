"""Material thumbnails (120 x 120)."""

import os
import random

from pictures.common import (Raster, WHITE, circle, clamp01, data_uri, f, fbm, rect, s, stretch, svg_doc, vnoise,
                             white_noise)
from pictures.textures import (boards, marble_colours, stamp_discs, tex_concrete, tex_plaster, tex_tiles)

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
