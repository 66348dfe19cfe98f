"""DDS pictures: the digits of the in-scene labels and the two antenna balls."""

import os
import struct
import subprocess

from pictures.common import RX_COLOUR, TX_COLOUR, WHITE, circle, rect, svg_doc, wifi_arcs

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
