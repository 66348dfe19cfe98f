"""Pictures of fixed size: markers, dialog buttons, gizmo, splash and the busy animation."""

import math
import os

from pictures.common import (ACCENT, INK, PANEL, WHITE, YELLOW, circle, rect, s, svg_doc, text, wifi_arcs)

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
    # the same mark as the desktop's scalable icon, from which the build draws every hicolor size
    icon = os.path.join(os.path.dirname(out), "packaging", "icons", "korvane.svg")
    os.makedirs(os.path.dirname(icon), exist_ok=True)
    with open(icon, "w") as f:
        f.write(svg_doc(128, 128, logo(64, 64, 62)) + "\n")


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
