#!/usr/bin/env python3
"""Generates the sample building, resources/defaults/sample_office.xml.

A two-floor office of 24 x 16 m: concrete outer walls (0.3 m) with double-glazed
windows, plasterboard inner walls (0.125 m) with wooden doors, a corridor along
the building, a glass meeting room, a metal lift shaft with lift doors, a ground
slab and a concrete ceiling over each floor. Storey height 3 m (2.75 m of room
and a 0.25 m slab). Material codes: 000 concrete, 100 plasterboard, 200 floor
slab, 302 wooden door, 400 glass, 401 double glazing, 600 metal, 604 lift door.

The script writes the walls with their openings, then lets `korvane-cli scene
--tessellate --write` tessellate every wall and write the file back, so the
file holds the surfaces exactly as the program makes them.

usage: scripts/make_sample_building.py [--cli build/bin/korvane-cli] [--out FILE]
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile

STOREY = 3.0
ROOM = 2.75  # clear height of a storey; the slab above takes the rest
SLAB = 0.25
GROUND = 0.3
LENGTH, DEPTH = 24.0, 16.0
OUTER, INNER, GLASS, METAL = 0.3, 0.125, 0.02, 0.1
WINDOW_T, DOOR_T = 0.04, 0.05

CONCRETE, PLASTERBOARD, FLOOR_SLAB = 0, 100, 200
WOODEN_DOOR, GLASS_MAT, DOUBLE_GLAZING = 302, 400, 401
METAL_MAT, LIFT_DOOR = 600, 604
TEX_SCREED, TEX_CEILING = 0, 12

KIND_NAMES = {0: "wall", 1: "window", 2: "door"}


class Obj:
    def __init__(self, subtype, material, dim, rot, pos, floor, sep=0, texture=0, holes=()):
        self.subtype = subtype
        self.material = material
        self.dim = dim
        self.rot = rot
        self.pos = pos
        self.floor = floor
        self.sep = sep
        self.texture = texture
        self.holes = list(holes)  # (x, z, width, height) in the wall's local frame

    def xml(self, indent):
        t = "\t" * indent
        name = KIND_NAMES[self.subtype]
        f = lambda v: "%.8f" % v
        lines = [
            "%s<%s>" % (t, name),
            "%s\t<material> %i %i </material>" % (t, self.material // 100, self.material % 100),
            "%s\t<texture> %i </texture>" % (t, self.texture),
            "%s\t<tex_height> %s </tex_height>" % (t, f(1.0)),
            "%s\t<dimension> %s </dimension>" % (t, " ".join(map(f, self.dim))),
            "%s\t<rotation> %s </rotation>" % (t, " ".join(map(f, self.rot))),
            "%s\t<translation> %s </translation>" % (t, " ".join(map(f, self.pos))),
            "%s\t<separating_floors> %i </separating_floors>" % (t, self.sep),
            "%s\t<floor> %i </floor>" % (t, self.floor),
        ]
        for x, z, w, h in self.holes:
            lines += [
                "%s\t<hole>" % t,
                "%s\t\t<dimension> %s %s </dimension>" % (t, f(w), f(h)),
                "%s\t\t<rotation> %s </rotation>" % (t, f(0.0)),
                "%s\t\t<translation> %s %s </translation>" % (t, f(x), f(z)),
                "%s\t</hole>" % t,
            ]
        lines += ["%s\t<surfaces>" % t, "%s\t</surfaces>" % t,
                  "%s\t<edges>" % t, "%s\t</edges>" % t, "%s</%s>" % (t, name)]
        return "\n".join(lines) + "\n"


class Building:
    def __init__(self):
        self.objects = []

    def along_x(self, x0, x1, y, t, floor, material, openings=(), subtype=0, z0=0.0, h=ROOM):
        """A wall along x over [x0, x1], occupying y..y+t; openings are
        (world x, height above the floor, width, height, fill kind, fill material)."""
        base = floor * STOREY + z0
        holes = [(ox - x0, oz, w, hh) for ox, oz, w, hh, _, _ in openings]
        self.objects.append(Obj(subtype, material, (x1 - x0, t, h), (0, 0, 0), (x0, y, base), floor,
                                holes=holes))
        for ox, oz, w, hh, kind, mat in openings:
            if kind is None:
                continue
            ft = WINDOW_T if kind == 1 else DOOR_T
            self.objects.append(Obj(kind, mat, (w, ft, hh), (0, 0, 0),
                                    (ox, y + (t - ft) / 2, base + oz), floor))

    def along_y(self, y0, y1, x, t, floor, material, openings=(), subtype=0, h=ROOM):
        """A wall along y over [y0, y1], occupying x..x+t (turned a quarter about z)."""
        base = floor * STOREY
        quarter = (0, 0, math.pi / 2)
        holes = [(oy - y0, oz, w, hh) for oy, oz, w, hh, _, _ in openings]
        self.objects.append(Obj(subtype, material, (y1 - y0, t, h), quarter, (x + t, y0, base),
                                floor, holes=holes))
        for oy, oz, w, hh, kind, mat in openings:
            if kind is None:
                continue
            ft = WINDOW_T if kind == 1 else DOOR_T
            self.objects.append(Obj(kind, mat, (w, ft, hh), quarter,
                                    (x + (t + ft) / 2, oy, base + oz), floor))

    def slab(self, top, thickness, floor, texture, facing_up):
        """A horizontal slab over the whole footprint whose surface 1 (the textured
        face) is its top (ground slab) or its underside (ceiling)."""
        if facing_up:
            obj = Obj(0, FLOOR_SLAB, (LENGTH, thickness, DEPTH), (math.pi / 2, 0, 0),
                      (0, DEPTH, top - thickness), floor, sep=1, texture=texture)
        else:
            obj = Obj(0, FLOOR_SLAB, (LENGTH, thickness, DEPTH), (-math.pi / 2, 0, 0),
                      (0, 0, top), floor, sep=1, texture=texture)
        self.objects.append(obj)


def window(at, width=1.8):
    return (at, 0.9, width, 1.5, 1, DOUBLE_GLAZING)


def door(at, width=0.9, height=2.1, material=WOODEN_DOOR):
    return (at, 0.0, width, height, 2, material)


def build():
    b = Building()
    b.slab(0.0, GROUND, 0, TEX_SCREED, True)
    for floor in (0, 1):
        # Outer walls with windows; the entrance on the ground floor.
        south = [window(x) for x in (1.0, 4.2, 7.4, 13.8, 17.0, 20.2)]
        south.append(door(10.6, 1.8, 2.2) if floor == 0 else window(10.6))
        north = [window(x) for x in (1.0, 4.2, 7.4, 10.6, 13.8, 17.0, 20.2)]
        side = [window(y) for y in (1.5, 4.5, 9.9, 12.9)]
        b.along_x(0, LENGTH, 0, OUTER, floor, CONCRETE, sorted(south))
        b.along_x(0, LENGTH, DEPTH - OUTER, OUTER, floor, CONCRETE, north)
        b.along_y(OUTER, DEPTH - OUTER, 0, OUTER, floor, CONCRETE, side)
        b.along_y(OUTER, DEPTH - OUTER, LENGTH - OUTER, OUTER, floor, CONCRETE, side)

        # Corridor from wall to wall, y 7.125 .. 9.0.
        b.along_x(OUTER, LENGTH - OUTER, 7.0, INNER, floor, PLASTERBOARD,
                  [door(x) for x in (3.0, 9.5, 16.0, 21.5)])
        if floor == 0:
            # Glass meeting room in the north-west corner, with a glass door.
            b.along_x(OUTER, 7.0, 9.0, GLASS, floor, GLASS_MAT, [door(5.0, material=GLASS_MAT)])
            b.along_y(9.0 + GLASS, DEPTH - OUTER, 7.0, GLASS, floor, GLASS_MAT)
        else:
            b.along_x(OUTER, 7.0, 9.0, INNER, floor, PLASTERBOARD, [door(5.0)])
            b.along_y(9.0 + INNER, DEPTH - OUTER, 7.0, INNER, floor, PLASTERBOARD)
        b.along_x(7.0 + (GLASS if floor == 0 else INNER), 11.0, 9.0, INNER, floor, PLASTERBOARD,
                  [door(8.5)])
        b.along_x(13.0, LENGTH - OUTER, 9.0, INNER, floor, PLASTERBOARD,
                  [door(14.5), door(20.0)])

        # Lift shaft north of the corridor, x 11 .. 13, y 9 .. 11, with its lift door.
        b.along_x(11.0, 13.0, 9.0, METAL, floor, METAL_MAT, [door(11.5, 1.0, 2.1, LIFT_DOOR)])
        b.along_y(9.0 + METAL, 11.0, 11.0, METAL, floor, METAL_MAT)
        b.along_y(9.0 + METAL, 11.0, 13.0 - METAL, METAL, floor, METAL_MAT)
        b.along_x(11.0 + METAL, 13.0 - METAL, 11.0 - METAL, METAL, floor, METAL_MAT)

        # Partitions between the rooms.
        for x in (6.6, 13.2, 19.5):
            b.along_y(OUTER, 7.0, x, INNER, floor, PLASTERBOARD)
        b.along_y(9.0 + INNER, DEPTH - OUTER, 16.6, INNER, floor, PLASTERBOARD)
        b.along_y(11.0, DEPTH - OUTER, 11.0, INNER, floor, PLASTERBOARD)

        # Concrete slab over the storey; its underside is the ceiling.
        b.slab(floor * STOREY + STOREY, SLAB, floor, TEX_CEILING, False)
    return b


def write(building, path):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<architecture>\n\t<scene>\n')
        for obj in building.objects:
            f.write(obj.xml(2))
        f.write("\t</scene>\n</architecture>\n")


def write_tessellated(building, cli, out):
    """Writes `building` to `out` with its surfaces and edges, as korvane-cli tessellates them;
    returns the tool's exit code."""
    fd, raw = tempfile.mkstemp(suffix=".xml", dir=os.path.dirname(os.path.abspath(out)))
    os.close(fd)
    try:
        write(building, raw)
        result = subprocess.run([cli, "scene", raw, "--tessellate", "--write", out],
                                capture_output=True, text=True)
        sys.stdout.write(result.stdout)
        sys.stderr.write(result.stderr)
        return result.returncode
    finally:
        os.unlink(raw)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default=os.path.join(root, "build", "bin", "korvane-cli"))
    parser.add_argument("--out", default=os.path.join(root, "resources", "defaults",
                                                      "sample_office.xml"))
    args = parser.parse_args()
    if not os.access(args.cli, os.X_OK):
        sys.stderr.write("korvane-cli not found at %s (build first, or pass --cli)\n" % args.cli)
        return 1
    return write_tessellated(build(), args.cli, args.out)


if __name__ == "__main__":
    sys.exit(main())
