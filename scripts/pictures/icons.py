"""Interface icons: 32 x 32 pictures of the toolbar and the panels."""

import math
import os

from pictures.common import (ACCENT, INK, RED, WHITE, YELLOW, circle, f, rect, s, svg_doc, text, wifi_arcs)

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


def ruler(unit):
    body = rect(-13, -4.5, 26, 9, 1.5, "none", WHITE, 2)
    for i, x in enumerate(range(-9, 12, 3)):
        h = 4 if i % 2 == 0 else 2.2
        body += s("M%g -4.5v%g" % (x, h), WHITE, 1.6)
    return ('<g transform="translate(16 16) rotate(-35)">%s</g>' % body + text(24.5, 30.5, 8, unit, ACCENT))


@icon("meter")
def _meter():
    # the units button while lengths are in centimetres
    return ruler("cm")


@icon("meter_in")
def _meter_in():
    # the units button while lengths are in inches
    return ruler("in")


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


@icon("report")
def _report():
    # a page with a folded corner, a small coverage map and two lines of text
    return (s("M8 4.5h11.5l5.5 5.5v17.5H8z") + s("M19.5 4.5V10h5.5", WHITE, 1.6) +
            f("M11 13h10v7H11z", ACCENT) + s("M11 23.5h10M11 26h6", WHITE, 1.6))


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
