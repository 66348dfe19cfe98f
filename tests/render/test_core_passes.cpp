// The core programs of the image method, drawn into the ray-tracer targets.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gpu/targets.h"
#include "render/gl_test_context.h"
#include "render/matrix.h"
#include "render/program.h"
#include "render/shapes.h"

namespace {

using namespace korvane::render;
namespace gpu = korvane::gpu;
using korvane::render::test::GLTest;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Side of the square targets. Over clip coordinates -1 to 1 the middle falls between pixels 31 and
// 32, so pixels 16 and 48 lie well inside the two halves.
constexpr int kSize = 64;

// Gives each test its own programs, vertex arrays and ray-tracer targets. Tests draw into
// targets_.custom, copy colour or depth into the textures where a later pass samples them, and
// read the result back as bytes.
class CorePassTest : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    gpu::load_core_programs(shader_folder(), programs_);
    make_shared_arrays(arrays_);
    ASSERT_TRUE(gpu::make_raytrace_targets(kSize, kSize, targets_));
  }
  // The GL objects go before the base class's TearDown. The tests' switches are turned off here as
  // well, because GL state belongs to the context and would otherwise carry over to whatever draws
  // in it next.
  void TearDown() override {
    gpu::delete_raytrace_targets(targets_);
    delete_shared_arrays(arrays_);
    delete_programs(programs_);
    glDisable(GL_CLIP_DISTANCE0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    GLTest::TearDown();
  }

  // Identifier colour of surface s.
  static std::array<float, 3> id_color(int s) {
    // Base-256 digits of s, the lowest in red: 300 gives 300 % 256 = 44, then 300 / 256 = 1, then
    // 0. Dividing by 255 lets an 8-bit target store exactly the bytes 44, 1, 0.
    return {static_cast<float>(s % 256) / 255.0f, static_cast<float>((s / 256) % 256) / 255.0f,
            static_cast<float>((s / 65536) % 256) / 255.0f};
  }

  // Uploads rectangles (x0, y0, x1, y1, z, surface) as triangles of 6 floats per vertex.
  struct Rect {
    float x0, y0, x1, y1, z;
    int surface;
  };
  // Draws with whatever program, uniforms and framebuffer the caller has set up, so those must be
  // bound first. The vertex array and buffer live only for this call.
  void draw_surfaces(const std::vector<Rect>& rects) {
    std::vector<float> v;
    for (const Rect& r : rects) {
      const auto c = id_color(r.surface);
      // Two triangles share the diagonal from (x0, y0) to (x1, y1), both with the same winding.
      const float corners[6][2] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1},
                                   {r.x1, r.y1}, {r.x0, r.y1}, {r.x0, r.y0}};
      for (const auto& p : corners) v.insert(v.end(), {p[0], p[1], r.z, c[0], c[1], c[2]});
    }
    GLuint vao = 0;
    GLuint vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(),
                 GL_STATIC_DRAW);
    glVertexAttribPointer(gpu::kAttributeVertex, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    glEnableVertexAttribArray(gpu::kAttributeVertex);
    // Position and colour are interleaved: each vertex takes 24 bytes, and its colour starts at
    // byte 12, after three floats of position.
    glVertexAttribPointer(gpu::kAttributeColor, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                          reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(gpu::kAttributeColor);
    // One rectangle adds 36 floats, which makes 36 / 6 = 6 vertices.
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(v.size() / 6));
    glBindVertexArray(0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
  }

  // Binds only the read framebuffer, so the draw binding stays as it was. Rows come back bottom
  // first, as GL delivers them.
  std::vector<uint8_t> read_custom() {
    std::vector<uint8_t> pixels(kSize * kSize * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, targets_.custom.framebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }
  static std::array<uint8_t, 4> pixel(const std::vector<uint8_t>& p, int x, int y) {
    // Pixel (48, 16) starts at byte (16 * 64 + 48) * 4 = 4288.
    const uint8_t* q = p.data() + (y * kSize + x) * 4;
    return {q[0], q[1], q[2], q[3]};
  }

  // An 8-bit single-channel target of width x height.
  struct ByteTarget {
    GLuint texture = 0;
    GLuint framebuffer = 0;
    // Leaves its framebuffer bound, the viewport set to its size and the pixels at zero, so the
    // next draw goes straight into it. Make it after any work on another framebuffer is finished.
    ByteTarget(int width, int height) {
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
      // The default minifying filter expects mipmaps, and this texture has only level 0.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glBindTexture(GL_TEXTURE_2D, 0);
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
      EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
                static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
      glViewport(0, 0, width, height);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    ~ByteTarget() {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &framebuffer);
      glDeleteTextures(1, &texture);
    }
    std::vector<uint8_t> read(int width, int height) const {
      std::vector<uint8_t> bytes(static_cast<size_t>(width * height));
      glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
      // Default packing pads rows to multiples of 4 bytes; with 1, width * height bytes are enough
      // for any width.
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
      return bytes;
    }
  };

  gpu::CoreProgramSet programs_;
  SharedArrays arrays_;
  gpu::RaytraceTargets targets_;
};

TEST_F(CorePassTest, TargetsAreCompleteWithTheirFormats) {
  EXPECT_EQ(targets_.width, kSize);
  EXPECT_EQ(targets_.height, kSize);
  for (GLuint fbo : {targets_.custom.framebuffer(), targets_.comp.framebuffer()}) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  GLint format = 0;
  glBindTexture(GL_TEXTURE_2D, targets_.depth_texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  EXPECT_EQ(format, GL_DEPTH_COMPONENT32);
  GLint width = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, kSize);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The stencil bits sit in the renderbuffer attached to the custom framebuffer, not in the depth
  // texture checked above.
  glBindRenderbuffer(GL_RENDERBUFFER, targets_.custom.depth());
  GLint stencil = 0;
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_STENCIL_SIZE, &stencil);
  EXPECT_EQ(stencil, 8);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  for (const auto& row : targets_.counters) {
    for (int c : row) EXPECT_EQ(c, 0);
  }
}

// A 0 x 0 request must return false, print its message to standard output and leave both
// framebuffers unmade, so a caller can carry on without the targets.
TEST_F(CorePassTest, IncompleteTargetIsReportedNotFatal) {
  gpu::RaytraceTargets empty;
  CaptureStdout();
  EXPECT_FALSE(gpu::make_raytrace_targets(0, 0, empty));
  const std::string text = GetCapturedStdout();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("failed to make complete custom framebuffer object ", 0), 0u) << text;
  EXPECT_FALSE(empty.custom.made());
  EXPECT_FALSE(empty.comp.made());
}

TEST_F(CorePassTest, FlatColorClipWritesIdsAndDropsTheDiscardedSurfaceAndTheClippedSide) {
  const Matrix4f identity;
  // Surface 0 covers the left half, 1 the lower right quarter and 300 the upper right. They do not
  // overlap, so drawing order and depth play no part. Number 300 needs the second colour byte.
  const std::vector<Rect> scene = {{-1, -1, 0, 1, 0, 0}, {0, -1, 1, 0, 0, 1}, {0, 0, 1, 1, 0, 300}};
  const GLint mvp = glGetUniformLocation(programs_.flat_color_clip, "mvp_matrix");
  const GLint mv = glGetUniformLocation(programs_.flat_color_clip, "mv_matrix");
  const GLint plane = glGetUniformLocation(programs_.flat_color_clip, "clip_plane");
  const GLint discarded = glGetUniformLocation(programs_.flat_color_clip, "discarded_color");

  struct Case {
    std::array<float, 4> plane;
    std::array<float, 4> discarded;
    std::array<uint8_t, 4> left, bottom_right, top_right;
  };
  // Drawn surfaces have alpha 255 and the background 0, so an untouched pixel cannot be taken for
  // a surface.
  const std::array<uint8_t, 4> clear = {255, 255, 255, 0};
  const auto c300 = id_color(300);
  // A point is kept where its dot product with the plane is not negative. Plane (0, 0, 0, 1) gives
  // 1 for every point and clips nothing; (1, 0, 0, 0) gives x, which is negative over the left
  // half. White as the discarded colour matches none of the three surfaces.
  const Case cases[] = {
      // Base view: nothing discarded, nothing clipped.
      {{0, 0, 0, 1}, {1, 1, 1, 0}, {0, 0, 0, 255}, {1, 0, 0, 255}, {44, 1, 0, 255}},
      // Looking through surface 300: it is not drawn.
      {{0, 0, 0, 1}, {c300[0], c300[1], c300[2], 1}, {0, 0, 0, 255}, {1, 0, 0, 255}, clear},
      // Clip plane x >= 0 in eye space.
      {{1, 0, 0, 0}, {1, 1, 1, 0}, clear, {1, 0, 0, 255}, {44, 1, 0, 255}},
  };
  for (const Case& c : cases) {
    glBindFramebuffer(GL_FRAMEBUFFER, targets_.custom.framebuffer());
    glViewport(0, 0, kSize, kSize);
    glClearColor(1, 1, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // GL ignores the clip distance a shader writes unless this is enabled.
    glEnable(GL_CLIP_DISTANCE0);
    glUseProgram(programs_.flat_color_clip);
    glUniformMatrix4fv(mvp, 1, GL_FALSE, identity.data());
    glUniformMatrix4fv(mv, 1, GL_FALSE, identity.data());
    glUniform4fv(plane, 1, c.plane.data());
    glUniform4fv(discarded, 1, c.discarded.data());
    draw_surfaces(scene);
    glUseProgram(0);
    glDisable(GL_CLIP_DISTANCE0);
    const auto p = read_custom();
    EXPECT_EQ(pixel(p, 16, 32), c.left);
    EXPECT_EQ(pixel(p, 48, 16), c.bottom_right);
    EXPECT_EQ(pixel(p, 48, 48), c.top_right);
  }
}

TEST_F(CorePassTest, HistogramCountsPixelsPerSurfaceAndSaturates) {
  // Paint exact rectangles of identifier colours.
  glBindFramebuffer(GL_FRAMEBUFFER, targets_.custom.framebuffer());
  glViewport(0, 0, kSize, kSize);
  glClearColor(1, 1, 1, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  // glClear obeys the scissor box, so these clears set exact pixel counts with no rasterisation
  // rules involved: 4 * 5 = 20, 3 * 3 = 9, 20 * 20 = 400 and 2 * 2 = 4.
  glEnable(GL_SCISSOR_TEST);
  const struct {
    int x, y, w, h, surface;
  } rects[] = {{0, 0, 4, 5, 0}, {10, 10, 3, 3, 1}, {20, 20, 20, 20, 2}, {50, 50, 2, 2, 5}};
  for (const auto& r : rects) {
    const auto c = id_color(r.surface);
    glScissor(r.x, r.y, r.w, r.h);
    glClearColor(c[0], c[1], c[2], 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  glBindTexture(GL_TEXTURE_2D, targets_.color_texture);
  // Copies from the custom framebuffer, which is still bound for reading. The histogram pass
  // samples this texture, so it would miss the rectangles without the copy.
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, kSize, kSize);

  std::vector<float> points;
  for (int j = 0; j < kSize; ++j) {
    for (int i = 0; i < kSize; ++i) {
      // One point for each pixel, at the pixel's centre in texture coordinates: column 0 gives 0.5
      // / 64 = 0.0078. Centres keep the lookup away from the border between two pixels.
      points.push_back((static_cast<float>(i) + 0.5f) / kSize);
      points.push_back((static_cast<float>(j) + 0.5f) / kSize);
    }
  }
  GLuint vao = 0;
  GLuint vbo = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(points.size() * sizeof(float)),
               points.data(), GL_STATIC_DRAW);
  glVertexAttribPointer(gpu::kAttributeVertex, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeVertex);

  constexpr int kBins = 4;
  // One pixel per bin. Making it here moves the framebuffer and viewport from the painted image to
  // the bins.
  ByteTarget bins(kBins, 1);
  glUseProgram(programs_.histogram);
  glUniform1i(glGetUniformLocation(programs_.histogram, "bins"), kBins);
  // Additive blending does the counting: all points of one surface land on the same pixel and each
  // adds one 255th. The 8-bit channel stops at 1.0, so 400 points read back as 255.
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glPointSize(1.0f);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, targets_.color_texture);
  glDrawArrays(GL_POINTS, 0, kSize * kSize);
  glDisable(GL_BLEND);
  glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindVertexArray(0);
  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);

  // 20 pixels, 9 pixels, 400 pixels saturating at 255, and nothing for surface 3; surface 5 is
  // beyond the bins and the clear colour is no surface.
  EXPECT_EQ(bins.read(kBins, 1), (std::vector<uint8_t>{20, 9, 255, 0}));
}

// Shadow mapping in two steps: draw the blocker as seen from the source and keep its depth, then
// draw the receiver grid and compare each point's depth with the stored one.
TEST_F(CorePassTest, VisibilityMarksGridPointsTheSourceSees) {
  // The source looks down the z axis from (0, 0, 5) onto the receiver plane z = 0.
  const Matrix4f projection = ortho(-2, 2, -2, 2, 1, 10);
  const Matrix4f view = look_at({0, 0, 5}, {0, 0, 0}, {0, 1, 0});
  const Matrix4f view_projection = multiply(projection, view);

  // A blocker at z = 1 over the half x < 0 fills the depth buffer there.
  glBindFramebuffer(GL_FRAMEBUFFER, targets_.custom.framebuffer());
  glViewport(0, 0, kSize, kSize);
  glClearColor(1, 1, 1, 0);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glUseProgram(programs_.flat_color_clip);
  glUniformMatrix4fv(glGetUniformLocation(programs_.flat_color_clip, "mvp_matrix"), 1, GL_FALSE,
                     view_projection.data());
  glUniformMatrix4fv(glGetUniformLocation(programs_.flat_color_clip, "mv_matrix"), 1, GL_FALSE,
                     view.data());
  glUniform4f(glGetUniformLocation(programs_.flat_color_clip, "clip_plane"), 0, 0, 0, 1);
  glUniform4f(glGetUniformLocation(programs_.flat_color_clip, "discarded_color"), 1, 1, 1, 0);
  // The blocker is 4 m from the source, at depth (4 - 1) / (10 - 1) = 0.33; the receiver plane is
  // 5 m away, at depth (5 - 1) / 9 = 0.44, hence behind it. It reaches x = -3, past the edge of
  // the view at -2.
  draw_surfaces({{-3, -3, 0, 3, 1, 7}});
  glDisable(GL_DEPTH_TEST);

  // Depth into the comparison texture.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, targets_.custom.framebuffer());
  glBindTexture(GL_TEXTURE_2D, targets_.depth_texture);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, kSize, kSize);
  // With this mode a lookup returns the result of a comparison instead of the stored depth.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  // The test passes where the point is nearer than the stored depth: 0.44 < 1 holds where nothing
  // was drawn, while 0.44 < 0.33 fails behind the blocker.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LESS);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  // A border depth of 0 makes the comparison fail outside the texture, so points beyond the
  // source's view would count as unseen.
  const float border[4] = {0, 0, 0, 0};
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);

  // An 8 x 8 grid over the 2 m square centred on the origin.
  constexpr int kGrid = 8;
  // Shifts the area's corner to (-1, -1), so that with dimension 2 x 2 it ends at (1, 1). Pixel
  // centres are 0.25 apart, at -0.125 and 0.125 around the middle, so none falls on the blocker's
  // edge.
  const Matrix4f rx_transform = translate(Matrix4f(), {-1, -1, 0});
  const GLuint p = programs_.visibility_clip;
  struct Case {
    std::array<float, 4> plane;
    bool lower_half_only;
  };
  // The second plane gives -y in eye space, which cuts off the upper half. The source's up
  // direction is y, so eye and world y agree.
  for (const Case& c : {Case{{0, 0, 0, 1}, false}, Case{{0, -1, 0, 0}, true}}) {
    // A fresh grid for each case starts from zero, so points seen in the first case cannot leak
    // into the second.
    ByteTarget grid(kGrid, kGrid);
    glUseProgram(p);
    glUniform2f(glGetUniformLocation(p, "rx_area_dimension"), 2, 2);
    glUniformMatrix4fv(glGetUniformLocation(p, "rx_area_transform"), 1, GL_FALSE,
                       rx_transform.data());
    glUniformMatrix4fv(glGetUniformLocation(p, "scene_mvp_matrix"), 1, GL_FALSE,
                       view_projection.data());
    glUniformMatrix4fv(glGetUniformLocation(p, "scene_mv_matrix"), 1, GL_FALSE, view.data());
    glUniform4fv(glGetUniformLocation(p, "scene_clip_plane"), 1, c.plane.data());
    glEnable(GL_CLIP_DISTANCE0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, targets_.depth_texture);
    draw_screen_quad(arrays_);
    glDisable(GL_CLIP_DISTANCE0);
    glUseProgram(0);
    const auto seen = grid.read(kGrid, kGrid);
    for (int i = 0; i < kGrid; ++i) {       // row (y)
      for (int j = 0; j < kGrid; ++j) {     // column (x)
        const bool right = j >= kGrid / 2;  // x > 0: not behind the blocker
        const bool lower = i < kGrid / 2;   // y < 0
        const bool expected = right && (!c.lower_half_only || lower);
        EXPECT_EQ(seen[static_cast<size_t>(i * kGrid + j)] != 0, expected)
            << "point " << j << "," << i << " plane " << c.plane[1];
      }
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace
