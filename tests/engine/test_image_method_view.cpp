#include "engine/image_method_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/raytrace_ids.h"

namespace korvane {
namespace {

const Vector3d kMin{-10, -10, -1}, kMax{10, 10, 4};

// Normalised device coordinates of a world point.
Vector3d ndc(const ImageView& v, const Vector3d& p) {
  const Matrix4d& m = v.mvp;
  double out[4];
  for (int r = 0; r < 4; ++r)
    out[r] = m.at(r, 0) * p.x + m.at(r, 1) * p.y + m.at(r, 2) * p.z + m.at(r, 3);
  return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

double clip_distance(const std::array<double, 4>& plane, const ImageView& v, const Vector3d& p) {
  const Vector3d e = v.model_view.transform_point(p);
  return plane[0] * e.x + plane[1] * e.y + plane[2] * e.z + plane[3];
}

std::array<Vector3d, 8> box(const Vector3d& lo, const Vector3d& hi) {
  std::array<Vector3d, 8> c;
  for (int i = 0; i < 8; ++i)
    c[static_cast<size_t>(i)] = {(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y,
                                 (i & 4) ? hi.z : lo.z};
  return c;
}

TEST(ImageView, CoincidingEyeAndLookAtGetDefaultDepthRange) {
  ImageView v = make_base_view(0, {1, 2, 1}, kMin, kMax);
  v.look_at = v.eye;
  v.update();
  EXPECT_EQ(v.near, 0.05);
  EXPECT_EQ(v.far, 0.15);
}

TEST(ImageView, DepthRangeFromBox) {
  // Looking along +x from x = -20 at a box from -10 to 10: 10 .. 30.
  const ImageView v = make_base_view(1, {-20, 0, 1}, kMin, kMax);
  EXPECT_NEAR(v.near, 9, 1e-12);
  EXPECT_NEAR(v.far, 33, 1e-12);
  // From inside the box the near plane stops at 0.05.
  const ImageView inside = make_base_view(1, {0, 0, 1}, kMin, kMax);
  EXPECT_EQ(inside.near, 0.05);
  EXPECT_NEAR(inside.far, 11, 1e-12);
  // A box entirely behind: far is moved beyond near.
  const ImageView behind = make_base_view(1, {30, 0, 1}, kMin, kMax);
  EXPECT_EQ(behind.near, 0.05);
  EXPECT_NEAR(behind.far, 0.15, 1e-12);
}

TEST(ImageView, BaseViewDirections) {
  const Vector3d eye{1, 2, 1.5};
  const Vector3d dirs[6] = {{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int b = 0; b < 6; ++b) {
    const ImageView v = make_base_view(b, eye, kMin, kMax);
    const Vector3d c = ndc(v, eye + dirs[b]);
    EXPECT_NEAR(c.x, 0, 1e-12) << b;
    EXPECT_NEAR(c.y, 0, 1e-12) << b;
    EXPECT_GT(c.z, -1);
    EXPECT_LT(c.z, 1);
    // 90 degrees: a point at 45 degrees lies on the frustum's edge.
    const Vector3d up = b < 4 ? Vector3d{0, 0, 1} : Vector3d{1, 0, 0};
    EXPECT_NEAR(ndc(v, eye + dirs[b] * 3 + up * 3).y, 1, 1e-12) << b;
    // The clip plane keeps what lies ahead of the eye.
    EXPECT_GT(clip_distance(v.clip_plane, v, eye + dirs[b]), 0);
    EXPECT_LT(clip_distance(v.clip_plane, v, eye - dirs[b]), 0);
    EXPECT_FALSE(v.parity);
    EXPECT_EQ(v.surface, kNoSurface);
  }
}

TEST(ImageView, MirroredViewSharesPixelsOnTheMirror) {
  const ImageView base = make_base_view(1, {0, 0.3, 1.2}, kMin, kMax);
  // Mirror: the plane x = 4, normal given the wrong way round on purpose.
  const Vector3d p{4, 0, 0}, n{1, 0, 0};
  const ImageView m = mirror_view(base, p, n, 7);
  EXPECT_NEAR(m.eye.x, 8, 1e-12);
  EXPECT_TRUE(m.parity);
  EXPECT_EQ(m.surface, 7u);
  EXPECT_NEAR(m.plane_normal.x, -1, 0);  // towards the original eye
  // A point on the mirror shows at the same pixel in both views.
  for (const Vector3d q : {Vector3d{4, 1, 1.5}, Vector3d{4, -2, 0.3}, Vector3d{4, 0.5, 2.8}}) {
    const Vector3d a = ndc(base, q), b = ndc(m, q);
    EXPECT_NEAR(a.x, b.x, 1e-12);
    EXPECT_NEAR(a.y, b.y, 1e-12);
  }
  // A point in front of the mirror shows where its mirror image shows in the parent.
  const Vector3d r{2, 1, 1};
  const Vector3d a = ndc(base, {6, 1, 1}), b = ndc(m, r);
  EXPECT_NEAR(a.x, b.x, 1e-12);
  EXPECT_NEAR(a.y, b.y, 1e-12);
  // Kept side: the original eye's side; the offset plane is 1 mm further in.
  EXPECT_GT(clip_distance(m.clip_plane, m, {3, 0, 1}), 0);
  EXPECT_LT(clip_distance(m.clip_plane, m, {5, 0, 1}), 0);
  EXPECT_NEAR(clip_distance(m.clip_plane, m, {3.5, 0, 1}), 0.5, 1e-12);
  EXPECT_NEAR(clip_distance(m.clip_plane2, m, {3.5, 0, 1}), 0.499, 1e-12);
  // Mirroring twice restores the parity.
  const ImageView twice = mirror_view(m, {0, 0, 0}, {1, 0, 0}, 8);
  EXPECT_FALSE(twice.parity);
  EXPECT_NEAR(twice.eye.x, -8, 1e-12);
}

TEST(ImageView, ShiftedViewThroughSlab) {
  const ImageView base = make_base_view(1, {0, 0, 1}, kMin, kMax);
  const ImageView s = shift_view(base, {2, 0, 0}, {-1, 0, 0}, {2.3, 0, 0}, 0.5, 3);
  EXPECT_NEAR(s.eye.x, 0.15, 1e-12);
  EXPECT_NEAR(s.look_at.x, 1.15, 1e-12);
  EXPECT_FALSE(s.parity);
  EXPECT_EQ(s.surface, 3u);
  // Kept side: beyond the exit face; the offset plane also clips the face itself.
  EXPECT_LT(clip_distance(s.clip_plane, s, {2.1, 0, 1}), 0);
  EXPECT_GT(clip_distance(s.clip_plane, s, {2.4, 0, 1}), 0);
  EXPECT_LT(clip_distance(s.clip_plane2, s, {2.3, 0.5, 1}), 0);
}

TEST(ImageView, FrustumAndInterfaceCulling) {
  const ImageView v = make_base_view(1, {0, 0, 1}, kMin, kMax);  // along +x
  EXPECT_FALSE(v.culls(box({3, -1, 0}, {4, 1, 2})));
  EXPECT_TRUE(v.culls(box({-4, -1, 0}, {-3, 1, 2})));    // behind the eye
  EXPECT_TRUE(v.culls(box({1, 3, 0}, {2, 4, 2})));       // left of the 45 degree edge
  EXPECT_TRUE(v.culls(box({1, -4, 0}, {2, -3, 2})));     // right of it
  EXPECT_FALSE(v.culls(box({1, 0.5, 0}, {2, 4, 2})));    // straddles the edge
  EXPECT_TRUE(v.culls(box({1, -0.5, 4}, {2, 0.5, 5})));  // above
  // A mirrored view culls what lies behind the mirror.
  const ImageView m = mirror_view(v, {4, 0, 0}, {1, 0, 0}, 0);
  EXPECT_TRUE(m.culls(box({5, -1, 0}, {6, 1, 2})));
  EXPECT_FALSE(m.culls(box({2, -1, 0}, {3, 1, 2})));
}

// Views of every kind over a grid: base views, a mirrored view (odd
// parity, flipped x) and a shifted one, each with windows from the whole
// image down to a few pixels.
struct WindowCase {
  const char* name;
  int kind;  // 0 base, 1 mirrored, 2 shifted
  int base;
  PixelRect window;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.name << " (view kind " << c.kind << ", base " << c.base << ", window " << c.window.x0
      << "," << c.window.y0 << " to " << c.window.x1 << "," << c.window.y1 << ")";
}

class WindowTest : public ::testing::TestWithParam<WindowCase> {
 protected:
  static constexpr int kResolution = 256;
  ImageView view() const {
    const WindowCase& c = GetParam();
    ImageView v = make_base_view(c.base, {0.3, -0.2, 1.4}, kMin, kMax);
    if (c.kind == 1) v = mirror_view(v, {0, -2, 0}, {0, 1, 0}, 7);
    if (c.kind == 2) v = shift_view(v, {2, 0, 0}, {1, 0, 0}, {2.3, 0, 0}, 0.4, 9);
    return v;
  }
  static CalcSettings grid() {
    CalcSettings s;
    s.rx_position.z = 1.0;
    s.place_rx_area(-6, -6, 6, 6);
    s.set_ppm(4);
    return s;
  }
};

TEST_P(WindowTest, GridBoxHoldsEveryPointProjectedInsideTheWindow) {
  const ImageView v = view();
  const CalcSettings s = grid();
  const PixelRect w = GetParam().window;
  const GridBox box = grid_box_in_window(v, w, kResolution, s);
  int inside = 0;
  for (int32_t k = 0; k < s.num; ++k) {
    const Vector3d p = s.grid_point(k);
    const Vector3d e = v.model_view.transform_point(p);
    if (-e.z <= 0) continue;
    const Vector3d q = ndc(v, p);
    if (std::abs(q.z) > 1) continue;
    const double px = (q.x * 0.5 + 0.5) * kResolution, py = (q.y * 0.5 + 0.5) * kResolution;
    if (px < w.x0 || px >= w.x1 || py < w.y0 || py >= w.y1) continue;
    ++inside;
    const int32_t i = k / s.numx, j = k % s.numx;
    ASSERT_TRUE(j >= box.j0 && j < box.j1 && i >= box.i0 && i < box.i1)
        << GetParam().name << " point " << j << ", " << i;
  }
  // The box is not the whole grid when only part of the grid is seen.
  if (inside > 0 && GetParam().window.width() < 64) {
    EXPECT_LT(box.columns() * box.rows(), s.num) << GetParam().name;
  }
}

TEST_P(WindowTest, NarrowedFrustumKeepsWhatCoversTheWindow) {
  // A small box at a grid of places: when any of its corners projects inside
  // the window (in front of the eye) and the whole view keeps it, the
  // narrowed view must keep it too; a box seen far from the window goes.
  const ImageView v = view();
  const PixelRect w = GetParam().window;
  const ImageView n = v.narrowed(w, kResolution);
  for (double x = -8; x <= 8; x += 0.7)
    for (double y = -8; y <= 8; y += 0.7)
      for (double z = -0.5; z <= 3.5; z += 1.3) {
        const auto corners = box({x, y, z}, {x + 0.1, y + 0.1, z + 0.1});
        if (v.culls(corners)) continue;
        bool covers = false, far = true;
        for (const Vector3d& c : corners) {
          if (-v.model_view.transform_point(c).z <= 0) {
            far = false;
            continue;
          }
          const Vector3d q = ndc(v, c);
          const double px = (q.x * 0.5 + 0.5) * kResolution, py = (q.y * 0.5 + 0.5) * kResolution;
          covers = covers || (px >= w.x0 && px < w.x1 && py >= w.y0 && py < w.y1);
          far = far && (px < w.x0 - 8 || px > w.x1 + 8 || py < w.y0 - 8 || py > w.y1 + 8);
        }
        if (covers) {
          EXPECT_FALSE(n.culls(corners)) << GetParam().name << " " << x << " " << y;
        }
        if (far && w.width() < 64) {
          // All corners off the same side decide it; mixed sides may stay.
          int sides[4] = {0, 0, 0, 0};
          for (const Vector3d& c : corners) {
            const Vector3d q = ndc(v, c);
            const double px = (q.x * 0.5 + 0.5) * kResolution, py = (q.y * 0.5 + 0.5) * kResolution;
            sides[0] += px < w.x0;
            sides[1] += px > w.x1;
            sides[2] += py < w.y0;
            sides[3] += py > w.y1;
          }
          if (*std::max_element(sides, sides + 4) == 8) {
            EXPECT_TRUE(n.culls(corners)) << GetParam().name << " " << x << " " << y;
          }
        }
      }
}

TEST_P(WindowTest, ProjectedRectHoldsTheProjectedVertices) {
  const ImageView v = view();
  // A quad in front of the view's eye, tessellated as two triangles.
  const Vector3d c = v.eye + (v.look_at - v.eye) * 3;
  const Vector3d a = v.up * 0.7, b = (v.look_at - v.eye).cross(v.up) * 0.4;
  const Vector3d quad[6] = {c - a - b, c + a - b, c + a + b, c - a - b, c + a + b, c - a + b};
  std::vector<float> xyz;
  for (const Vector3d& p : quad) {
    xyz.insert(xyz.end(), {static_cast<float>(p.x), static_cast<float>(p.y),
                           static_cast<float>(p.z), 0.f, 0.f, 0.f});
  }
  const PixelRect r = projected_rect(v, xyz, 6, kResolution);
  ASSERT_FALSE(r.empty());
  EXPECT_LT(r.width(), kResolution);
  for (const Vector3d& p : quad) {
    const Vector3d q = ndc(v, p);
    const double px = (q.x * 0.5 + 0.5) * kResolution, py = (q.y * 0.5 + 0.5) * kResolution;
    EXPECT_TRUE(px >= r.x0 + 1 && px < r.x1 - 1 && py >= r.y0 + 1 && py < r.y1 - 1)
        << GetParam().name;
  }
  // A vertex behind the eye leaves the whole image.
  const Vector3d back = v.eye - (v.look_at - v.eye);
  xyz.insert(xyz.end(), {static_cast<float>(back.x), static_cast<float>(back.y),
                         static_cast<float>(back.z), 0.f, 0.f, 0.f});
  EXPECT_EQ(projected_rect(v, xyz, 6, kResolution), PixelRect::full(kResolution));
}

INSTANTIATE_TEST_SUITE_P(Views, WindowTest,
                         ::testing::Values(WindowCase{"down whole", 0, 5, {0, 0, 256, 256}},
                                           WindowCase{"down corner", 0, 5, {10, 200, 40, 230}},
                                           WindowCase{"side strip", 0, 1, {100, 0, 104, 256}},
                                           WindowCase{"mirrored small", 1, 0, {120, 60, 150, 90}},
                                           WindowCase{"mirrored down", 1, 5, {30, 30, 90, 70}},
                                           WindowCase{"shifted", 2, 1, {60, 20, 200, 120}},
                                           WindowCase{"shifted pixel", 2, 1, {128, 100, 129, 101}}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

TEST(ImageView, SnappedTransmitterLeavesGridColumns) {
  CalcSettings s;
  s.rx_translation = {-5.0 / 6, -25.0 / 6, 1};
  s.rx_dimension[0] = s.rx_dimension[1] = 37.0 / 3;
  s.ppm = 3;
  s.update_grid_counts();
  // First grid point (-2/3, -4) at the plane's height; the transmitter stands
  // exactly on a grid column.
  const Vector3d first = s.grid_point(0);
  s.tx_position = {first.x + 1, first.y + 2.0 / 3, 2};
  const Vector3d v = snap_transmitter_for_images(s);
  EXPECT_NEAR(v.x, s.tx_position.x + 1.0 / 60, 1e-12);
  EXPECT_NEAR(v.y, s.tx_position.y + 1.0 / 120, 1e-12);
  EXPECT_NEAR(v.z, 2, 1e-12);
  // No grid point column or row passes through the eye.
  for (int i = 0; i < s.num; ++i) {
    const Vector3d g = s.grid_point(i);
    EXPECT_GT(std::abs(g.x - v.x), 1e-3);
    EXPECT_GT(std::abs(g.y - v.y), 1e-3);
  }
  // Below the lattice point it moves the other way.
  s.tx_position = {first.x + 1 - 0.001, first.y - 0.001, 2.001};
  const Vector3d w = snap_transmitter_for_images(s);
  EXPECT_NEAR(w.x, first.x + 1 - 1.0 / 60, 1e-12);
  EXPECT_NEAR(w.y, first.y - 1.0 / 120, 1e-12);
  // A single receiver point: the lattice is anchored at the plane's centre.
  s.ppm = 0;
  const Vector3d c = snap_transmitter_for_images(s);
  EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y));
}

TEST(RaytraceIds, BinsArePowersOfTwo) {
  struct Case {
    uint32_t count, bins;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{256, 256},
                       Case{257, 512}, Case{300, 512}, Case{70000, 131072}})
    EXPECT_EQ(surface_bins(c.count), c.bins) << c.count;
}

TEST(RaytraceIds, ColourRoundTrip) {
  for (uint32_t s : {0u, 1u, 255u, 256u, 300u, 65535u, 65536u, 0xfffffeu}) {
    const auto c = id_color(s);
    EXPECT_EQ(id_from_rgb(c[0], c[1], c[2]), s);
  }
  const auto c = id_color(0x030201);
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[1], 2);
  EXPECT_EQ(c[2], 3);
}

TEST(RaytraceIds, CountsSaturateAt255) {
  const uint32_t bins = surface_bins(300);
  std::vector<uint8_t> img;
  auto add = [&img](uint32_t s, int n) {
    const auto c = id_color(s);
    for (int i = 0; i < n; ++i) img.insert(img.end(), {c[0], c[1], c[2], 255});
  };
  add(299, 1000);
  add(0, 7);
  add(0xffffff, 50);  // clear colour
  add(5, 200);
  add(0, 3);
  add(5, 100);  // 300 in total, in two runs
  add(600, 4);  // beyond the bins
  std::vector<uint8_t> out(bins, 99);
  count_surface_pixels(img.data(), img.size() / 4, bins, out.data());
  EXPECT_EQ(out[299], 255);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[5], 255);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[511], 0);
}

}  // namespace
}  // namespace korvane
