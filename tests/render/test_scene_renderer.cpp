// The scene view: draw lists, shadow map, lit and transparent passes, outlines, identifier
// passes, dimming, the sky box and the project thumbnail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "model/antenna.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "model/textures.h"
#include "model/wall.h"
#include "render/gl_test_context.h"
#include "render/image.h"
#include "render/render_test_util.h"
#include "render/scene_renderer.h"
#include "render/skybox.h"

namespace {

using namespace korvane;
using namespace korvane::render;
using korvane::render::test::GLTest;
using korvane::render::test::Target;
using korvane::render::test::TempFolder;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Targets, picker and to_window share this size, so a pixel from to_window can be looked up
// directly in a picture. The pixel-count bounds in the tests are tied to it too.
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Adds a tessellated wall of `size` at `at` (local frame: x length, y thickness, z height).
uint32_t add_wall(Scene& scene, const Vector3d& at, const Vector3d& size, int32_t material = 0,
                  int32_t floor = 0) {
  // The returned index is also the identifier that the pick pass reports for this wall, but
  // deleting an earlier object lowers it by one.
  const uint32_t i = scene.add_wall();
  Wall* w = scene.wall_at(i);
  w->dimension = size;
  w->translation = at;
  w->floor = floor;
  w->set_material(material);
  // The fields above are set directly, so everything derived from them is brought up to date by
  // hand: transform, mesh, the wall's bounds and last the scene's bounds.
  w->update_transform();
  w->tessellate();
  w->update_bounds();
  scene.update_bounds();
  return i;
}

ViewMatrices camera_at(const Vector3f& eye, const Vector3f& centre, float aspect) {
  ViewMatrices v;
  // Up is +z, so eye and centre must not lie on one vertical line, where the side vector of the
  // view would have no length.
  v.view = look_at(eye, centre, {0.0f, 0.0f, 1.0f});
  v.projection = perspective(0.9f, aspect, 0.1f, 200.0f);
  // Kept as its own matrix, because to_window projects with this product; whoever changes view or
  // projection has to form it again.
  v.view_projection = multiply(v.projection, v.view);
  return v;
}

// Window pixel (origin top-left, as the mouse reports it) of a world point.
void to_window(const ViewMatrices& v, const Vector3f& p, int& x, int& y) {
  // Dividing by w gives -1 to 1, which is then mapped to pixels. The centre of the view gives x =
  // 80 and GL row 60, so y = 120 - 1 - 60 = 59. The point must lie in front of the eye, where w is
  // positive.
  const Vector4f c = multiply_vector(v.view_projection, Vector4f{p.x, p.y, p.z, 1.0f});
  x = static_cast<int>((c.x / c.w * 0.5f + 0.5f) * kWidth);
  // Pictures read back from a Target count rows from the bottom, so the tests undo this flip with
  // kHeight - 1 - y before they look up a pixel.
  y = kHeight - 1 - static_cast<int>((c.y / c.w * 0.5f + 0.5f) * kHeight);
}

// Gives each test its own programs, arrays, textures and animation count, tied together in
// resources_. The renderers are locals of the test bodies, so they are gone before TearDown
// deletes what they draw with.
class SceneRendererTest : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    // Other test programs in this context leave masks and clip planes behind.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // glClear obeys the colour and depth masks, so a mask left off would leave old contents in the
    // targets without any error.
    glDepthMask(GL_TRUE);
    glDisable(GL_CLIP_DISTANCE0);
    glDisable(GL_STENCIL_TEST);
    // Captured so that the messages can be shown next to the check that fails, and stay out of the
    // output otherwise.
    CaptureStderr();
    load_program_table(shader_folder(), programs_);
    const std::string errors = GetCapturedStderr();
    // Every program the scene view uses loads.
    for (GLuint p : {programs_.flat, programs_.normals, programs_.edges, programs_.two_lights_phong,
                     programs_.two_lights_phong_shadow, programs_.texture_light,
                     programs_.texture_light_shadow, programs_.texture_replace_fade,
                     programs_.cubemap_replace}) {
      ASSERT_NE(p, 0u) << errors;
    }
    make_shared_arrays(arrays_);
    cache_ = std::make_unique<TextureCache>(resources(), 0.0f, TextureCache::files_of(catalogue_));
    // What the catalogue and the icons print while loading is caught and dropped, to keep it out
    // of the test output.
    CaptureStdout();
    catalogue_.load_textures(std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/textures.xml");
    cache_->load_icons();
    GetCapturedStdout();
    // resources_ stores addresses of the fixture's members and owns none of them.
    resources_.programs = &programs_;
    resources_.arrays = &arrays_;
    resources_.textures = cache_.get();
    resources_.catalogue = &catalogue_;
    resources_.animations = &animations_;
    resources_.window_width = kWidth;
    resources_.window_height = kHeight;
  }
  void TearDown() override {
    // GL objects have to be deleted while their context still exists, so the base class comes last
    // here and first in SetUp.
    cache_->clear();
    delete_shared_arrays(arrays_);
    delete_programs(programs_);
    GLTest::TearDown();
  }
  static std::string resources() { return std::string(KORVANE_SOURCE_DIR) + "/resources/"; }

  // Picks at window pixel (x, y) through the object identifier pass.
  uint32_t pick(SceneRenderer& r, int x, int y) {
    if (!picker_.make(kWidth, kHeight)) return 0;
    // Identifiers are drawn as colours; blending would mix two of them into the number of some
    // other object.
    glDisable(GL_BLEND);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // An odd viewport and framebuffer 0 are set on purpose, so that the checks after the pick can
    // tell whether the picker put the caller's state back.
    glViewport(1, 2, 30, 40);
    const uint32_t id = picker_.pick(x, y, [&r] { r.draw_pick_ids(); });
    GLint framebuffer = -1;
    GLint viewport[4];
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(framebuffer, 0) << "the caller's framebuffer is bound again";
    EXPECT_EQ(viewport[2], 30);
    return id;
  }
  // Draws the display pass (scene, then transparent pass) into `target` cleared to `clear`.
  void draw(SceneRenderer& r, const Target& target, float clear = 0.0f) {
    target.bind();
    glClearColor(clear, clear, clear, 1);
    // Both the depth mask and the clear depth act on the glClear below. With the mask off, depths
    // from the previous picture would stay and hide the new objects.
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    r.draw_scene(target.framebuffer());
    // The transparent pass blends over what is already in the target, so it has to follow the
    // opaque scene.
    r.draw_transparent_pass();
  }
  // The pixels the outlines darken: the display pass against the same pass without them, over
  // a grey background.
  int outline_pixels(SceneRenderer& r, const Target& target) {
    // Grey is needed as background, because a dark line around an object would not show against
    // black.
    draw(r, target, 0.5f);
    const std::vector<uint8_t> with = target.read();
    target.bind();
    glClearColor(0.5f, 0.5f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // These calls repeat the display pass step by step but leave out the outlines, so the two
    // pictures can differ only by them.
    r.draw_opaque(target.framebuffer());
    r.draw_antennas(target.framebuffer());
    r.draw_transparent_pass();
    const std::vector<uint8_t> without = target.read();
    int darker = 0;
    // Steps by one RGBA pixel. A pixel counts only when its colour sum falls by more than 6, for
    // example from 384 to 377, which keeps rounding noise out of the count.
    for (size_t i = 0; i < with.size(); i += 4) {
      darker +=
          with[i] + with[i + 1] + with[i + 2] + 6 < without[i] + without[i + 1] + without[i + 2];
    }
    return darker;
  }

  ProgramTable programs_;
  SharedArrays arrays_;
  TextureCatalogue catalogue_;
  // Held by pointer because it can be made only in SetUp, once the GL context is there.
  std::unique_ptr<TextureCache> cache_;
  // A fade raises this count when it starts and lowers it when it ends, so a count that stays
  // above zero would mean a redraw that is never released.
  AnimationCount animations_;
  SceneResources resources_;
  PickTarget picker_;
};

TEST_F(SceneRendererTest, PickingReturnsTheObjectUnderThePixelOrNone) {
  Scene scene;
  const uint32_t left = add_wall(scene, {-3, 0, 0}, {2, 0.2, 2.5});
  const uint32_t right = add_wall(scene, {1, 0, 0}, {2, 0.2, 2.5});
  // Glass in front of part of the right wall: the nearer glass wins.
  const uint32_t glass = add_wall(scene, {1.5, -1, 0.5}, {1, 0.05, 1}, 402);
  SceneRenderer r(&scene, resources_);
  const ViewMatrices v = camera_at({0, -8, 1.25f}, {0, 0, 1.25f}, float(kWidth) / kHeight);
  r.set_view(v);
  struct Case {
    Vector3f point;
    uint32_t id;
  };
  for (const Case& c :
       {Case{{-2, 0, 1.25f}, left}, Case{{2.8f, 0, 2.2f}, right}, Case{{2, -1, 1}, glass},
        Case{{0, 0, 1.25f}, kNoIndex}, Case{{0, 0, 6}, kNoIndex}}) {
    int x = 0, y = 0;
    to_window(v, c.point, x, y);
    EXPECT_EQ(pick(r, x, y), c.id) << "at " << c.point.x << "," << c.point.z;
  }

  // Deleting an object shifts the later renderers' indices and pick colours down.
  scene.delete_object(left);
  r.remove_renderer(left);
  EXPECT_EQ(r.renderer_at(right - 1)->index, right - 1);
  int x = 0, y = 0;
  to_window(v, {2.8f, 0, 2.2f}, x, y);
  EXPECT_EQ(pick(r, x, y), right - 1);
  to_window(v, {-2, 0, 1.25f}, x, y);
  EXPECT_EQ(pick(r, x, y), kNoIndex);
}

TEST_F(SceneRendererTest, RebuildAfterTheSceneChangedDrawsTheObjectsThatAreThereNow) {
  Scene scene;
  const uint32_t left = add_wall(scene, {-3, 0, 0}, {2, 0.2, 2.5});
  add_wall(scene, {1, 0, 0}, {2, 0.2, 2.5});
  SceneRenderer r(&scene, resources_, left);
  const ViewMatrices v = camera_at({0, -8, 1.25f}, {0, 0, 1.25f}, float(kWidth) / kHeight);
  r.set_view(v);

  // The objects are replaced behind the renderer's back, as undo does: the left wall goes, a
  // wall appears in the middle, and the selected index now names the right wall.
  scene.delete_object(left);
  const uint32_t middle = add_wall(scene, {-0.5f, 0, 0}, {1, 0.2, 2.5});
  r.rebuild_renderers();
  EXPECT_EQ(r.size(), scene.size());
  ASSERT_NE(r.selected(), nullptr);
  EXPECT_EQ(r.selected()->object, scene.object_at(left)) << "the selection is kept by index";
  struct Case {
    Vector3f point;
    uint32_t id;
  };
  for (const Case& c : {Case{{-2, 0, 1.25f}, kNoIndex}, Case{{0, 0, 1.25f}, middle},
                        Case{{2, 0, 1.25f}, middle - 1}}) {
    int x = 0, y = 0;
    to_window(v, c.point, x, y);
    EXPECT_EQ(pick(r, x, y), c.id) << "at " << c.point.x;
  }
}

TEST_F(SceneRendererTest, AnOutlineImageTheDriverRefusesIsReportedNotFatal) {
  Scene scene;
  add_wall(scene, {-1, 0, 0}, {2, 0.2, 2.5});
  SceneRenderer r(&scene, resources_);
  EXPECT_EQ(r.error(), "");
  // Far beyond any driver's texture size: the framebuffer cannot be complete.
  EXPECT_FALSE(r.resize(1 << 20, 16));
  EXPECT_EQ(r.error().rfind("failed to make complete custom framebuffer object ", 0), 0u)
      << r.error();
  // The next usable size works again.
  EXPECT_TRUE(r.resize(kWidth, kHeight));
  EXPECT_EQ(r.error(), "");
  const ViewMatrices v = camera_at({0, -8, 1.25f}, {0, 0, 1.25f}, float(kWidth) / kHeight);
  r.set_view(v);
  int x = 0, y = 0;
  to_window(v, {-1, 0, 1.25f}, x, y);
  EXPECT_NE(pick(r, x, y), kNoIndex);
  while (glGetError() != GL_NO_ERROR) {
  }
}

TEST_F(SceneRendererTest, HolePickingFindsTheOpeningAndNotTheWall) {
  Scene scene;
  const uint32_t i = add_wall(scene, {-2, 0, 0}, {4, 0.2, 2.5});
  Wall* w = scene.wall_at(i);
  for (double x : {0.5, 2.5}) {
    const uint32_t h = w->add_hole();
    Hole* hole = w->opening_at(h);
    hole->dimension[0] = 1;
    hole->dimension[1] = 1.5;
    hole->translation[0] = x;
    hole->translation[1] = 0.5;
    hole->update_transform();
    hole->update_bounds2();
  }
  w->tessellate();
  SceneRenderer r(&scene, resources_);
  const ViewMatrices v = camera_at({0, -6, 1.25f}, {0, 0, 1.25f}, float(kWidth) / kHeight);
  r.set_view(v);
  ASSERT_TRUE(picker_.make(kWidth, kHeight));
  struct Case {
    Vector3f point;
    uint32_t id;
  };
  for (const Case& c : {Case{{-1, 0, 1.25f}, 0u}, Case{{1, 0, 1.25f}, 1u},
                        Case{{0, 0, 1.25f}, kNoIndex}, Case{{-1, 0, 0.2f}, kNoIndex}}) {
    int x = 0, y = 0;
    to_window(v, c.point, x, y);
    const uint32_t id = picker_.pick(x, y, [&r, i] { r.renderer_at(i)->draw_hole_pick_ids(); });
    EXPECT_EQ(id, c.id) << c.point.x << "," << c.point.z;
  }
  // Through the opening the object pass sees nothing.
  int x = 0, y = 0;
  to_window(v, {-1, 0, 1.25f}, x, y);
  EXPECT_EQ(pick(r, x, y), kNoIndex);
}

TEST_F(SceneRendererTest, ListsFollowVisibilityAndTransparency) {
  SceneProject project;
  Scene scene;
  scene.project = &project;
  const uint32_t ground = add_wall(scene, {0, 0, 0}, {4, 0.2, 3}, 0, 0);
  const uint32_t upper = add_wall(scene, {0, 0, 3}, {4, 0.2, 3}, 0, 1);
  const uint32_t glass = add_wall(scene, {0, 2, 0}, {4, 0.05, 3}, 606, 0);
  const uint32_t upper_glass = add_wall(scene, {0, 2, 3}, {4, 0.05, 3}, 402, 1);
  // Added last, so its place at the front of the transparent list below cannot come from the scene
  // order.
  const uint32_t plan = scene.add_floorplan();
  SceneRenderer r(&scene, resources_);
  auto indices = [](const std::vector<BoxGL*>& list) {
    std::vector<uint32_t> out;
    for (const BoxGL* b : list) out.push_back(b->index);
    return out;
  };
  EXPECT_EQ(indices(r.opaque()), (std::vector<uint32_t>{ground, upper}));
  // The floor plan comes first, then the glass in scene order.
  EXPECT_EQ(indices(r.transparent()), (std::vector<uint32_t>{plan, glass, upper_glass}));
  EXPECT_NE(dynamic_cast<FloorplanGL*>(r.renderer_at(plan)), nullptr);

  // Setting the state is not enough: update_visibility_all carries it over to the objects' visible
  // flags, and rebuild_lists then makes the lists from those flags, so the two calls are needed in
  // this order.
  project.floor_state[1] = 1;
  scene.update_visibility_all();
  r.rebuild_lists();
  EXPECT_EQ(indices(r.opaque()), (std::vector<uint32_t>{ground}));
  EXPECT_EQ(indices(r.transparent()), (std::vector<uint32_t>{plan, glass}));
}

TEST_F(SceneRendererTest, HiddenFloorsLeaveTheShadowMap) {
  SceneProject project;
  Scene scene;
  scene.project = &project;
  add_wall(scene, {0, 0, -0.2}, {8, 8, 0.2}, 0, 0);     // ground slab
  add_wall(scene, {3, 3, 0}, {2, 0.3, 3}, 0, 1);        // a wall on floor 1 casting a shadow
  // If it were drawn into the shadow map it would still be there after the wall is hidden and
  // could hold the nearest depth in place, so the last check leans on glass being left out.
  add_wall(scene, {0, 0, 0}, {0.1, 0.1, 3.5}, 402, 0);  // glass: never in the shadow pass
  SceneRenderer r(&scene, resources_);
  // Reads the whole depth texture back and returns the number of texels something was drawn to,
  // along with the smallest depth found. Texels that nothing covers keep the clear depth of 1.
  auto covered = [&r] {
    std::vector<float> depth(static_cast<size_t>(SceneRenderer::kShadowSize) *
                             SceneRenderer::kShadowSize);
    glBindTexture(GL_TEXTURE_2D, r.shadow_texture());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    size_t n = 0;
    for (float d : depth) n += d < 1.0f;
    // Depth at the texel where the wall is seen, median of the covered texels.
    float nearest = 1.0f;
    for (float d : depth) nearest = std::min(nearest, d);
    return std::make_pair(n, nearest);
  };
  // No update has been asked for yet: making the renderer has already filled the shadow map.
  const auto with_wall = covered();
  EXPECT_GT(with_wall.first, 1000u);
  EXPECT_LT(with_wall.second, 1.0f);

  project.floor_state[1] = 1;
  scene.update_visibility_all();
  r.rebuild_lists();
  // Called after the lists are rebuilt, so that the map is drawn again without the hidden wall.
  r.update_shadow_map();
  const auto without_wall = covered();
  EXPECT_GT(without_wall.first, 1000u) << "the slab still casts depth";
  // Depth grows with the distance from the light, so the smallest value has to rise once the wall,
  // which stood above the slab, is gone.
  EXPECT_GT(without_wall.second, with_wall.second) << "the wall, nearer the sun, is gone";
}

TEST_F(SceneRendererTest, SceneIsLitOutlinedAndTransparentDrawnOverOpaque) {
  Scene scene;
  const uint32_t back = add_wall(scene, {-2, 0, 0}, {4, 0.2, 2.5});
  const uint32_t glass = add_wall(scene, {-0.5, -1.5, 0.5}, {1, 0.05, 1.5}, 606);
  SceneRenderer r(&scene, resources_);
  const ViewMatrices v = camera_at({-1, -6, 2}, {0, 0, 1.25f}, float(kWidth) / kHeight);
  r.set_view(v);
  Target target(kWidth, kHeight, true);
  draw(r, target);
  const std::vector<uint8_t> with_glass = target.read();
  int x = 0, y = 0;
  to_window(v, {0, -1.5f, 1.25f}, x, y);
  const int gl_y = kHeight - 1 - y;
  const uint8_t* p = target.at(with_glass, x, gl_y);

  // The wall alone at the same pixel.
  scene.object_at(glass)->visible = false;
  // The flag was set on the object itself, so rebuilding the lists is all that is needed here.
  r.rebuild_lists();
  draw(r, target);
  const std::vector<uint8_t> wall_only = target.read();
  const uint8_t* q = target.at(wall_only, x, gl_y);
  EXPECT_GT(q[0] + q[1] + q[2], 60) << "the wall is lit";
  // The glass is blended over the wall: bluer than the wall, yet not the glass over black.
  EXPECT_GT(p[2] - p[0], q[2] - q[0] + 10);
  // The same pixel is taken three times: both walls, the opaque wall alone, and now the glass
  // alone. Glass drawn without blending would give the same sum with and without the wall behind
  // it.
  scene.object_at(back)->visible = false;
  scene.object_at(glass)->visible = true;
  r.rebuild_lists();
  draw(r, target);
  const std::vector<uint8_t> glass_only = target.read();
  const uint8_t* g = target.at(glass_only, x, gl_y);
  EXPECT_NE(p[0] + p[1] + p[2], g[0] + g[1] + g[2]) << "what lies behind the glass shows";

  // Outlines: the wall's silhouette is darkened; the antennas-only scene has none.
  scene.object_at(back)->visible = true;
  r.rebuild_lists();
  const int edge_pixels = outline_pixels(r, target);
  EXPECT_GT(edge_pixels, 200);
  // The upper bound is 160 * 120 / 10 = 1920 pixels, which together with the lower one tells thin
  // lines from darkened surfaces.
  EXPECT_LT(edge_pixels, kWidth * kHeight / 10) << "outlines, not areas";
}

TEST_F(SceneRendererTest, AntennasOnlyDrawTwoSpheresAndNoOutlines) {
  SceneProject project;
  project.settings.tx_position = {-1, 0, 1};
  project.settings.rx_position = {1, 0, 1};
  Scene scene(&project);  // no scene file: the two antennas only
  ASSERT_EQ(scene.size(), 2u);
  SceneRenderer r(&scene, resources_);
  EXPECT_NE(dynamic_cast<AntennaGL*>(r.renderer_at(0)), nullptr);
  EXPECT_NE(dynamic_cast<AntennaGL*>(r.renderer_at(1)), nullptr);
  // A grid of 40 by 40 quads with two triangles each comes to 9600 vertices.
  EXPECT_EQ(r.renderer_at(0)->vertex_count(), 40 * 40 * 6);
  const ViewMatrices v = camera_at({0, -4, 1.15f}, {0, 0, 1.15f}, float(kWidth) / kHeight);
  r.set_view(v);
  Target target(kWidth, kHeight, true);
  draw(r, target);
  const std::vector<uint8_t> pixels = target.read();
  for (uint32_t i = 0; i < 2; ++i) {
    // Aims at the middle of the object's bounds, so the test does not rely on how the antenna's
    // position relates to its sphere.
    const Box& a = *scene.object_at(i);
    int x = 0, y = 0;
    to_window(v,
              {static_cast<float>(a.bounds_min.x + a.bounds_max.x) / 2,
               static_cast<float>(a.bounds_min.y + a.bounds_max.y) / 2,
               static_cast<float>(a.bounds_min.z + a.bounds_max.z) / 2},
              x, y);
    const uint8_t* p = target.at(pixels, x, kHeight - 1 - y);
    EXPECT_GT(p[0] + p[1] + p[2], 30) << "antenna " << i << " is drawn";
    EXPECT_EQ(pick(r, x, y), i);
  }
  EXPECT_EQ(outline_pixels(r, target), 0) << "no outline";
}

TEST_F(SceneRendererTest, HighlightMaterialFadesInWhileOthersStayDark) {
  Scene scene;
  const uint32_t plaster = add_wall(scene, {0, 0, 0}, {2, 0.2, 2}, 301);
  const uint32_t brick = add_wall(scene, {3, 0, 0}, {2, 0.2, 2}, 0);
  SceneRenderer r(&scene, resources_);
  r.set_view(camera_at({2, -6, 1}, {2, 0, 1}, float(kWidth) / kHeight));
  Target target(kWidth, kHeight, true);
  r.set_frame_time(40.0);
  // Dimming puts every fade value at 0; after that only objects made of the highlighted material
  // rise.
  r.dim_all();
  EXPECT_EQ(r.renderer_at(plaster)->fade, 0.0f);
  r.set_highlight_material(301);
  EXPECT_TRUE(r.fading());
  EXPECT_EQ(animations_.count(), 1);
  EXPECT_EQ(r.fade_frames(), 11);  // floor(400 / 40 * 1.1)
  std::vector<float> fades;
  // Each draw moves the fade on by 40 / 400 = 0.1, which gives 0.1 after the first frame, 0.5
  // after the fifth and 1 after the tenth. The eleventh is the spare frame from the factor 1.1,
  // and after it the fade is over.
  for (int frame = 0; frame < 11; ++frame) {
    draw(r, target);
    fades.push_back(r.renderer_at(plaster)->fade);
    EXPECT_EQ(r.renderer_at(brick)->fade, 0.0f);
  }
  EXPECT_NEAR(fades[0], 0.1f, 1e-6);
  EXPECT_NEAR(fades[4], 0.5f, 1e-6);
  // Compared exactly, although ten rounded steps of 0.1f need not add up to 1, so the value has to
  // be held at full brightness.
  EXPECT_EQ(fades[9], 1.0f) << "bright after 400 ms";
  EXPECT_FALSE(r.fading());
  EXPECT_EQ(animations_.count(), 0) << "the fade released the redraw";

  // Saving around an off-screen render keeps a running fade and the counter balanced.
  r.set_highlight_material(0);
  // A new fade, for material 0, is running at this point. undim_all ends it and gives its count
  // back, restore_state takes both up again, and the last undim_all returns the count to 0, so
  // nothing is counted twice or lost.
  r.save_state();
  r.undim_all();
  EXPECT_EQ(animations_.count(), 0);
  r.restore_state();
  EXPECT_TRUE(r.fading());
  EXPECT_TRUE(r.dimmed());
  EXPECT_EQ(animations_.count(), 1);
  r.undim_all();
  EXPECT_EQ(animations_.count(), 0);
}

TEST_F(SceneRendererTest, FloorPlanShowsItsPictureAndMissingPictureStillDraws) {
  TempFolder folder;
  // A red picture beside the scene file, named after it.
  std::vector<unsigned char> red(16 * 16 * 4);
  // One RGBA pixel per step: red 220 and full alpha, with green and blue left at 0 by the vector.
  for (size_t k = 0; k < red.size(); k += 4) {
    red[k] = 220;
    red[k + 3] = 255;
  }
  ASSERT_TRUE(write_png(folder.path() + "scene_7f.png", 16, 16, red.data()));
  for (bool with_picture : {true, false}) {
    SceneProject project;
    // scene_7.xml finds the picture scene_7f.png written above, while scene_8.xml has none beside
    // it. The plan must still be drawn and be pickable then, with its image left at 0.
    project.architecture = folder.path() + (with_picture ? "scene_7.xml" : "scene_8.xml");
    Scene scene;
    scene.project = &project;
    const uint32_t plan = scene.add_floorplan();
    SceneRenderer r(&scene, resources_);
    auto* renderer = dynamic_cast<FloorplanGL*>(r.renderer_at(plan));
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->image != 0, with_picture);
    // Looking straight down would run along the up vector of camera_at; the shift of 0.01 in y
    // keeps the view matrix defined.
    const ViewMatrices v = camera_at({0, -0.01f, 12}, {0, 0, 0}, float(kWidth) / kHeight);
    r.set_view(v);
    Target target(kWidth, kHeight, true);
    draw(r, target);
    const std::vector<uint8_t> pixels = target.read();
    const uint8_t* p = target.at(pixels, kWidth / 2, kHeight / 2);
    if (with_picture) {
      // Bounds are used instead of the exact 220, since the check is only that red clearly wins
      // over green.
      EXPECT_GT(p[0], 100);
      EXPECT_LT(p[1], 40);
    }
    // Picked from above and from below: the plan has no back-face culling.
    EXPECT_EQ(pick(r, kWidth / 2, kHeight / 2), plan);
    r.set_view(camera_at({0, -0.01f, -12}, {0, 0, 0}, float(kWidth) / kHeight));
    EXPECT_EQ(pick(r, kWidth / 2, kHeight / 2), plan);
  }
}

TEST_F(SceneRendererTest, HighlightIsBrightAndAlphaMaskMarksOnlyGlass) {
  Scene scene;
  const uint32_t wall = add_wall(scene, {-3, 0, 0}, {2, 0.2, 2.5});
  const uint32_t glass = add_wall(scene, {1, 0, 0}, {2, 0.05, 2.5}, 402);
  SceneRenderer r(&scene, resources_, wall);
  const ViewMatrices v = camera_at({0, -8, 1.25f}, {0, 0, 1.25f}, float(kWidth) / kHeight);
  r.set_view(v);
  Target target(kWidth, kHeight, true);
  draw(r, target);
  int wx = 0, wy = 0, gx = 0, gy = 0;
  to_window(v, {-2, 0, 1.25f}, wx, wy);
  to_window(v, {2, 0, 1.25f}, gx, gy);
  const std::vector<uint8_t> lit = target.read();
  const int lit_sum = target.at(lit, wx, kHeight - 1 - wy)[0];
  ASSERT_NE(r.selected(), nullptr);
  // Drawn on top of the picture already in the target, with no clear in between, so the
  // brightening is measured against the lit wall at the same pixel.
  r.selected()->draw_highlight();
  const std::vector<uint8_t> highlighted = target.read();
  EXPECT_GT(target.at(highlighted, wx, kHeight - 1 - wy)[0], lit_sum + 40);
  EXPECT_GT(target.at(highlighted, wx, kHeight - 1 - wy)[0], 230);

  // Alpha mask: alpha 1 where the glass is, colour and the rest untouched.
  target.bind();
  // Three different colour values and alpha 0 make any stray write visible: 0.25 * 255 = 63.75
  // reads back as 64 and 0.75 * 255 = 191.25 as 191, while only alpha may change.
  glClearColor(0.25f, 0.5f, 0.75f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  r.draw_alpha_masks();
  const std::vector<uint8_t> mask = target.read();
  const uint8_t* g = target.at(mask, gx, kHeight - 1 - gy);
  const uint8_t* w = target.at(mask, wx, kHeight - 1 - wy);
  EXPECT_EQ(g[3], 255);
  EXPECT_EQ(g[0], 64);
  EXPECT_EQ(g[2], 191);
  EXPECT_EQ(w[3], 0) << "the opaque wall is not in the transparent list";
  (void)glass;
}

TEST_F(SceneRendererTest, ThumbnailOfTheSampleOfficeIs108SquareAndShowsTheBuilding) {
  SceneProject project;
  project.architecture = std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/sample_office.xml";
  Scene scene(&project);
  ASSERT_TRUE(scene.read_status().ok());
  // The selection of object 5, like the dimming below, gives the thumbnail some state that it has
  // to set aside and bring back.
  SceneRenderer r(&scene, resources_, 5);
  const ViewMatrices window_view = camera_at({-10, -14, 22}, {12, 8, 2}, float(kWidth) / kHeight);
  r.set_view(window_view);
  r.dim_all();
  TempFolder folder;
  PictureTarget target;
  const std::string path = folder.path() + "scene_1.png";
  ASSERT_TRUE(render_project_thumbnail(r, target, window_view.view, 0.9f, path));
  // The renderer's own state is back.
  EXPECT_TRUE(r.dimmed());
  ASSERT_NE(r.selected(), nullptr);
  EXPECT_EQ(r.selected()->index, 5u);
  // This element depends on the aspect ratio through the projection. The window is 4:3 and the
  // thumbnail square, so a view left over from the thumbnail would show here.
  EXPECT_EQ(r.view().view_projection.m[0], window_view.view_projection.m[0]);

  int width = 0, height = 0;
  GLenum internal_format = 0, pixel_format = 0;
  unsigned char* pixels = nullptr;
  ASSERT_TRUE(read_png(path, width, height, internal_format, pixel_format, pixels));
  EXPECT_EQ(width, kThumbnailSize);
  EXPECT_EQ(height, kThumbnailSize);
  int grey = 0, drawn = 0, bright = 0;
  for (int i = 0; i < width * height; ++i) {
    const unsigned char* p = pixels + 4 * i;
    // Background is recognised by alpha 0 together with a red value from 127 to 129; any other
    // pixel counts as part of the building.
    if (p[3] == 0 && std::abs(p[0] - 128) <= 1) {
      ++grey;  // the clear colour around the building
    } else {
      ++drawn;
      bright += p[0] > 90;
    }
  }
  // The pixels from read_png belong to the caller and are released with free, not delete.
  std::free(pixels);
  EXPECT_GT(grey, 200) << "background cleared to grey with alpha 0";
  EXPECT_GT(drawn, width * height / 4) << "the building fills a good part";
  EXPECT_GT(bright, 200) << "lit, not black";
}

TEST_F(SceneRendererTest, SkyBoxCoversTheFrameAndFadesOut) {
  Skybox sky;
  CaptureStdout();
  sky.make(programs_, resources(), animations_);
  GetCapturedStdout();
  ASSERT_NE(sky.cube_map(), 0u);
  Target target(kWidth, kHeight, true);
  const ViewMatrices v = camera_at({0, -5, 1}, {0, 0, 1}, float(kWidth) / kHeight);
  target.clear(0, 0, 0, 1);
  glClear(GL_DEPTH_BUFFER_BIT);
  sky.draw(v, 16.0);
  std::vector<uint8_t> pixels = target.read();
  int black = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    black += pixels[i] + pixels[i + 1] + pixels[i + 2] == 0;
  EXPECT_EQ(black, 0) << "the sky fills every pixel";

  // Drawn after the opaque objects, the sky fills only what they leave uncovered.
  {
    Scene scene;
    add_wall(scene, {-0.5, 0, 0.5}, {1, 0.2, 1});
    SceneRenderer r(&scene, resources_);
    r.set_view(v);
    draw(r, target);
    const std::vector<uint8_t> wall_only = target.read();
    target.bind();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The sky is passed in as a callback, so draw_scene picks the moment to draw it. The depth the
    // wall has left by then keeps the sky off it.
    r.draw_scene(target.framebuffer(), [&sky, &v] { sky.draw(v, 16.0); });
    const std::vector<uint8_t> with_sky = target.read();
    int x = 0, y = 0;
    to_window(v, {0, -0.1f, 1}, x, y);
    const uint8_t* wall = target.at(wall_only, x, kHeight - 1 - y);
    const uint8_t* same = target.at(with_sky, x, kHeight - 1 - y);
    EXPECT_GT(wall[0] + wall[1] + wall[2], 60) << "the wall is lit";
    // The colours must match exactly, since the sky may not touch a pixel that the wall covers.
    // Alpha is left out of the comparison.
    EXPECT_EQ(std::vector<uint8_t>(wall, wall + 3), std::vector<uint8_t>(same, same + 3))
        << "the wall covers the sky";
    const uint8_t* corner = target.at(with_sky, 2, 2);
    EXPECT_GT(corner[0] + corner[1] + corner[2], 0) << "the sky around the wall";
  }

  sky.show(false, 40.0);
  EXPECT_EQ(animations_.count(), 1);
  // Eleven frames of 40 ms make 440 ms, enough to end the fade and to give its animation count
  // back.
  for (int frame = 0; frame < 11; ++frame) sky.draw(v, 40.0);
  EXPECT_EQ(sky.alpha(), 0.0f);
  EXPECT_FALSE(sky.fading());
  EXPECT_EQ(animations_.count(), 0);
  target.clear(0, 0, 0, 1);
  // With alpha at 0 a draw must leave the black frame as it is.
  sky.draw(v, 40.0);
  pixels = target.read();
  // ASSERT ends the test at the first lit pixel instead of printing a line for each of them.
  for (size_t i = 0; i < pixels.size(); i += 4)
    ASSERT_EQ(pixels[i] + pixels[i + 1] + pixels[i + 2], 0);

  // A fade begun after slow frames (two frames of 200 ms) that then come fast (20 ms) still
  // ends fully shown.
  sky.show(true, 200.0);
  // The number of steps is settled when the fade starts, here two. Measured by time, two draws of
  // 20 ms would cover only a tenth of 400 ms, so the second draw has to end the fade at exactly 1.
  sky.draw(v, 20.0);
  EXPECT_GT(sky.alpha(), 0.0f);
  EXPECT_LT(sky.alpha(), 1.0f);
  sky.draw(v, 20.0);
  EXPECT_EQ(sky.alpha(), 1.0f);
  EXPECT_FALSE(sky.fading());
  EXPECT_EQ(animations_.count(), 0);
  sky.destroy();
}

// The window dims the scene by drawing it darker rather than by a black quad over it: every
// object kind (wall, textured slab, antennas), the outlines and the sky must come out as the
// quad would have left them.
TEST_F(SceneRendererTest, VeilDarkensThePassAsABlackQuadOverItWould) {
  SceneProject project;
  project.settings.tx_position = {-0.8, -1.2, 1.2};
  project.settings.rx_position = {0.8, -1.2, 1.2};
  Scene scene(&project);
  add_wall(scene, {-2, 0, 0}, {4, 0.2, 2.5});
  const uint32_t slab = add_wall(scene, {-2, -2, 0}, {4, 2, 0.2});
  // Set before the renderer is made, because the kind of renderer is chosen from it: this slab
  // gets a TexWallGL, as the check below confirms.
  scene.wall_at(slab)->separating_floors = 1;
  SceneRenderer r(&scene, resources_);
  ASSERT_NE(dynamic_cast<TexWallGL*>(r.renderer_at(slab)), nullptr);
  Skybox sky;
  CaptureStdout();
  sky.make(programs_, resources(), animations_);
  GetCapturedStdout();
  const ViewMatrices v = camera_at({-1, -6, 3}, {0, 0, 1}, float(kWidth) / kHeight);
  r.set_view(v);
  Target target(kWidth, kHeight, true);
  for (float veil : {0.1f, 0.2f}) {
    SCOPED_TRACE(veil);
    // The callback takes no arguments, so the sky has to be given the darkening separately from
    // the scene; otherwise the two would differ in brightness.
    auto pass = [&](float darkening) {
      target.clear(0, 0, 0, 1);
      glClear(GL_DEPTH_BUFFER_BIT);
      r.draw_scene(
          target.framebuffer(), [&] { sky.draw(v, 16.0, darkening); }, darkening);
    };
    // The reference is the undarkened pass with a real black quad blended over it; the second pass
    // further down has to give the same picture without the quad.
    pass(0.0f);
    glUseProgram(programs_.flat);
    const FlatLocations l = flat_locations(programs_.flat);
    const Matrix4f identity;
    glUniformMatrix4fv(l.mvp_matrix, 1, GL_FALSE, identity.data());
    glUniform4f(l.color, 0, 0, 0, veil);
    // The quad has to reach every pixel, so the depth left by the scene must not hold any of it
    // back.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    // Black at alpha veil leaves each colour at (1 - veil) of its value, so 200 becomes 160 at
    // 0.2. The separate alpha factors keep the target's own alpha.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    draw_screen_quad(arrays_);
    glDisable(GL_BLEND);
    const std::vector<uint8_t> quad = target.read();
    pass(veil);
    const std::vector<uint8_t> dimmed = target.read();
    int worst = 0;
    int lit = 0;
    for (size_t i = 0; i < quad.size(); ++i) {
      // Alpha is skipped, as only the three colour channels are compared.
      if (i % 4 == 3) continue;
      worst = std::max(worst, std::abs(int(quad[i]) - int(dimmed[i])));
      lit += quad[i] > 40;
    }
    // The reference is rounded to 8 bits twice, once by the pass and once by the blend, but the
    // darkened pass only once, so small differences are expected.
    EXPECT_LE(worst, 2) << "the same picture up to rounding";
    // lit counts channel values, not pixels. The bound is 19200 of the 57600 colour values, so
    // more than a third must be brighter than 40.
    EXPECT_GT(lit, kWidth * kHeight) << "a picture, not a black frame";
  }
  // The antennas are drawn darker too.
  int x = 0, y = 0;
  to_window(v, {-0.8f, -1.2f, 1.2f}, x, y);
  target.clear(0, 0, 0, 1);
  glClear(GL_DEPTH_BUFFER_BIT);
  r.draw_scene(target.framebuffer());
  const std::vector<uint8_t> bright = target.read();
  target.clear(0, 0, 0, 1);
  glClear(GL_DEPTH_BUFFER_BIT);
  // An empty callback leaves the sky out, so this frame and the one before it differ only in the
  // darkening.
  r.draw_scene(target.framebuffer(), {}, 0.5f);
  const std::vector<uint8_t> dark = target.read();
  const uint8_t* b = target.at(bright, x, kHeight - 1 - y);
  const uint8_t* d = target.at(dark, x, kHeight - 1 - y);
  EXPECT_GT(b[0] + b[1] + b[2], 30);
  EXPECT_NEAR(d[0] + d[1] + d[2], (b[0] + b[1] + b[2]) / 2.0, 4.0);
  // The darkening belongs to one draw_scene call and must be back at 0 when it returns.
  EXPECT_EQ(r.veil(), 0.0f) << "later passes (transparent, highlight) are not dimmed";
  sky.destroy();
}

// The outline pass covers only the part of the frame the objects can reach; the pixels just
// outside a silhouette are part of its line and must still be darkened, also when part of the
// scene lies behind the eye.
TEST_F(SceneRendererTest, OutlinesReachOnePixelBeyondEverySilhouette) {
  Scene scene;
  add_wall(scene, {-1, 0, 0.5}, {2, 0.2, 1});
  // It runs from y = -30 to 30, past the eye at y = -5 in the second case, so part of it cannot be
  // projected to the screen in the ordinary way.
  const uint32_t long_wall = add_wall(scene, {-0.3, -30, 0.2}, {0.2, 60, 0.4});
  SceneRenderer r(&scene, resources_);
  struct Case {
    const char* what;
    bool long_wall;  // shown: it runs past the eye
    Vector3f eye;
  } cases[] = {
      {"everything in front", false, {-1, -8, 1.5f}},
      {"a wall behind the eye", true, {0.4f, -5, 1.2f}},
  };
  Target target(kWidth, kHeight, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene.object_at(long_wall)->visible = c.long_wall;
    r.rebuild_lists();
    r.set_view(camera_at(c.eye, {0, 0, 1}, float(kWidth) / kHeight));
    target.clear(0.5f, 0.5f, 0.5f, 1);
    glClear(GL_DEPTH_BUFFER_BIT);
    // Only the opaque objects are drawn at first. Depth and colour are both read before the
    // outlines are added, so depth tells which pixels the objects cover and colour gives the
    // picture to compare with.
    r.draw_opaque(target.framebuffer());
    std::vector<float> depth(static_cast<size_t>(kWidth) * kHeight);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer());
    glReadPixels(0, 0, kWidth, kHeight, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    const std::vector<uint8_t> without = target.read();
    r.draw_outlines(target.framebuffer());
    const std::vector<uint8_t> with = target.read();
    // A depth below the clear value of 1 means that an object was drawn there. Both glReadPixels
    // and Target count rows from the bottom, so the same x and y fit all three buffers.
    auto covered = [&](int x, int y) { return depth[size_t(y) * kWidth + size_t(x)] < 1.0f; };
    int ring = 0;
    int missing = 0;
    // The outermost pixels are left out so that all four neighbours of a pixel exist.
    for (int y = 1; y + 1 < kHeight; ++y) {
      for (int x = 1; x + 1 < kWidth; ++x) {
        if (covered(x, y)) continue;
        // What remains is an uncovered pixel with at least one covered neighbour beside, above or
        // below it, which is the ring just outside a silhouette.
        if (!covered(x - 1, y) && !covered(x + 1, y) && !covered(x, y - 1) && !covered(x, y + 1))
          continue;
        ++ring;
        const uint8_t* a = target.at(with, x, y);
        const uint8_t* b = target.at(without, x, y);
        // The opposite of the test in outline_pixels: a ring pixel is missing its line when its
        // colour sum has not fallen by more than 6.
        missing += a[0] + a[1] + a[2] + 6 >= b[0] + b[1] + b[2];
      }
    }
    // Without a minimum ring, a view that shows no object at all would pass with nothing missing.
    EXPECT_GT(ring, 50);
    EXPECT_EQ(missing, 0) << "of " << ring << " pixels around the silhouettes";
  }
}

// The sample office's scene and a renderer of it that draws every wall on its own, as the
// renderer does without the batch programs.
class BatchTest : public SceneRendererTest {
 protected:
  void SetUp() override {
    SceneRendererTest::SetUp();
    project_.architecture =
        std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/sample_office.xml";
    scene_ = std::make_unique<Scene>(&project_);
    ASSERT_TRUE(scene_->read_status().ok());
    single_ = programs_;
    single_.batch_lit = single_.batch_normals = 0;
    one_by_one_ = resources_;
    one_by_one_.programs = &single_;
  }
  // The display pass of both renderers under `view`: the count of bytes that differ.
  size_t differing_bytes(SceneRenderer& batched, SceneRenderer& single, const ViewMatrices& view) {
    Target a(kWidth, kHeight, true), b(kWidth, kHeight, true);
    batched.set_view(view);
    single.set_view(view);
    draw(batched, a, 0.3f);
    draw(single, b, 0.3f);
    const std::vector<uint8_t> pa = a.read(), pb = b.read();
    size_t differ = pa.size() == pb.size() ? 0 : pa.size();
    for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) differ += pa[i] != pb[i];
    return differ;
  }
  static ViewMatrices outside() {
    return camera_at({-10, -14, 22}, {12, 8, 2}, float(kWidth) / kHeight);
  }
  // Inside the building at eye height: most walls are behind the eye or beside the view.
  static ViewMatrices inside() {
    return camera_at({4, 4, 1.6f}, {20, 11, 1.2f}, float(kWidth) / kHeight);
  }

  SceneProject project_;
  std::unique_ptr<Scene> scene_;
  ProgramTable single_;
  SceneResources one_by_one_;
};

// The batch of walls draws the lit pass and the outline image exactly as the walls drawn one by
// one, in every state that changes what a wall looks like, where it is or whether it is shown.
TEST_F(BatchTest, BatchedWallsDrawExactlyAsOneByOne) {
  Scene& scene = *scene_;
  SceneRenderer batched(&scene, resources_, 5);
  SceneRenderer single(&scene, one_by_one_, 5);
  ASSERT_GT(batched.batched_walls(), 90u) << "the sample's walls are batched";
  EXPECT_EQ(single.batched_walls(), 0u);
  for (SceneRenderer* r : {&batched, &single}) r->undim_all();
  EXPECT_EQ(differing_bytes(batched, single, outside()), 0u) << "over the building";
  EXPECT_EQ(differing_bytes(batched, single, inside()), 0u) << "inside, walls left out";

  // Dimmed, one material fading in: the walls are drawn in runs of two fades.
  uint32_t wall = kNoIndex;
  for (uint32_t i = 0; i < scene.size() && wall == kNoIndex; ++i) {
    const Wall* w = scene.wall_at(i);
    if (w != nullptr && w->separating_floors == 0 && !w->transparent && w->visible) wall = i;
  }
  ASSERT_NE(wall, kNoIndex);
  for (SceneRenderer* r : {&batched, &single}) {
    r->dim_all();
    r->set_frame_time(120.0);
    r->set_highlight_material(scene.wall_at(wall)->material);
  }
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(differing_bytes(batched, single, outside()), 0u) << "fade frame " << frame;
  }
  for (SceneRenderer* r : {&batched, &single}) r->undim_all();

  // A wall made longer and moved: its renderer builds its buffers again.
  Wall& w = *scene.wall_at(wall);
  w.dimension.x += 1.5;
  w.translation.z += 0.4;
  w.update_transform();
  w.tessellate();
  w.update_bounds();
  scene.update_bounds();
  for (SceneRenderer* r : {&batched, &single}) {
    r->select(wall, false);
    r->rebuild_selected();
  }
  EXPECT_EQ(differing_bytes(batched, single, outside()), 0u) << "an edited wall";

  // The first floor hidden, as the floor button does.
  project_.floor_state[0] = 1;
  scene.update_visibility_all();
  for (SceneRenderer* r : {&batched, &single}) r->rebuild_renderers();
  EXPECT_EQ(differing_bytes(batched, single, outside()), 0u) << "floor 1 hidden";
  project_.floor_state[0] = 0;
  scene.update_visibility_all();

  // Objects replaced behind the renderers' backs, as undo does.
  scene.delete_object(wall);
  for (SceneRenderer* r : {&batched, &single}) r->rebuild_renderers();
  EXPECT_EQ(differing_bytes(batched, single, outside()), 0u) << "a wall deleted";
  EXPECT_EQ(differing_bytes(batched, single, inside()), 0u) << "a wall deleted, inside";
}

// A pick draws only what can reach its pixel; it finds what the whole identifier frame shows
// there, over walls, glass, the floor plan's place and the empty sky alike.
TEST_F(BatchTest, PickFindsWhatTheWholeIdentifierFrameShows) {
  SceneRenderer r(scene_.get(), resources_);
  for (const ViewMatrices& v : {outside(), inside()}) {
    r.set_view(v);
    Target whole(kWidth, kHeight, true);
    glDisable(GL_MULTISAMPLE);
    glDisable(GL_BLEND);
    glClearColor(1, 1, 1, 0);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    r.draw_pick_ids();
    const std::vector<uint8_t> frame = whole.read();
    int objects = 0;
    for (int y = 1; y < kHeight; y += 6) {
      for (int x = 2; x < kWidth; x += 7) {
        const uint32_t want = pick_id_of(whole.at(frame, x, kHeight - 1 - y));
        objects += want != kNoIndex;
        ASSERT_EQ(pick(r, x, y), want) << "at " << x << "," << y;
      }
    }
    EXPECT_GT(objects, 50) << "the picks hit objects";
  }
}

TEST(PickId, ChannelsMakeTheIdentifier) {
  struct Case {
    uint8_t rgba[4];
    uint32_t id;
  };
  for (const Case& c :
       {Case{{255, 255, 255, 0}, kNoIndex}, Case{{3, 0, 0, 255}, 3u},
        Case{{254, 255, 255, 255}, kPickSignalPlane}, Case{{4, 0, 128, 255}, 0x800004u}}) {
    EXPECT_EQ(pick_id_of(c.rgba), c.id);
  }
  EXPECT_EQ(floorplan_image_path("/data/scene_3.xml"), "/data/scene_3f.png");
}

}  // namespace
