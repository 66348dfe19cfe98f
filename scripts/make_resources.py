#!/usr/bin/env python3
"""Draws every picture Korvane reads from its resources folder.

Icons, dialog pictures, the splash, the busy animation and the material thumbnails are
written as SVG text and rasterised with rsvg-convert; tileable textures, the sky box and the
raster parts of the thumbnails are computed here (seeded, periodic value noise) and written
as PNG with zlib; DDS files are made from PNG with ImageMagick's DXT encoder.

Only the Python standard library is used, plus the programs rsvg-convert (librsvg2-bin) and
convert (imagemagick), both installed by scripts/install-deps.sh. The output is
deterministic for a given set of tool versions.

The drawing is split by what it draws, one module each in scripts/pictures/: common (palette,
PNG, rasters, noise, SVG rendering and shapes), icons, widgets (fixed-size pictures, splash,
busy animation), dds, skybox, textures, materials, and check (the --check of a folder).

Usage: scripts/make_resources.py [output folder]   (default: resources/ of this repository)
       scripts/make_resources.py --check [folder]  (checks names, sizes and DDS layout)
"""

import os
import shutil
import sys
import tempfile

from pictures.check import check, expected_files
from pictures.common import REPO, Renderer
from pictures.dds import make_dds_sources, write_dds
from pictures.icons import make_icons
from pictures.materials import make_materials
from pictures.skybox import make_skybox
from pictures.textures import make_textures
from pictures.widgets import make_animation, make_splash, make_widgets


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
            make_materials(rd, out)
        rd.run()
        for png, name, codec in dds:
            write_dds(png, os.path.join(out, "dds", name), codec)
        if want("textures"):
            make_textures(out)
        if want("sky"):
            make_skybox(out)


if __name__ == "__main__":
    main()
