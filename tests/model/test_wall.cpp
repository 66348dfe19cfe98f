/*
 * Exercises walls and their openings from raw sizes to the arrays handed to renderers and ray
 * engines. The usual path is to set dimension, rotation and translation, refresh the transform and
 * bounds, add openings, tessellate, and then build edges. Edge trimming comes last and works
 * across a whole scene, since walls cut each other's edges. Output methods share one convention:
 * called with a null cursor they just return a count, otherwise they write at the cursor and move
 * it on. Tables of cases cover tessellation counts and orientation, while the remaining tests
 * check single operations against hand-traceable numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "model/scene.h"
#include "model/wall.h"
#include "model_test_util.h"

namespace korvane {
namespace {

using test::add_opening;
using test::HoleRect;

// One row of the tessellation table. Openings are given as x, z, width and height in the wall's
// own plane, and front_area is the area of one large face after cutting.
struct CountCase {
  const char* name;
  Vector3d size;
  std::vector<HoleRect> holes;
  size_t surfaces, triangles, boundary, edges;
  double front_area;
};

// Carries no state of its own; every row builds a fresh wall in the test body.
class WallCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(WallCounts, SurfacesTrianglesBoundaryAndEdges) {
  const CountCase& c = GetParam();
  Wall wall;
  wall.dimension = c.size;
  // Openings go in before tessellation, which has to know the cut-outs to produce the faces and
  // the sides around them.
  for (const HoleRect& h : c.holes) add_opening(wall, h);
  wall.tessellate();
  EXPECT_EQ(wall.surface_count(), c.surfaces);
  EXPECT_EQ(wall.triangle_count(), c.triangles);
  EXPECT_EQ(wall.points.size(), wall.edge_flags.size());
  EXPECT_EQ(wall.boundary_edges().size(), c.boundary);
  // The tessellator's combine weights are single precision.
  EXPECT_NEAR(test::surface_area(wall, 0), c.front_area, 1e-6);
  EXPECT_NEAR(test::surface_area(wall, 1), c.front_area, 1e-6);
  // Surfaces follow each other without gaps.
  for (size_t s = 0; s < wall.surface_count(); ++s) {
    // The first and end arrays are half-open ranges into points: each surface starts where the
    // previous one ended, and the last end equals the number of points.
    EXPECT_EQ(wall.surface_first[s], s == 0 ? 0 : wall.surface_end[s - 1]);
  }
  EXPECT_EQ(static_cast<size_t>(wall.surface_end.back()), wall.points.size());
  wall.build_edges();
  EXPECT_EQ(wall.edges.size(), c.edges);
  // There is one box for the wall and one per opening, even for the "outside" row, whose opening
  // cuts nothing out of the faces.
  EXPECT_EQ(wall.body_boxes.size(), 1 + c.holes.size());
  // Outline: three lines (six vertices) per boundary edge.
  EXPECT_EQ(wall.outline_lines_local().size(), c.boundary * 6 * 3);
  EXPECT_EQ(wall.outline_lines_world(nullptr), c.boundary * 6);
}

// The columns hang together. Each boundary edge yields one side surface of two triangles and two
// wall edges, and the two large faces add the rest. For "inner_opening", 8 boundary edges give 8 +
// 2 = 10 surfaces, 16 edges and 16 side triangles, plus 8 triangles per face, 32 in total. For
// "overlapping", the joint cut-out has 4 corners and 4 split points, so 8 boundary edges besides
// the outer 4.
INSTANTIATE_TEST_SUITE_P(
    Table, WallCounts,
    ::testing::Values(
        CountCase{"plain", {2.5, 0.15, 3}, {}, 6, 12, 4, 8, 7.5},
        CountCase{"inner_opening", {4, 0.2, 3}, {{1, 1, 1, 1}}, 10, 32, 8, 16, 11},
        CountCase{"two_inner_openings",
                  {4, 0.2, 3},
                  {{0.5, 1, 1, 1}, {2.5, 1, 1, 1}},
                  14,
                  52,
                  12,
                  24,
                  10},
        // The opening reaches past the top: the outline follows the cut.
        CountCase{"notch", {4, 0.2, 3}, {{1.5, 2, 1, 2}}, 10, 28, 8, 16, 11},
        // A door standing on the bottom edge is a notch too.
        CountCase{"door", {4, 0.2, 3}, {{1, 0, 1, 2}}, 10, 28, 8, 16, 10},
        // An opening entirely outside the wall cuts nothing.
        CountCase{"outside", {4, 0.2, 3}, {{6, 1, 1, 1}}, 6, 12, 4, 8, 12},
        // Overlapping openings join into one cut-out; the corners of each that lie on
        // the joint outline split its sides.
        CountCase{
            "overlapping", {4, 0.2, 3}, {{1, 1, 1, 1}, {1.5, 1, 1, 1}}, 14, 48, 12, 24, 10.5}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(Wall, TessellatedFacesPointOutward) {
  Wall wall;
  wall.dimension = {4, 0.2, 3};
  add_opening(wall, {1, 1, 1, 1});
  // Surface 0 faces -y, surface 1 faces +y, the sides face away from the
  // slab's material.
  const std::vector<float> lit = wall.triangles_local_lit();
  ASSERT_EQ(lit.size(), wall.points.size() * 6);
  for (size_t s = 0; s < wall.surface_count(); ++s) {
    for (int32_t i = wall.surface_first[s]; i < wall.surface_end[s]; ++i) {
      const Vector3d n{lit[i * 6 + 3], lit[i * 6 + 4], lit[i * 6 + 5]};
      if (s == 0) {
        EXPECT_NEAR(n.y, -1, 1e-6);
      }
      if (s == 1) {
        EXPECT_NEAR(n.y, 1, 1e-6);
      }
      if (s >= 2) {
        EXPECT_NEAR(n.y, 0, 1e-6);
        // Outward: a point just outside along n is not inside the material.
        const int32_t t = i - (i - wall.surface_first[s]) % 3;
        const Vector3d centroid = (wall.points[t] + wall.points[t + 1] + wall.points[t + 2]) / 3;
        const Vector3d probe = centroid + n * 0.01;
        const bool in_slab = probe.x > 0 && probe.x < 4 && probe.z > 0 && probe.z < 3;
        const bool in_hole = probe.x > 1 && probe.x < 2 && probe.z > 1 && probe.z < 2;
        // Sides around the opening point into the hole, so their probe is still within the slab's
        // outline and passes through in_hole instead. Testing x and z is enough because a side's
        // normal has no y part.
        EXPECT_TRUE(!in_slab || in_hole) << "side " << s;
      }
    }
  }
}

TEST(Wall, EdgesRunAlongBoundaryWithSidesIntoFaces) {
  Wall wall;
  wall.dimension = {2, 0.1, 3};
  wall.translation = {5, 1, 0};
  wall.rotation = {0, 0, std::numbers::pi / 2};
  // Edges are compared with the world bounds below, so the transform and bounds must match the new
  // rotation and translation first.
  wall.update_transform();
  wall.update_bounds();
  wall.tessellate();
  wall.build_edges();
  ASSERT_EQ(wall.edges.size(), 8u);
  for (const Edge& e : wall.edges) {
    const Vector3d d = (e.point2 - e.point1).normalized();
    EXPECT_NEAR(e.side1.length(), 1, 1e-9);
    EXPECT_NEAR(e.side2.length(), 1, 1e-9);
    EXPECT_NEAR(e.side1.dot(d), 0, 1e-9);
    EXPECT_NEAR(e.side2.dot(d), 0, 1e-9);
    // Both sides point into the body: the midpoint moved a little along each
    // side stays within the world bounds.
    const Vector3d mid = (e.point1 + e.point2) / 2;
    for (const Vector3d& s : {e.side1, e.side2}) {
      // 0.05 is half the 0.1 thickness, so a side pointing into the body stays inside, while one
      // pointing outward would leave the bounds.
      const Vector3d p = mid + s * 0.05;
      for (int k = 0; k < 3; ++k) {
        EXPECT_GE(p[k], wall.bounds_min[k] - 1e-9);
        EXPECT_LE(p[k], wall.bounds_max[k] + 1e-9);
      }
    }
  }
}

TEST(Wall, KeepSingleEdgeAndExport) {
  Wall a, b;
  a.tessellate();
  b.tessellate();
  a.build_edges();
  b.build_edges();
  // Copied before b is reduced to one edge, since keep_single_edge rewrites the list.
  const Edge wanted = b.edges[3];
  int32_t base = 0;
  // The wanted index counts edges across walls, and base carries how many came before. Wall a
  // holds 0 to 7, so 11 misses it: a ends up empty and base becomes 8. In b, 11 - 8 picks edge 3.
  // The base grows by the original edge count, not by what was kept.
  a.keep_single_edge(11, &base);
  EXPECT_TRUE(a.edges.empty());
  EXPECT_EQ(base, 8);
  b.keep_single_edge(11, &base);
  ASSERT_EQ(b.edges.size(), 1u);
  EXPECT_EQ(b.edges[0].point1, wanted.point1);
  EXPECT_EQ(b.edges[0].side2, wanted.side2);
  EXPECT_EQ(base, 16);

  std::vector<float> pts(6, -1), sides(6, -1);
  float* pc = pts.data();
  float* sc = sides.data();
  EXPECT_EQ(b.export_edges(nullptr, nullptr), 2u);
  // One edge exports two points and two matching side vectors, so both cursors move 6 floats.
  // pts[3] is therefore point2.x and sides[5] is side2.z.
  EXPECT_EQ(b.export_edges(&pc, &sc), 2u);
  EXPECT_EQ(pc, pts.data() + 6);
  EXPECT_EQ(sc, sides.data() + 6);
  EXPECT_FLOAT_EQ(pts[3], static_cast<float>(wanted.point2.x));
  EXPECT_FLOAT_EQ(sides[5], static_cast<float>(wanted.side2.z));
  b.clear_edges();
  EXPECT_EQ(b.export_edges(nullptr, nullptr), 0u);
}

// Wall A along x, 6 x 0.2 x 3 at the origin; wall B along y through it.
struct TrimScene {
  // The scene owns the walls; a and b just point into it and are valid as long as this object
  // lives.
  Scene scene;
  Wall* a;
  Wall* b;
  // Sets up both walls completely before edges are built, and builds the edges of both before
  // trimming either, because each wall is cut against the other.
  TrimScene(bool door, const Vector3d& b_size, const Vector3d& b_pos) {
    a = scene.wall_at(scene.add_wall());
    a->dimension = {6, 0.2, 3};
    if (door) add_opening(*a, {2.5, 0, 1, 2.1});
    a->tessellate();
    b = scene.wall_at(scene.add_wall());
    b->dimension = b_size;
    // A quarter turn about z sends B's length along +y and its thickness along -x. With b_pos.x =
    // 3.075 and a thickness of 0.15, B covers x from 2.925 to 3.075.
    b->rotation = {0, 0, std::numbers::pi / 2};
    b->translation = b_pos;
    b->update_transform();
    b->update_bounds();
    b->tessellate();
    scene.build_edges_all();
    scene.trim_edges_all();
  }
};

// Counts edges whose midpoint lies strictly between y0 and y1 at height z. The strict comparison
// leaves out edges lying exactly on a face at y0 or y1.
int pieces_within_y(const Wall& w, double y0, double y1, double z) {
  int n = 0;
  for (const Edge& e : w.edges) {
    const Vector3d m = (e.point1 + e.point2) / 2;
    if (m.y > y0 && m.y < y1 && std::fabs(m.z - z) < 1e-9) ++n;
  }
  return n;
}

TEST(WallTrim, TJunctionLosesBuriedParts) {
  // B starts at y = 0, flush with A's near face, and runs through A's 0.2 m thickness.
  TrimScene t(false, {4, 0.15, 3}, {3.075, 0, 0});
  // B's two end edges inside A vanish and its four long edges lose 0.2 m.
  EXPECT_EQ(t.b->edges.size(), 6u);
  for (const Edge& e : t.b->edges) {
    EXPECT_GE(std::min(e.point1.y, e.point2.y), 0.2 - 1e-9);
  }
  // A's four long edges lose the 0.15 m where B meets them.
  EXPECT_EQ(t.a->edges.size(), 12u);
  for (const Edge& e : t.a->edges) {
    const Vector3d m = (e.point1 + e.point2) / 2;
    EXPECT_FALSE(m.x > 2.925 && m.x < 3.075) << m.x;
  }
}

TEST(WallTrim, EdgeThroughDoorKeepsItsPart) {
  // A low panel runs through A where the door is: its top edges keep the part
  // inside the door opening, its floor edges lose it.
  TrimScene door(true, {4, 0.15, 1}, {3.075, -2, 0});
  // Four upright edges stay, the two floor edges split into two pieces each and the two top edges
  // into three, which makes 4 + 4 + 6 = 14.
  EXPECT_EQ(door.b->edges.size(), 14u);
  EXPECT_EQ(pieces_within_y(*door.b, 0, 0.2, 1), 2);
  EXPECT_EQ(pieces_within_y(*door.b, 0, 0.2, 0), 0);
  // The panel fits inside the door and touches none of A's edges, so the 8 boundary edges of a
  // notched wall keep their 16 edges.
  EXPECT_EQ(door.a->edges.size(), 16u);

  TrimScene solid(false, {4, 0.15, 1}, {3.075, -2, 0});
  // Without the door each long edge splits into two pieces: 4 + 4 * 2 = 12.
  EXPECT_EQ(solid.b->edges.size(), 12u);
  EXPECT_EQ(pieces_within_y(*solid.b, 0, 0.2, 1), 0);
  // The panel is 1 m high, so it cuts A's two floor edges but not the ones at z = 3: 8 + 2 = 10.
  EXPECT_EQ(solid.a->edges.size(), 10u);
}

TEST(WallTrim, SeparateWallsKeepAllEdges) {
  // B begins at y = 1 while A ends at 0.2, so no edge of one reaches the other.
  TrimScene apart(false, {4, 0.15, 3}, {3.075, 1, 0});
  EXPECT_EQ(apart.a->edges.size(), 8u);
  EXPECT_EQ(apart.b->edges.size(), 8u);
}

// A crowded room: walls at every angle, in contact, crossing, stacked, with
// openings (one ends a hair before its wall's end, leaving edges shorter than
// the trimming margin), a slab under everything and walls far away. The
// indexed trimming must give exactly the edges of the loop over every wall.
TEST(WallTrim, IndexedTrimmingMatchesTheExhaustiveLoop) {
  Scene scene;
  uint32_t seed = 12345;
  // A small generator with a fixed seed, so each run builds the same room. Unsigned wraparound is
  // part of its arithmetic, and dropping the low 8 bits leaves 24, giving values from lo up to but
  // not including hi.
  auto next = [&seed](double lo, double hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * (seed >> 8) / 16777216.0;
  };
  for (int i = 0; i < 60; ++i) {
    Wall* w = scene.wall_at(scene.add_wall());
    const bool far = i % 10 == 9;
    // Braced initialisers are evaluated left to right, so the order of the draws is fixed. Adding
    // or moving a draw changes every wall after it.
    w->dimension = {next(0.5, 5), next(0.05, 0.4), next(0.5, 3)};
    // Right angles and shared coordinates make walls touch exactly.
    const double angle =
        i % 3 == 0 ? next(0, 2 * std::numbers::pi) : (i % 4) * std::numbers::pi / 2;
    w->rotation = {0, 0, angle};
    // Near walls snap to a quarter-metre grid so that faces coincide; every fifth wall is raised
    // by 1.5 m to make stacks.
    w->translation = {far ? next(40, 60) : std::round(next(0, 8) * 4) / 4,
                      std::round(next(0, 8) * 4) / 4, i % 5 == 0 ? 1.5 : 0};
    if (i % 4 == 1 && w->dimension.x > 1.5) add_opening(*w, {0.4, 0, 0.8, w->dimension.z * 0.7});
    if (i % 7 == 2 && w->dimension.x > 1.5) {
      // The opening ends 0.01 m before the wall's end. The length check above keeps its start well
      // inside the wall.
      add_opening(*w, {w->dimension.x - 0.61, 0.2, 0.6, 0.5});
    }
    w->update_transform();
    w->update_bounds();
    w->tessellate();
  }
  Wall* slab = scene.wall_at(scene.add_wall());
  slab->dimension = {10, 0.3, 10};
  // Turned a quarter about x, the slab's local z runs along -y, so starting at y = 9 it covers y
  // from -1 to 9, with its 0.3 thickness going up.
  slab->rotation = {std::numbers::pi / 2, 0, 0};
  slab->translation = {-1, 9, 0};
  slab->update_transform();
  slab->update_bounds();
  slab->tessellate();
  scene.build_edges_all();

  std::vector<std::vector<Edge>> built;
  for (const auto& o : scene.objects) built.push_back(static_cast<Wall&>(*o).edges);
  for (const auto& o : scene.objects) static_cast<Wall&>(*o).trim_edges_exhaustive();
  std::vector<std::vector<Edge>> expected;
  for (const auto& o : scene.objects) expected.push_back(static_cast<Wall&>(*o).edges);
  for (size_t i = 0; i < scene.objects.size(); ++i) {
    // Trimming works in place, so the untrimmed edges are put back; otherwise the indexed run
    // would start from edges that had already been cut.
    static_cast<Wall&>(*scene.objects[i]).edges = built[i];
  }
  scene.trim_edges_all();

  size_t changed = 0;
  for (size_t i = 0; i < scene.objects.size(); ++i) {
    const Wall& w = static_cast<Wall&>(*scene.objects[i]);
    // Compares counts, so a wall whose edges were merely shortened is not included and the figure
    // is a lower bound.
    if (expected[i].size() != built[i].size()) ++changed;
    // Stops here on a mismatch, since the loop below indexes both lists together. The comparisons
    // are exact, so both ways must do the same arithmetic and keep the same edge order.
    ASSERT_EQ(w.edges.size(), expected[i].size()) << "wall " << i;
    for (size_t e = 0; e < w.edges.size(); ++e) {
      EXPECT_EQ(w.edges[e].point1, expected[i][e].point1) << "wall " << i << " edge " << e;
      EXPECT_EQ(w.edges[e].point2, expected[i][e].point2) << "wall " << i << " edge " << e;
      EXPECT_EQ(w.edges[e].side1, expected[i][e].side1) << "wall " << i << " edge " << e;
    }
  }
  // The room is crowded enough for trimming to matter.
  EXPECT_GT(changed, 20u);
}

// A wall size, whether normalising should turn the wall, and the size expected afterwards.
struct NormalizeCase {
  Vector3d size;
  bool changed;
  Vector3d new_size;
};
// GoogleTest finds this by overload and uses it to show the parameter in its output instead of raw
// bytes.
void PrintTo(const NormalizeCase& c, std::ostream* os) {
  *os << c.size.x << " x " << c.size.y << " x " << c.size.z << (c.changed ? " turned" : " kept");
}

// Stateless as well; the parameter is the whole setup.
class WallNormalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(WallNormalize, SmallestSizeBecomesThickness) {
  const NormalizeCase& c = GetParam();
  Wall wall;
  wall.dimension = c.size;
  wall.translation = {1, 2, 3};
  wall.rotation = {0, 0, 0.3};
  wall.update_transform();
  wall.update_bounds();
  wall.tessellate();
  // Taken as copies before normalising, which is free to change dimension, rotation and
  // translation together as long as the occupied space stays the same.
  const Vector3d lo = wall.bounds_min, hi = wall.bounds_max;
  EXPECT_EQ(wall.normalize_orientation(), c.changed);
  EXPECT_NEAR(wall.dimension.x, c.new_size.x, 1e-12);
  EXPECT_NEAR(wall.dimension.y, c.new_size.y, 1e-12);
  EXPECT_NEAR(wall.dimension.z, c.new_size.z, 1e-12);
  // The slab still occupies the same space.
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(wall.bounds_min[k], lo[k], 1e-9);
    EXPECT_NEAR(wall.bounds_max[k], hi[k], 1e-9);
  }
  for (int k = 0; k < 3; ++k) {
    // Angles come back wrapped into the range from 0 up to but not including a full turn, so a
    // negative turn appears as its positive equivalent.
    EXPECT_GE(wall.rotation[k], 0);
    EXPECT_LT(wall.rotation[k], 2 * std::numbers::pi);
  }
  EXPECT_EQ(wall.triangle_count(), 12u);
}

// The second row swaps y with z and the third swaps x with y, so 0.1 ends up as the thickness each
// time. The first row already has it there and is left alone.
INSTANTIATE_TEST_SUITE_P(Table, WallNormalize,
                         ::testing::Values(NormalizeCase{{3, 0.1, 2}, false, {3, 0.1, 2}},
                                           NormalizeCase{{3, 2, 0.1}, true, {3, 0.1, 2}},
                                           NormalizeCase{{0.1, 3, 2}, true, {3, 0.1, 2}}));

TEST(Wall, NormalizeLyingSlabTurnsAboutLocalX) {
  Wall wall;
  wall.dimension = {3, 2, 0.1};
  wall.update_transform();
  EXPECT_TRUE(wall.normalize_orientation());
  EXPECT_NEAR(wall.rotation.x, std::numbers::pi / 2, 1e-12);
  EXPECT_NEAR(wall.rotation.y, 0, 1e-12);
  EXPECT_NEAR(wall.rotation.z, 0, 1e-12);
}

TEST(Wall, NormalizeNeverChangesWallWithOpening) {
  Wall wall;
  wall.dimension = {3, 2, 0.1};
  // The opening fits within the 0.1 height, so it is a real cut-out. An opening is placed in the
  // wall's x-z plane, and turning the wall would put it in a different plane.
  add_opening(wall, {0.5, 0.01, 0.5, 0.05});
  EXPECT_FALSE(wall.normalize_orientation());
  EXPECT_EQ(wall.dimension, (Vector3d{3, 2, 0.1}));
}

TEST(Wall, TriangleDataClassesAndTextureCoordinates) {
  Wall wall;
  wall.dimension = {2, 0.5, 1};
  wall.texture = 7;
  wall.tex_height = 0.5;
  wall.tessellate();
  // The first offset is subtracted from the second coordinate on upright faces, the second offset
  // on top and bottom. At z = 1 an upright face gives 1 / 0.5 - 0.25 = 1.75.
  const TextureLookup lookup = [](int32_t id) {
    return id == 7 ? TextureOffsets{0.25f, 0.125f} : TextureOffsets{};
  };
  const std::vector<float> tex = wall.triangles_local_textured(lookup);
  // Eight floats per vertex: position, normal and two texture coordinates.
  ASSERT_EQ(tex.size(), wall.points.size() * 8);
  // Counts vertices by facing direction. Each of the six faces of a plain wall has two triangles,
  // so each class must reach exactly 6.
  int seen[6] = {};
  for (size_t v = 0; v < wall.points.size(); ++v) {
    const float* f = &tex[v * 8];
    const float x = f[0], y = f[1], z = f[2];
    const Vector3d n{f[3], f[4], f[5]};
    if (n.y < -0.5 || n.y > 0.5) {
      EXPECT_FLOAT_EQ(f[6], x / 0.5f);
      EXPECT_FLOAT_EQ(f[7], z / 0.5f - 0.25f);
      ++seen[n.y < 0 ? 0 : 2];
    } else if (std::fabs(n.x) > 0.5) {
      EXPECT_FLOAT_EQ(f[6], y / 0.5f);
      EXPECT_FLOAT_EQ(f[7], z / 0.5f - 0.25f);
      ++seen[n.x > 0 ? 1 : 3];
    } else {
      EXPECT_FLOAT_EQ(f[6], x / 0.5f);
      EXPECT_FLOAT_EQ(f[7], y / 0.5f - 0.125f);
      ++seen[n.z > 0.5 ? 4 : 5];
    }
  }
  for (int c = 0; c < 6; ++c) EXPECT_EQ(seen[c], 6) << "class " << c;

  // Without a lookup the offsets are zero.
  const std::vector<float> plain = wall.triangles_local_textured(TextureLookup{});
  ASSERT_EQ(plain.size(), tex.size());
  const std::vector<float> back = wall.triangles_surface1_textured(lookup);
  ASSERT_EQ(back.size(), 6u * 8);
  // Float 4 is the y part of the normal, so the vertices belong to the face looking towards +y.
  for (size_t v = 0; v < 6; ++v) EXPECT_FLOAT_EQ(back[v * 8 + 4], 1.0f);
}

TEST(Wall, PointsNotMultipleOfThreeGiveNoTriangleData) {
  Wall wall;
  wall.points = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
  wall.edge_flags = {1, 1, 1, 1};
  wall.surface_first = {0, 4};
  wall.surface_end = {4, 4};
  // The second round shows that the message is printed on every call rather than just the first
  // time.
  for (int round = 0; round < 2; ++round) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(wall.triangles_local().empty());
    EXPECT_TRUE(wall.triangles_local_lit().empty());
    EXPECT_TRUE(wall.triangles_local_textured(TextureLookup{}).empty());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "number of points is not multiple of 3\n"
              "number of points is not multiple of 3\n"
              "number of points is not multiple of 3\n");
  }
  // The engines see no triangles from it, in every array alike.
  EXPECT_EQ(wall.triangles_world(nullptr), 0u);
  EXPECT_EQ(wall.triangle_materials(nullptr), 0u);
}

TEST(Wall, ObstacleOutputsOnlyForWallsAndMetal) {
  struct Case {
    int32_t subtype, material;
    bool obstacle;
  };
  const Case cases[] = {{kSubtypeWall, 100, true},
                        {kSubtypeWindow, 401, false},
                        {kSubtypeDoor, 302, false},
                        {kSubtypeDoor, 600, true},
                        {kSubtypeWindow, 600, true}};
  // An obstacle is any wall, or any other subtype made of material 600. The per-triangle arrays
  // follow the same choice, so they stay in step with obstacle_triangles_world, while
  // triangles_world leaves nothing out.
  for (const Case& c : cases) {
    Wall wall;
    wall.subtype = c.subtype;
    wall.set_material(c.material);
    wall.separating_floors = 1;
    wall.tessellate();
    const size_t n = c.obstacle ? 12 : 0;
    EXPECT_EQ(wall.obstacle_triangles_world(nullptr), n * 3);
    EXPECT_EQ(wall.triangles_world(nullptr), 36u);
    // Filled with -1 so that the checks on values below cannot pass without a write.
    std::vector<int32_t> m(12, -1), f(12, -1);
    std::vector<double> t(12, -1);
    int32_t* mc = m.data();
    int32_t* fc = f.data();
    double* tc = t.data();
    EXPECT_EQ(wall.triangle_materials(&mc), n);
    EXPECT_EQ(wall.triangle_floor_flags(&fc), n);
    EXPECT_EQ(wall.triangle_thicknesses(&tc), n);
    EXPECT_EQ(mc, m.data() + n);
    if (c.obstacle) {
      EXPECT_EQ(m[11], c.material);
      EXPECT_EQ(f[0], 1);
      // 0.15 is the default thickness, as this test sets no dimension.
      EXPECT_DOUBLE_EQ(t[5], 0.15);
    }
  }
}

TEST(Wall, FingerprintMatchesHandComputation) {
  // Values worked out from the quantised fields with the MD5 sine constants.
  Wall wall;
  wall.dimension = {2.5, 0.15, 3.0};
  wall.translation = {1.234, -2.5, 0.3};
  wall.rotation = {0, 0, 1.5707963};
  wall.material = 100;
  EXPECT_EQ(wall.fingerprint(), 690610614u);
  wall.material = 0;
  EXPECT_EQ(wall.fingerprint(), 690610586u);

  Wall holed;
  holed.dimension = {4, 0.2, 3};
  add_opening(holed, {1, 0, 1, 2});
  add_opening(holed, {2.5, 1, 0.5, 0.5});
  EXPECT_EQ(holed.fingerprint(), 2000899535u);
}

TEST(Wall, FingerprintQuantisation) {
  Wall a, b;
  b.set_material(302);
  EXPECT_NE(a.fingerprint(), b.fingerprint());
  Wall c;
  c.translation = {0.0002, 0, 0};
  // A shift of 0.0002 falls into the same quantisation step as zero, while 0.01 reaches another
  // one.
  EXPECT_EQ(a.fingerprint(), c.fingerprint());
  c.translation = {0.01, 0, 0};
  EXPECT_NE(a.fingerprint(), c.fingerprint());
}

TEST(Wall, ResizeWithFarCornerKeepsOpeningsInPlace) {
  Wall wall;
  wall.dimension = {4, 0.2, 3};
  add_opening(wall, {1, 1, 1, 1});
  // With the last argument true the far corner stays put: the size grows by 1 and 0.5, and the
  // origin moves back by the same amounts. Opening offsets are relative to that origin, so they
  // grow too: -1 + 2 = 1 in the world, as before.
  wall.resize_by(1, 0, 0.5, true);
  EXPECT_DOUBLE_EQ(wall.dimension.x, 5);
  EXPECT_DOUBLE_EQ(wall.dimension.z, 3.5);
  EXPECT_DOUBLE_EQ(wall.translation.x, -1);
  EXPECT_DOUBLE_EQ(wall.translation.z, -0.5);
  EXPECT_DOUBLE_EQ(wall.holes[0]->translation[0], 2);
  EXPECT_DOUBLE_EQ(wall.holes[0]->translation[1], 1.5);
  // The opening's world position did not change, and the wall was re-tessellated.
  EXPECT_NEAR(test::surface_area(wall, 0), 5 * 3.5 - 1, 1e-9);
  Vector3d lo, hi;
  wall.holes[0]->world_bounds(&lo, &hi);
  EXPECT_NEAR(lo.x, 1, 1e-12);
  EXPECT_NEAR(lo.z, 1, 1e-12);
}

TEST(Wall, OpeningOperations) {
  Wall wall;
  wall.dimension = {4, 0.2, 3};
  // add_hole returns the new index until the wall holds kMaxHoles openings; after that it and
  // add_hole_copy return kNoIndex and add nothing.
  for (size_t i = 0; i < kMaxHoles; ++i) ASSERT_EQ(wall.add_hole(), i);
  EXPECT_EQ(wall.add_hole(), kNoIndex);
  EXPECT_EQ(wall.add_hole_copy(*wall.holes[0]), kNoIndex);
  EXPECT_EQ(wall.opening_at(128), nullptr);
  wall.delete_hole(5);
  EXPECT_EQ(wall.holes.size(), 127u);
  // An index past the end is ignored.
  wall.delete_hole(500);
  EXPECT_EQ(wall.holes.size(), 127u);

  Wall w2;
  w2.dimension = {4, 0.2, 3};
  add_opening(w2, {1, 1, 1, 0.5});
  w2.move_hole(0, 0.5, 0.25);
  EXPECT_DOUBLE_EQ(w2.holes[0]->translation[0], 1.5);
  EXPECT_DOUBLE_EQ(w2.holes[0]->translation[1], 1.25);
  // Offsets are limited to 508 in either direction.
  w2.move_hole(0, 1000, -1000);
  EXPECT_DOUBLE_EQ(w2.holes[0]->translation[0], 508);
  EXPECT_DOUBLE_EQ(w2.holes[0]->translation[1], -508);
}

TEST(Hole, TurningKeepsTheCentre) {
  Wall wall;
  wall.dimension = {4, 0.2, 3};
  add_opening(wall, {1, 1, 1, 0.5});
  Hole& h = *wall.holes[0];
  // Half the width and half the height in the opening's own frame is its centre, which must stay
  // fixed while the transform changes.
  const Vector3d c0 = h.transform.transform_point({0.5, 0, 0.25});
  wall.rotate_hole(0, -std::numbers::pi / 2);
  // The angle -pi/2 is stored as 3/2 pi, again wrapped into one full turn.
  EXPECT_NEAR(h.rotation, 1.5 * std::numbers::pi, 1e-12);
  const Vector3d c1 = h.transform.transform_point({0.5, 0, 0.25});
  EXPECT_NEAR((c1 - c0).length(), 0, 1e-12);
  // Turned a quarter: the rectangle is now 0.5 wide and 1 high.
  EXPECT_NEAR(h.bounds2_max[0] - h.bounds2_min[0], 0.5, 1e-12);
  EXPECT_NEAR(h.bounds2_max[1] - h.bounds2_min[1], 1, 1e-12);
  EXPECT_NEAR(test::surface_area(wall, 0), 12 - 0.5, 1e-9);
}

TEST(Hole, ResizeClampsSnapsAndKeepsFarCorner) {
  Wall wall;
  wall.dimension = {4, 0.2, 3};
  add_opening(wall, {1, 1, 1, 1});
  // A width of 1 - 5 is held at the smallest size of 0.001, and a height of 1.0006 snaps to whole
  // millimetres, 1.001.
  wall.resize_hole(0, -5, 0.0006, false);
  EXPECT_DOUBLE_EQ(wall.holes[0]->dimension[0], 0.001);
  EXPECT_DOUBLE_EQ(wall.holes[0]->dimension[1], 1.001);
  // Keeping the far corner moves the origin against the change in size: x goes from 1 to 0.001,
  // and z from 1 to 1.001 because the height shrinks.
  wall.resize_hole(0, 0.999, -0.001, true);
  EXPECT_DOUBLE_EQ(wall.holes[0]->dimension[0], 1);
  EXPECT_NEAR(wall.holes[0]->translation[0], 1 - 0.999, 1e-12);
  EXPECT_NEAR(wall.holes[0]->translation[1], 1.001, 1e-12);
}

TEST(Hole, FingerprintMatchesHandComputation) {
  Hole h;
  h.dimension[0] = 1;
  h.dimension[1] = 2;
  h.translation[0] = 1;
  h.translation[1] = 0;
  // q = 100, 200, 100, 50, 0 against K[0..4].
  EXPECT_EQ(h.fingerprint(), (0x3a83126fu ^ 0xd76aa478u) + (0x3b03126fu ^ 0xe8c7b756u) +
                                 (0x3a83126fu ^ 0x242070dbu) + (0x3a03126fu ^ 0xc1bdceeeu) +
                                 (0u ^ 0xf57c0fafu));
}

TEST(Hole, OpeningClearance) {
  Wall wall;
  wall.dimension = {4, 0.2, 3};
  add_opening(wall, {1, 0.5, 1, 2});
  double out[4];
  // The opening covers x from 1 to 2 and z from 0.5 to 2.5 of a 4 by 3 wall, leaving 1 on the
  // left, 2 on the right and 0.5 above and below. Other surfaces report the gaps that apply to
  // them, and a surface number of 9 gives kNoDistance throughout.
  wall.holes[0]->opening_clearance(0, out);
  EXPECT_DOUBLE_EQ(out[0], 0.5);
  EXPECT_DOUBLE_EQ(out[1], 1);
  EXPECT_DOUBLE_EQ(out[2], 2);
  EXPECT_DOUBLE_EQ(out[3], 0.5);
  wall.holes[0]->opening_clearance(3, out);
  EXPECT_DOUBLE_EQ(out[0], 0);
  EXPECT_DOUBLE_EQ(out[1], 0.5);
  EXPECT_DOUBLE_EQ(out[2], 0.5);
  EXPECT_DOUBLE_EQ(out[3], 0);
  wall.holes[0]->opening_clearance(5, out);
  EXPECT_DOUBLE_EQ(out[0], 1);
  EXPECT_DOUBLE_EQ(out[3], 2);
  wall.holes[0]->opening_clearance(9, out);
  for (double v : out) EXPECT_EQ(v, kNoDistance);
}

TEST(Hole, BodyGeometry) {
  Wall wall;
  wall.dimension = {4, 0.2, 3};
  add_opening(wall, {1, 0.5, 1, 2});
  const Hole& h = *wall.holes[0];
  EXPECT_EQ(h.box_lines_local().size(), 72u);
  EXPECT_EQ(h.box_triangles().size(), 108u);
  const std::vector<float> a = h.box_triangles(), b = h.box_triangles_reversed();
  // Reversing swaps the first and third vertex of a triangle, which flips its winding: floats 0 to
  // 2 trade places with 6 to 8.
  EXPECT_EQ(a[0], b[6]);
  EXPECT_EQ(a[8], b[2]);
  // 24 vertices for the wall's box come first, then 24 for the opening's, so the opening starts at
  // vertex 24.
  EXPECT_EQ(wall.box_lines_world(nullptr), 48u);
  std::vector<float> lines(48 * 3);
  float* cursor = lines.data();
  EXPECT_EQ(wall.box_lines_world(&cursor), 48u);
  // The opening's first line c000-c010 runs across the thickness at (1, 0.5).
  EXPECT_FLOAT_EQ(lines[24 * 3 + 0], 1);
  EXPECT_FLOAT_EQ(lines[24 * 3 + 2], 0.5);
  EXPECT_FLOAT_EQ(lines[25 * 3 + 1], 0.2f);
}

TEST(Wall, CopyTakesOpeningsButNoBodyBoxes) {
  Wall wall;
  wall.dimension = {4, 0.2, 3};
  add_opening(wall, {1, 0.5, 1, 2});
  wall.build_edges();
  Wall copy(wall);
  EXPECT_EQ(copy.kind, ObjectKind::kWall);
  ASSERT_EQ(copy.holes.size(), 1u);
  EXPECT_NE(copy.holes[0].get(), wall.holes[0].get());
  // An opening refers back to its wall, so the copy's opening must name the copy; otherwise it
  // would depend on the source wall.
  EXPECT_EQ(copy.holes[0]->wall, &copy);
  EXPECT_EQ(copy.points.size(), wall.points.size());
  EXPECT_EQ(copy.edges.size(), wall.edges.size());
  EXPECT_TRUE(copy.body_boxes.empty());
  EXPECT_EQ(copy.fingerprint(), wall.fingerprint());
}

TEST(Wall, PrintDebug) {
  Wall wall;
  wall.dimension = {4, 0.2, 3};
  wall.translation = {1, 2, 0};
  wall.update_transform();
  add_opening(wall, {1, 0.5, 1, 2});
  const std::string out = test::capture([&](FILE* f) { wall.print_debug(f); });
  // Points lie at half the thickness. The wall's corners are local, while the opening's are in
  // world space: x is 1 + 1 = 2 and y is 2 + 0.1 = 2.1. The wall's corners go along x first, the
  // opening's go up first.
  EXPECT_EQ(out,
            " <point 1> 0 0.1 0 \n"
            " <point 2> 4 0.1 0 \n"
            " <point 3> 4 0.1 3 \n"
            " <point 4> 0 0.1 3 \n"
            " <rotation> 0 0 0 \n"
            " <translation> 1 2 0 \n"
            " hole\n"
            " <point 1> 2 2.1 0.5 \n"
            " <point 2> 2 2.1 2.5 \n"
            " <point 3> 3 2.1 2.5 \n"
            " <point 4> 3 2.1 0.5 \n");
}

}  // namespace
}  // namespace korvane
