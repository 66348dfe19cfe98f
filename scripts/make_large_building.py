#!/usr/bin/env python3
"""Generates a large office building for scale runs (not kept in the repository).

A block of rooms on several floors: per floor a grid of rooms of 4.5 x 4.5 m,
concrete outer walls with double-glazed windows, plasterboard partitions along
both directions with a wooden door in every second one, and a concrete slab
over each storey. The grid is sized so that the building holds about
--walls objects in all (walls, doors, windows and slabs; 10,000 by default)
on --floors floors (4 by default). Like the sample building, the script writes
the walls and openings and lets `korvane-cli scene --tessellate --write`
tessellate every wall.

usage: scripts/make_large_building.py --out FILE [--walls 10000] [--floors 4]
       [--cli build/bin/korvane-cli]
"""

import argparse
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_sample_building as sample  # noqa: E402

ROOM = 4.5


class LargeBuilding(sample.Building):
    def __init__(self, length, depth):
        super().__init__()
        self.length, self.depth = length, depth

    def slab(self, top, thickness, floor, texture, facing_up):
        if facing_up:
            obj = sample.Obj(0, sample.FLOOR_SLAB, (self.length, thickness, self.depth),
                             (math.pi / 2, 0, 0), (0, self.depth, top - thickness), floor, sep=1,
                             texture=texture)
        else:
            obj = sample.Obj(0, sample.FLOOR_SLAB, (self.length, thickness, self.depth),
                             (-math.pi / 2, 0, 0), (0, 0, top), floor, sep=1, texture=texture)
        self.objects.append(obj)


def floor_objects(n):
    """Objects of one floor with an n x n grid of rooms (as build() makes them)."""
    partitions = 2 * n * (n - 1)  # n - 1 inner lines each way, n walls per line
    doors = (partitions + 1) // 2
    outer = 4 * n  # one wall per room along the outside, each with a window
    return partitions + doors + outer + outer + 1


def build(n, floors):
    size = sample.OUTER * 2 + ROOM * n
    b = LargeBuilding(size, size)
    b.slab(0.0, sample.GROUND, 0, sample.TEX_SCREED, True)
    t, o = sample.INNER, sample.OUTER
    count = 0
    for floor in range(floors):
        for i in range(n):
            x0, x1 = o + ROOM * i, o + ROOM * (i + 1)
            # The outer walls, one piece per room with a window in its middle.
            b.along_x(x0, x1, 0, o, floor, sample.CONCRETE, [sample.window(x0 + 1.35)])
            b.along_x(x0, x1, size - o, o, floor, sample.CONCRETE, [sample.window(x0 + 1.35)])
            b.along_y(x0, x1, 0, o, floor, sample.CONCRETE, [sample.window(x0 + 1.35)])
            b.along_y(x0, x1, size - o, o, floor, sample.CONCRETE, [sample.window(x0 + 1.35)])
        # Partitions: inner lines along x and along y, one wall per room side,
        # a door in every second one.
        for line in range(1, n):
            c = o + ROOM * line - t / 2
            for i in range(n):
                a0, a1 = o + ROOM * i, o + ROOM * (i + 1)
                for along in (b.along_x, b.along_y):
                    count += 1
                    openings = [sample.door(a0 + 1.8)] if count % 2 else []
                    along(a0, a1, c, t, floor, sample.PLASTERBOARD, openings)
        b.slab(floor * sample.STOREY + sample.STOREY, sample.SLAB, floor, sample.TEX_CEILING,
               False)
    return b


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default=os.path.join(root, "build", "bin", "korvane-cli"))
    parser.add_argument("--out", required=True)
    parser.add_argument("--walls", type=int, default=10000,
                        help="about how many objects the building holds in all")
    parser.add_argument("--floors", type=int, default=4)
    args = parser.parse_args()
    if not 1 <= args.floors <= 4:
        sys.stderr.write("--floors must be 1 to 4\n")
        return 2
    # The grid whose object count comes nearest to --walls.
    total = lambda rooms: floor_objects(rooms) * args.floors + 1
    n = 2
    while abs(total(n + 1) - args.walls) < abs(total(n) - args.walls):
        n += 1
    if not os.access(args.cli, os.X_OK):
        sys.stderr.write("korvane-cli not found at %s (build first, or pass --cli)\n" % args.cli)
        return 1
    building = build(n, args.floors)
    sys.stdout.write("%i x %i rooms a floor, %i floors, %i objects\n"
                     % (n, n, args.floors, len(building.objects)))
    return sample.write_tessellated(building, args.cli, args.out)


if __name__ == "__main__":
    sys.exit(main())
