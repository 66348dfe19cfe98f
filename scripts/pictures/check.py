"""Check of a resources folder: every expected file, its size and, for DDS, what the loader reads."""

import os
import struct

from pictures.icons import ICONS
from pictures.textures import TEXTURES
from pictures.materials import M, MATERIALS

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
