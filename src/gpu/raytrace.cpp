/*
 * Sums the field at the points of a receiver grid by the image method, with OpenGL deciding which
 * points each image of the transmitter sees. run() draws six base views of the scene in ID
 * colours, and descend() counts the pixels of each surface and goes through those seen, as a
 * mirrored or a shifted view. For each such view trace_view() marks the surface in the stencil,
 * draws the scene behind it, asks a grid-shaped target which points are visible and adds their
 * fields, then calls descend() for the next level. The recursion is depth first over one
 * framebuffer and one stack of interaction records, so each view has to be finished before its
 * neighbour starts. All of it, destruction included, needs the OpenGL context that made the
 * objects to be current.
 */
#include "gpu/raytrace.h"
#include "gpu/raytrace_share.h"

#include "engine/interaction_records.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>

#include "engine/fresnel.h"
#include "engine/raytrace_ids.h"

namespace korvane::gpu {

namespace {

// Seconds from an arbitrary zero, so only differences between two calls mean anything. The steady
// clock does not jump when the system time is set, which would spoil the pass timings.
double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Matrices are worked out in double precision and narrowed only here, on their way to a uniform.
// The element order is kept and the callers pass GL_FALSE for the transpose, so Matrix4d has to
// hold its elements column by column.
std::array<float, 16> to_float(const Matrix4d& m) {
  std::array<float, 16> f{};
  for (size_t i = 0; i < 16; ++i) f[i] = static_cast<float>(m.m[i]);
  return f;
}

const char* gl_error_text(GLenum e) {
  switch (e) {
    case GL_INVALID_ENUM:
      return "invalid enumerant";
    case GL_INVALID_VALUE:
      return "invalid value";
    case GL_INVALID_OPERATION:
      return "invalid operation";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "invalid framebuffer operation";
    case GL_OUT_OF_MEMORY:
      return "out of memory";
    default:
      return "unknown error";
  }
}

// A sampler that takes the nearest texel and the border colour outside the texture.
GLuint nearest_border_sampler() {
  // While a sampler object is bound to a unit its settings replace those of the texture there, so
  // the ID and depth textures keep their own filters. The border colour is left for the caller to
  // set, and the caller owns the sampler.
  GLuint s = 0;
  glGenSamplers(1, &s);
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  return s;
}

// Points closer to the transmitter than this are outside every base view's
// near plane (0.05 m, up to 0.087 m in the corners): they see it directly.
constexpr double kNearTransmitter = 0.09;

}  // namespace

// Includes level 0, where run() counts the base views, so a complete run without any interaction
// gives 6.
int64_t RaytraceStats::views() const {
  int64_t n = 0;
  for (int64_t v : views_per_level) n += v;
  return n;
}

// A failed check leaves its reason in error_ and returns before any GL object is made. The object
// then still exists and can be destroyed as usual, and run() refuses to trace. A current context
// is needed here already, because the last step makes the GL objects.
Raytrace::Raytrace(TraceInputs inputs, FieldSums out, const RaytracePrograms& programs,
                   std::atomic<uint8_t>* progress, const std::atomic<bool>* abort)
    : inputs_(std::move(inputs)),
      out_(out),
      programs_(programs),
      progress_(progress),
      abort_(abort) {
  const CalcSettings& s = *inputs_.settings;
  resolution_ = s.resolution;
  numx_ = s.numx;
  numy_ = s.numy;
  num_ = s.num;
  bins_ = inputs_.surfaces.bins();
  // The box takes in both the scene and the receiver area, so the base views are also laid out for
  // grid points that lie outside the walls.
  view_min_ = min(inputs_.scene_min, s.rx_area_min);
  view_max_ = max(inputs_.scene_max, s.rx_area_max);
  // Two positions of the transmitter are in use: the base views are drawn from this eye, while
  // distances, path bounds and interaction records start from inputs_.antennas.tx. Keep them apart
  // when changing either.
  eye_ = snap_transmitter_for_images(s);
  path_.antennas = inputs_.antennas;
  path_.tables = inputs_.tables;
  path_.layered = s.wall_model == kWallsLayered;
  // The distance-to-amplitude limit of the power limit, as the settings derive it.
  CalcSettings limit;
  limit.wavelength = s.wavelength;
  limit.power_limit = s.power_limit;
  limit.update_power_limit_amplitudes();
  path_.max_d_to_a = limit.max_d_to_a;
  // add_seen() writes to element i * numx_ + j of the field arrays, so the number of points must
  // be exactly the product of the two sides.
  if (num_ < 1 || numx_ < 1 || numy_ < 1 || num_ != numx_ * numy_) {
    error_ = "empty receiver grid";
    return;
  }
  if (resolution_ < 1) {
    error_ = "bad renderbuffer resolution";
    return;
  }
  if (!out_.real || !out_.imaginary || !out_.rays) {
    error_ = "no field arrays";
    return;
  }
  // Sized once for the whole grid, one byte per point, so that the read-back of any smaller box
  // fits without another allocation.
  visibility_data_.assign(static_cast<size_t>(num_), 0);
  create_gpu_objects();
}

Raytrace::~Raytrace() {
  destroy_gpu_objects();
}

// Asking for the GPU is only a wish: without a histogram target the pixels are counted here
// whatever the mode. The automatic mode also counts here when the renderer's name is that of a
// software rasteriser.
bool Raytrace::histogram_on_cpu() const {
  switch (histogram_mode_) {
    case HistogramMode::kGpu:
      return hist_fbo_ == 0;
    case HistogramMode::kCpu:
      return true;
    case HistogramMode::kAutomatic:
      break;
  }
  return software_renderer_ || hist_fbo_ == 0;
}

// Most failures do not stop the work: the first reason is kept in error_ and the rest of the
// objects are still made, for destroy_gpu_objects() to delete later. Features that have a
// fallback, such as the histogram target, the stencil look-up and the surface rectangles, are
// switched off without counting as an error.
bool Raytrace::create_gpu_objects() {
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (renderer) {
    const std::string r(renderer);
    for (const char* name : {"llvmpipe", "softpipe", "Software", "SWR", "lavapipe"})
      if (r.find(name) != std::string::npos) software_renderer_ = true;
  }
  // GLEW leaves the function pointer null when the driver lacks the call, so both the pointer and
  // the version or extension are asked. The flag decides how trace_view() marks a surface: from a
  // saved copy of the depth, or by drawing the scene above again.
  copy_image_ = glCopyImageSubData != nullptr && (GLEW_VERSION_4_3 || GLEW_ARB_copy_image);
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // The number of bins is not tested here, since a histogram that does not fit a texture can be
  // counted on the CPU.
  if (resolution_ > max_size || numx_ > max_size || numy_ > max_size) {
    error_ = "image-method targets exceed the largest texture size";
    return false;
  }
  char message[128];

  // Off-screen framebuffer: ID colours and depth with stencil, both textures
  // so that the passes can read them without copies.
  glGenTextures(1, &color_tex_);
  glBindTexture(GL_TEXTURE_2D, color_tex_);
  // Eight bits a channel without filtering keep the ID colours exact. A blend of two neighbouring
  // IDs would be the colour of a third surface.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, resolution_, resolution_, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glGenTextures(1, &depth_stencil_tex_);
  glBindTexture(GL_TEXTURE_2D, depth_stencil_tex_);
  // Fixed storage where it can be had: a stencil view of it needs that.
  const bool fixed_storage =
      glTexStorage2D != nullptr && (GLEW_VERSION_4_2 || GLEW_ARB_texture_storage);
  if (fixed_storage) {
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_DEPTH24_STENCIL8, resolution_, resolution_);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, resolution_, resolution_, 0,
                 GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, nullptr);
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  stencil_lookup_ = copy_image_ && fixed_storage && glTextureView != nullptr &&
                    (GLEW_VERSION_4_3 || (GLEW_ARB_texture_view && GLEW_ARB_stencil_texturing));
  if (stencil_lookup_) {
    // The name must come straight from glGenTextures: glTextureView refuses a name that has been
    // bound before. A second name is needed at all because one texture object yields either its
    // depth or its stencil to a shader, and the visibility pass reads both in one draw.
    glGenTextures(1, &stencil_view_);
    glTextureView(stencil_view_, GL_TEXTURE_2D, depth_stencil_tex_, GL_DEPTH24_STENCIL8, 0, 1, 0,
                  1);
    glBindTexture(GL_TEXTURE_2D, stencil_view_);
    glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_STENCIL_INDEX);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The same texel choice as the depth sampler: nearest, zero border.
    stencil_sampler_ = nearest_border_sampler();
    // A grid point that projects outside the image reads stencil 0, which is below any level from
    // 1 up, so it counts as hidden.
    const GLuint zero[4] = {0, 0, 0, 0};
    glSamplerParameterIuiv(stencil_sampler_, GL_TEXTURE_BORDER_COLOR, zero);
  }
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_tex_, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D,
                         depth_stencil_tex_, 0);
  // clear_all() and render_surfaces() draw to draw_fbo_, which render_plain() points at its own
  // target for a moment. The marking passes use fbo_ directly.
  draw_fbo_ = fbo_;
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    std::snprintf(message, sizeof message, "failed to make complete custom framebuffer object %x",
                  status);
    error_ = message;
  }

  // Visibility target: one byte per grid point.
  glGenTextures(1, &vis_tex_);
  glBindTexture(GL_TEXTURE_2D, vis_tex_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, numx_, numy_, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glGenFramebuffers(1, &vis_fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, vis_fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, vis_tex_, 0);
  status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE && error_.empty()) {
    std::snprintf(message, sizeof message, "failed to make complete visibility FBO %x", status);
    error_ = message;
  }

  // Histogram target: one byte per bin (only when the bins fit a texture).
  if (static_cast<GLint>(bins_) <= max_size) {
    // Additive blending into this format stops at 1.0, so a full bin stays at 255 and does not
    // wrap round to 0.
    glGenTextures(1, &hist_tex_);
    glBindTexture(GL_TEXTURE_2D, hist_tex_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, static_cast<GLsizei>(bins_), 1, 0, GL_RED,
                 GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &hist_fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, hist_fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, hist_tex_, 0);
    status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      // Only reported, not stored in error_: with hist_fbo_ back at 0, histogram_on_cpu() takes
      // over and the run goes on.
      std::fprintf(stderr, "failed to make complete histogram FBO %x\n", status);
      glDeleteFramebuffers(1, &hist_fbo_);
      glDeleteTextures(1, &hist_tex_);
      hist_fbo_ = hist_tex_ = 0;
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  // Depth comparison sampler: zero border, nearest, "less" against the reference.
  depth_sampler_ = nearest_border_sampler();
  // The comparison yields 1 where the grid point's depth is less than the stored one: 0.4 against
  // 0.7 is seen, 0.8 against 0.7 is hidden. Against the zero border no depth is less, so points
  // outside the image are hidden as well.
  const float border[4] = {0, 0, 0, 0};
  glSamplerParameterfv(depth_sampler_, GL_TEXTURE_BORDER_COLOR, border);
  glSamplerParameteri(depth_sampler_, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glSamplerParameteri(depth_sampler_, GL_TEXTURE_COMPARE_FUNC, GL_LESS);

  // Surface vertices: position and ID colour.
  const std::vector<float>& v = inputs_.surfaces.vertices;
  glGenVertexArrays(1, &surface_vao_);
  glBindVertexArray(surface_vao_);
  glGenBuffers(1, &surface_vbo_);
  glBindBuffer(GL_ARRAY_BUFFER, surface_vbo_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)),
               v.empty() ? nullptr : v.data(), GL_STATIC_DRAW);
  // Six floats a vertex, 24 bytes: x, y, z at byte 0 and the ID colour at byte 12. The numbers 0
  // and 1 are kAttributeVertex and kAttributeColor, to which the programs must have been bound
  // before linking.
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                        reinterpret_cast<const void*>(3 * sizeof(float)));

  // Clip-space quad at the near plane.
  const float quad[] = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, -1, -1, 1, 1, -1, -1, 1, -1};
  glGenVertexArrays(1, &quad_vao_);
  glBindVertexArray(quad_vao_);
  glGenBuffers(1, &quad_vbo_);
  glBindBuffer(GL_ARRAY_BUFFER, quad_vbo_);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  const GLuint fc = programs_.flat_color_clip, vc = programs_.visibility_clip,
               hp = programs_.histogram;
  if (fc == 0 || vc == 0) {
    if (error_.empty()) error_ = "core programs missing";
  } else {
    // A uniform the linked program does not use gets location -1, and glUniform calls with -1 are
    // ignored without an error. A misspelt name therefore shows up only as a wrong picture.
    u_mvp_ = glGetUniformLocation(fc, "mvp_matrix");
    u_mv_ = glGetUniformLocation(fc, "mv_matrix");
    u_clip_ = glGetUniformLocation(fc, "clip_plane");
    u_discarded_ = glGetUniformLocation(fc, "discarded_color");
    u_dimension_ = glGetUniformLocation(vc, "rx_area_dimension");
    u_rx_transform_ = glGetUniformLocation(vc, "rx_area_transform");
    u_scene_mvp_ = glGetUniformLocation(vc, "scene_mvp_matrix");
    u_scene_mv_ = glGetUniformLocation(vc, "scene_mv_matrix");
    u_scene_clip_ = glGetUniformLocation(vc, "scene_clip_plane");
    u_depth_map_ = glGetUniformLocation(vc, "depth_map");
    u_windowed_ = glGetUniformLocation(vc, "windowed");
    u_window_ = glGetUniformLocation(vc, "window");
    u_stencil_map_ = glGetUniformLocation(vc, "stencil_map");
    u_stencil_level_ = glGetUniformLocation(vc, "stencil_level");
    // A shader without these two uniforms cannot hide points by the stencil, so trace_view() has
    // to go back to block_outside().
    if (u_stencil_map_ < 0 || u_stencil_level_ < 0) stencil_lookup_ = false;
  }
  // read_surface_bounds() takes the upper edges as 65536 minus the stored value, which fits an
  // unsigned texel only while no edge lies beyond 65536. Without bounds_tex_ the regions are
  // merely larger, as only the projected outline of a surface limits them.
  if (programs_.surface_bounds != 0 && copy_image_ && static_cast<GLint>(bins_) <= max_size &&
      resolution_ <= 65536) {
    const GLuint bp = programs_.surface_bounds;
    u_bounds_mvp_ = glGetUniformLocation(bp, "mvp_matrix");
    u_bounds_mv_ = glGetUniformLocation(bp, "mv_matrix");
    u_bounds_clip_ = glGetUniformLocation(bp, "clip_plane");
    glGenTextures(1, &bounds_tex_);
    glBindTexture(GL_TEXTURE_2D, bounds_tex_);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_R32UI, static_cast<GLsizei>(bins_), 4);
    // Uploaded before each use of the texture. A value that is still all ones afterwards means
    // that no pixel of that surface passed.
    bounds_fill_.assign(size_t{bins_} * 4, 0xffffffffu);
  }
  if (hp != 0) {
    u_bins_ = glGetUniformLocation(hp, "bins");
    u_color_map_ = glGetUniformLocation(hp, "color_map");
  } else if (hist_fbo_ != 0) {
    // The target is of no use without its program, and a zero hist_fbo_ is what sends histogram()
    // to the read-back.
    glDeleteFramebuffers(1, &hist_fbo_);
    glDeleteTextures(1, &hist_tex_);
    hist_fbo_ = hist_tex_ = 0;
  }
  return error_.empty();
}

// Names that were never made are 0, which the glDelete calls ignore, so this also works after a
// creation that stopped half-way. Setting every name to 0 makes a second call harmless. The counts
// given to the glDelete calls have to follow the lengths of the arrays above them.
void Raytrace::destroy_gpu_objects() {
  for (SavedDepth& d : saved_depth_) {
    glDeleteFramebuffers(1, &d.fbo);
    glDeleteTextures(1, &d.texture);
  }
  saved_depth_.clear();
  const GLuint fbos[] = {fbo_, vis_fbo_, hist_fbo_, plain_fbo_};
  const GLuint textures[] = {color_tex_,   depth_stencil_tex_, vis_tex_,      hist_tex_,
                             plain_color_, plain_depth_,       stencil_view_, bounds_tex_};
  const GLuint buffers[] = {surface_vbo_, quad_vbo_, points_vbo_};
  const GLuint arrays[] = {surface_vao_, quad_vao_, points_vao_};
  // GLEW's function pointers stay null until it is initialised. The loop above can come before
  // this test because saved_depth_ is filled only while tracing, so it is empty in that case.
  if (glDeleteFramebuffers == nullptr) return;  // no context was ever made
  glDeleteFramebuffers(4, fbos);
  glDeleteTextures(8, textures);
  glDeleteBuffers(3, buffers);
  glDeleteVertexArrays(3, arrays);
  if (depth_sampler_) glDeleteSamplers(1, &depth_sampler_);
  if (stencil_sampler_) glDeleteSamplers(1, &stencil_sampler_);
  stencil_view_ = stencil_sampler_ = bounds_tex_ = 0;
  fbo_ = vis_fbo_ = hist_fbo_ = plain_fbo_ = draw_fbo_ = 0;
  color_tex_ = depth_stencil_tex_ = vis_tex_ = hist_tex_ = plain_color_ = plain_depth_ = 0;
  surface_vbo_ = quad_vbo_ = points_vbo_ = 0;
  surface_vao_ = quad_vao_ = points_vao_ = 0;
  depth_sampler_ = 0;
}

// One start time is kept for all passes, so they must not nest. trace_view() closes each pass
// before descend() opens the next.
void Raytrace::begin_pass() {
  if (profiling_) pass_start_ = now_seconds();
}

double Raytrace::end_pass(RaytraceStats::Pass pass) {
  if (!profiling_) return 0;
  // GL calls return before the GPU has done the work, so the time would otherwise land in a later
  // pass. The contributions are computed on the CPU and have nothing to wait for. The waiting
  // itself slows a profiled run down.
  if (pass != RaytraceStats::kContributions) glFinish();
  const double t = now_seconds() - pass_start_;
  stats_.seconds[pass] += t;
  return t;
}

// The rectangle also limits glClear, not only drawing. trace_view() relies on that when it clears
// depth and colour for a small window without touching the rest of the image.
void Raytrace::scissor_to(const PixelRect& r) {
  if (!shortcuts_.windows) {
    glDisable(GL_SCISSOR_TEST);
    return;
  }
  glEnable(GL_SCISSOR_TEST);
  glScissor(r.x0, r.y0, r.width(), r.height());
}

ImageView Raytrace::base_view(int b) const {
  return make_base_view(b, eye_, view_min_, view_max_);
}

// glClear obeys the scissor rectangle and the write masks, so all of them are opened first: a
// setting left by the last pass would leave old marks behind. Stencil 0 is level 0, on which the
// marks of the first level build.
void Raytrace::clear_all() {
  glBindFramebuffer(GL_FRAMEBUFFER, draw_fbo_);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, resolution_, resolution_);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xff);
  glClearColor(1, 1, 1, 0);
  glClearDepth(1);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// With only_surface given, that surface alone is drawn, without culling, and the range lists are
// left as they were. Otherwise the walls in view are gathered, and draw_count_ still holds their
// vertex counts afterwards for render_surfaces() to add up.
void Raytrace::draw_walls(const ImageView& view, bool all_walls, uint32_t only_surface) {
  const auto& surfaces = inputs_.surfaces;
  glBindVertexArray(surface_vao_);
  if (only_surface != kNoSurface) {
    const VisSurface& s = surfaces.surfaces[only_surface];
    if (s.count) glDrawArrays(GL_TRIANGLES, static_cast<GLint>(s.first), s.count);
    return;
  }
  // Walls in view, with neighbouring ones joined into one range.
  draw_first_.clear();
  draw_count_.clear();
  for (const VisWall& w : surfaces.walls) {
    if (w.count == 0 || (!all_walls && view.culls(w.corners))) continue;
    // A wall that starts where the last range ends extends it: 36 vertices from 0 and 36 from 36
    // become one range of 72. A culled wall in between leaves a gap and starts a new range.
    if (!draw_first_.empty() &&
        static_cast<uint32_t>(draw_first_.back() + draw_count_.back()) == w.first) {
      draw_count_.back() += static_cast<int32_t>(w.count);
    } else {
      draw_first_.push_back(static_cast<int32_t>(w.first));
      draw_count_.push_back(static_cast<int32_t>(w.count));
    }
  }
  if (!draw_first_.empty())
    glMultiDrawArrays(GL_TRIANGLES, draw_first_.data(), draw_count_.data(),
                      static_cast<GLsizei>(draw_first_.size()));
}

namespace {

// Shared by the passes that draw walls with flat_color_clip, because the mark compares depths for
// equality: the same program and the same matrices must produce them. `discarded` names a surface
// to leave out, or is kNoSurface to draw them all.
void set_surface_uniforms(GLuint program, int u_mvp, int u_mv, int u_clip, int u_discarded,
                          const ImageView& view, uint32_t discarded) {
  glUseProgram(program);
  const auto mvp = to_float(view.mvp), mv = to_float(view.model_view);
  glUniformMatrix4fv(u_mvp, 1, GL_FALSE, mvp.data());
  glUniformMatrix4fv(u_mv, 1, GL_FALSE, mv.data());
  // The walls are cut by clip_plane2, the grid points in visibility() by clip_plane. Each pass
  // needs its own one of the two.
  glUniform4f(u_clip, static_cast<float>(view.clip_plane2[0]),
              static_cast<float>(view.clip_plane2[1]), static_cast<float>(view.clip_plane2[2]),
              static_cast<float>(view.clip_plane2[3]));
  const auto c = id_color(discarded);
  // The alpha tells the two cases apart, 0 for no surface and 1 for a real one. The ID bytes are
  // scaled to 0..1, so that a byte of 51 becomes 0.2.
  glUniform4f(u_discarded, c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f,
              discarded == kNoSurface ? 0.0f : 1.0f);
  // A mirror image turns the winding of every triangle round, so which winding is the front
  // follows the view's parity.
  glFrontFace(view.parity ? GL_CW : GL_CCW);
}

}  // namespace

// Draws the view's scene wherever the stencil has reached `level`, leaving out view.surface, which
// the view looks through and which would hide what lies behind it. The caller clears depth and
// colour first. `colour` false fills only the depth, which is enough when no view below needs the
// ID image.
void Raytrace::render_surfaces(const ImageView& view, int level, bool colour) {
  glBindFramebuffer(GL_FRAMEBUFFER, draw_fbo_);
  glViewport(0, 0, resolution_, resolution_);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_LEQUAL, level, 0xff);  // where the stencil is at least `level`
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glColorMask(colour, colour, colour, colour);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glEnable(GL_CLIP_DISTANCE0);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  set_surface_uniforms(programs_.flat_color_clip, u_mvp_, u_mv_, u_clip_, u_discarded_, view,
                       view.surface);
  draw_walls(view, false, kNoSurface);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // The base views at level 0 are left out of this count, as is the plain drawing that
  // render_plain() does at level 0 for comparison.
  if (level > 0) {
    for (int32_t c : draw_count_) stats_.scene_triangles += c / 3;
  }
}

// The slow way to mark, used when no saved copy is available: the scene of the view above is drawn
// again, depth only, and then the surface is tested against it. This destroys the depth image, so
// trace_view() must clear and draw it anew before the visibility pass. The clear stays inside the
// scissor rectangle set by the caller.
void Raytrace::mark_surface(const ImageView& view, int level, uint32_t surface) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, resolution_, resolution_);
  glDepthMask(GL_TRUE);
  glClear(GL_DEPTH_BUFFER_BIT);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(0xff);
  // Only pixels that belong to the view above may be raised. At level 2 the reference is 1: pixels
  // with stencil 1 pass and become 2, while pixels with 0 stay out.
  glStencilFunc(GL_LEQUAL, level - 1, 0xff);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDisable(GL_BLEND);
  glEnable(GL_CLIP_DISTANCE0);
  set_surface_uniforms(programs_.flat_color_clip, u_mvp_, u_mv_, u_clip_, u_discarded_, view,
                       view.surface);
  draw_walls(view, false, kNoSurface);
  raise_where_nearest(view, surface);
}

// The caller must have set the stencil function and switched colour writes off; they are on again
// on return. The stencil goes up by one only where both the stencil and the depth test pass, so a
// part of the surface hidden by a nearer wall is not marked.
void Raytrace::raise_where_nearest(const ImageView& view, uint32_t surface) {
  // Colour writes off, the depth of the view's scene in place: the surface
  // alone, passing where it is at least as near, raises the stencil.
  glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
  // The surface is already in the depth image from the drawing of the whole scene, so its own
  // depth is equal there and a plain "less" would never pass.
  glDepthFunc(GL_LEQUAL);
  set_surface_uniforms(programs_.flat_color_clip, u_mvp_, u_mv_, u_clip_, u_discarded_, view,
                       kNoSurface);
  draw_walls(view, false, surface);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glDepthFunc(GL_LESS);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Draws the scene of the view once more with depth, stencil and colour writes off, so that the
// fragments that pass only leave their position in bounds_tex_. The depth image of the view must
// still be in place, which is why descend() calls this before it traces anything below.
void Raytrace::bound_surfaces(const ImageView& view, int level, const PixelRect& rect) {
  // The tests of the marks of the views below, for every surface at once:
  // depth at most the depth in place, stencil at least the level.
  glBindTexture(GL_TEXTURE_2D, bounds_tex_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(bins_), 4, GL_RED_INTEGER,
                  GL_UNSIGNED_INT, bounds_fill_.data());
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, resolution_, resolution_);
  glEnable(GL_SCISSOR_TEST);
  glScissor(rect.x0, rect.y0, rect.width(), rect.height());
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_FALSE);
  glStencilMask(0xff);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_LEQUAL, level, 0xff);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_BLEND);
  glEnable(GL_CLIP_DISTANCE0);
  glUseProgram(programs_.surface_bounds);
  const auto mvp = to_float(view.mvp), mv = to_float(view.model_view);
  glUniformMatrix4fv(u_bounds_mvp_, 1, GL_FALSE, mvp.data());
  glUniformMatrix4fv(u_bounds_mv_, 1, GL_FALSE, mv.data());
  glUniform4f(u_bounds_clip_, static_cast<float>(view.clip_plane2[0]),
              static_cast<float>(view.clip_plane2[1]), static_cast<float>(view.clip_plane2[2]),
              static_cast<float>(view.clip_plane2[3]));
  glBindImageTexture(0, bounds_tex_, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  draw_walls(view, false, kNoSurface);
  // Image writes from a shader are not ordered against other uses of the texture. The barrier
  // makes them visible to the glGetTexImage in read_surface_bounds().
  glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_SCISSOR_TEST);
}

// Turns the texture into one rectangle per surface for the given level, where trace_view() looks
// them up for the views below. The four rows hold the left, lower, right and upper edges, one
// column per surface. The read waits for the GPU, so it comes after bound_surfaces().
void Raytrace::read_surface_bounds(int level) {
  bounds_data_.resize(size_t{bins_} * 4);
  glBindTexture(GL_TEXTURE_2D, bounds_tex_);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, bounds_data_.data());
  std::vector<PixelRect>& rects = surface_rects_[static_cast<size_t>(level)];
  rects.assign(bins_, PixelRect{});
  const uint32_t* x0 = bounds_data_.data();
  const uint32_t* y0 = x0 + bins_;
  const uint32_t* x1 = y0 + bins_;
  const uint32_t* y1 = x1 + bins_;
  for (uint32_t i = 0; i < bins_; ++i) {
    if (x0[i] == 0xffffffffu) continue;  // no pixel
    // The upper edges are stored as their distance from 65536: 65286 stands for an edge at 250.
    // They are exclusive, as elsewhere with PixelRect.
    rects[i] = PixelRect{static_cast<int>(x0[i]), static_cast<int>(y0[i]),
                         65536 - static_cast<int>(x1[i]), 65536 - static_cast<int>(y1[i])};
  }
}

// Keeps the depth and stencil of the view at `level`, so that each view below can restore them
// instead of drawing the scene again. One texture per level is made on first use and taken over by
// the next view of that level. Only `rect` is copied; outside it the texture holds older content,
// so a later restore must stay inside the same rectangle.
void Raytrace::save_depth(int level, const PixelRect& rect) {
  const auto at = static_cast<size_t>(level);
  if (saved_depth_.size() <= at) saved_depth_.resize(at + 1);
  SavedDepth& d = saved_depth_[at];
  if (d.fbo == 0) {
    glGenTextures(1, &d.texture);
    glBindTexture(GL_TEXTURE_2D, d.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, resolution_, resolution_, 0,
                 GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, nullptr);
    // The default minifying filter expects mipmaps, which would leave this one-level texture
    // incomplete, and glCopyImageSubData rejects an incomplete texture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &d.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, d.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, d.texture,
                           0);
    // The framebuffer has no colour attachment, and older GL versions count it as incomplete
    // unless the draw and read buffers are set to none.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
  }
  // A raw copy of the depth and stencil texels: a blit may convert depth
  // through floating point and lose the equality the mark tests.
  glCopyImageSubData(depth_stencil_tex_, GL_TEXTURE_2D, 0, rect.x0, rect.y0, 0, d.texture,
                     GL_TEXTURE_2D, 0, rect.x0, rect.y0, 0, rect.width(), rect.height(), 1);
}

// Does the work of mark_surface() without drawing the walls. The copy disregards the scissor and
// the write masks, so `rect` alone limits it. It reads the slot of level - 1, which descend() must
// have filled for the present view above.
void Raytrace::mark_on_saved_depth(const ImageView& view, int level, uint32_t surface,
                                   const PixelRect& rect) {
  // The depth the view above left (what drawing its scene again would give
  // inside its region), then the surface where it is the nearest. The
  // stencil comes back too, with the values it has again now that the
  // views traced since have lowered what they raised.
  glCopyImageSubData(saved_depth_[static_cast<size_t>(level - 1)].texture, GL_TEXTURE_2D, 0,
                     rect.x0, rect.y0, 0, depth_stencil_tex_, GL_TEXTURE_2D, 0, rect.x0, rect.y0, 0,
                     rect.width(), rect.height(), 1);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glDepthMask(GL_TRUE);
  glViewport(0, 0, resolution_, resolution_);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(0xff);
  glStencilFunc(GL_LEQUAL, level - 1, 0xff);
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glEnable(GL_CLIP_DISTANCE0);
  raise_where_nearest(view, surface);
}

// Covers the target within the scissor rectangle; the tests, masks and stencil operation are those
// the caller has set. The matrices and the clip plane are replaced here, so a later wall pass has
// to set its own uniforms again.
void Raytrace::draw_quad() {
  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  glUseProgram(programs_.flat_color_clip);
  glUniformMatrix4fv(u_mvp_, 1, GL_FALSE, identity);
  glUniformMatrix4fv(u_mv_, 1, GL_FALSE, identity);
  // With this plane the dot product is 1 for every vertex, so nothing is cut away although
  // GL_CLIP_DISTANCE0 stays enabled.
  glUniform4f(u_clip_, 0, 0, 0, 1);
  glUniform4f(u_discarded_, 1, 1, 1, 0);
  glBindVertexArray(quad_vao_);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Must run between render_surfaces() and visibility(): it puts depth 0 where the view does not
// reach, and no grid point is nearer than that. At level 2, pixels with stencil 0 or 1 are buried
// and those with 2 keep their depth. The buried pixels do not disturb the marks of the views
// below, which test for a stencil of at least this level.
void Raytrace::block_outside(int level) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, resolution_, resolution_);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_GREATER, level, 0xff);  // where the stencil is below `level`
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  // The quad lies on the near plane: depth 0 hides every grid point behind it.
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_TRUE);
  draw_quad();
  glDepthFunc(GL_LESS);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Takes back the raise of one mark. By then the views below have lowered theirs, so the highest
// stencil in the region is `level`: at level 2 the pixels with 2 return to 1, and those with 1 are
// left alone. The depth test is off, so hidden and visible pixels are lowered alike.
void Raytrace::unmark(int level) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, resolution_, resolution_);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(0xff);
  glStencilFunc(GL_LEQUAL, level, 0xff);  // where the stencil is at least `level`
  glStencilOp(GL_KEEP, GL_DECR, GL_DECR);
  glDisable(GL_DEPTH_TEST);
  draw_quad();
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glEnable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Asks for the whole grid. The result refers to a member that the next visibility pass overwrites.
const std::vector<uint8_t>& Raytrace::visibility(const ImageView& view) {
  visibility(view, GridBox{0, 0, numx_, numy_}, nullptr);
  return visibility_data_;
}

// Draws a quad over a target with one pixel per grid point; the shader projects each point into
// `view` and compares it with the depth image there. The answer for `box` lands in
// visibility_data_, row after row without gaps, and box_ remembers which points these are.
// add_los() or add_images() must use both before the next call. An empty box draws nothing, and
// box_ then keeps add_seen() from reading old bytes.
void Raytrace::visibility(const ImageView& view, const GridBox& box, const PixelRect* window,
                          int stencil_level) {
  const CalcSettings& s = *inputs_.settings;
  box_ = box;
  if (box.empty()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, vis_fbo_);
  glViewport(0, 0, numx_, numy_);
  if (box.columns() < numx_ || box.rows() < numy_) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(box.j0, box.i0, box.columns(), box.rows());
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  // Zero means unseen, so a point whose pixel the clip plane cuts away keeps that value.
  glClearColor(0, 0, 0, 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_BLEND);
  glEnable(GL_CLIP_DISTANCE0);
  glUseProgram(programs_.visibility_clip);
  glUniform2f(u_dimension_, static_cast<float>(s.rx_dimension[0]),
              static_cast<float>(s.rx_dimension[1]));
  const auto rx = to_float(s.rx_area_transform), mvp = to_float(view.mvp),
             mv = to_float(view.model_view);
  glUniformMatrix4fv(u_rx_transform_, 1, GL_FALSE, rx.data());
  glUniformMatrix4fv(u_scene_mvp_, 1, GL_FALSE, mvp.data());
  glUniformMatrix4fv(u_scene_mv_, 1, GL_FALSE, mv.data());
  glUniform4f(u_scene_clip_, static_cast<float>(view.clip_plane[0]),
              static_cast<float>(view.clip_plane[1]), static_cast<float>(view.clip_plane[2]),
              static_cast<float>(view.clip_plane[3]));
  glUniform1i(u_depth_map_, 0);
  glUniform1i(u_windowed_, window ? 1 : 0);
  if (window) {
    glUniform4f(u_window_, static_cast<float>(window->x0), static_cast<float>(window->y0),
                static_cast<float>(window->x1), static_cast<float>(window->y1));
  }
  glUniform1i(u_stencil_level_, stencil_level);
  // Set even when the look-up is off: samplers of different types must not point at the same unit,
  // or the draw call fails. The depth map is on unit 0, so this one needs unit 1.
  glUniform1i(u_stencil_map_, 1);
  if (stencil_level > 0) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, stencil_view_);
    glBindSampler(1, stencil_sampler_);
  }
  glActiveTexture(GL_TEXTURE0);
  // The depth image can be sampled here without a copy because the pass draws into vis_fbo_.
  // Reading it while fbo_ is bound for drawing would be a feedback loop.
  glBindTexture(GL_TEXTURE_2D, depth_stencil_tex_);
  glBindSampler(0, depth_sampler_);
  glBindVertexArray(quad_vao_);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  // A bound sampler stays in force for its unit and would impose the depth comparison on the next
  // texture read there.
  glBindSampler(0, 0);
  if (stencil_level > 0) glBindSampler(1, 0);
  glDisable(GL_SCISSOR_TEST);
  // Rows are packed tightly: with the default alignment of 4, a box of 5 columns would be padded
  // to 8 bytes a row, and add_seen(), which steps by 5, would read the wrong points.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(box.j0, box.i0, box.columns(), box.rows(), GL_RED, GL_UNSIGNED_BYTE,
               visibility_data_.data());
  glEnable(GL_DEPTH_TEST);
}

// Counts how many pixels of `rect` carry the ID colour of each surface, in bytes. The result
// refers to a member that the next call refills, so a caller that recurses must copy it. An empty
// rectangle gives zeros for all bins.
const std::vector<uint8_t>& Raytrace::histogram(const PixelRect& rect) {
  vis_surfaces_data_.assign(bins_, 0);
  if (rect.empty()) return vis_surfaces_data_;
  glDisable(GL_SCISSOR_TEST);
  if (histogram_on_cpu()) {
    // One read-back of the ID image, counted here.
    const size_t pixels = static_cast<size_t>(rect.width()) * static_cast<size_t>(rect.height());
    rgba_.resize(pixels * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(rect.x0, rect.y0, rect.width(), rect.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba_.data());
    count_surface_pixels(rgba_.data(), pixels, bins_, vis_surfaces_data_.data());
    return vis_surfaces_data_;
  }
  // Made only when the GPU counts, because the buffer is large: two floats a pixel, which is 8 MiB
  // at a resolution of 1024.
  if (points_vao_ == 0) {
    // One point per framebuffer pixel, at the pixel centre.
    std::vector<float> pts;
    pts.reserve(static_cast<size_t>(resolution_) * static_cast<size_t>(resolution_) * 2);
    for (int j = 0; j < resolution_; ++j)
      for (int i = 0; i < resolution_; ++i) {
        pts.push_back((static_cast<float>(i) + 0.5f) / static_cast<float>(resolution_));
        pts.push_back((static_cast<float>(j) + 0.5f) / static_cast<float>(resolution_));
      }
    // The points are stored row by row, point y * resolution_ + x for pixel (x, y). The ranges
    // drawn below depend on this order.
    glGenVertexArrays(1, &points_vao_);
    glBindVertexArray(points_vao_);
    glGenBuffers(1, &points_vbo_);
    glBindBuffer(GL_ARRAY_BUFFER, points_vbo_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(pts.size() * sizeof(float)), pts.data(),
                 GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, hist_fbo_);
  glViewport(0, 0, static_cast<GLsizei>(bins_), 1);
  glClearColor(0, 0, 0, 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  // Points that fall on the same bin add up; without blending the last one would simply overwrite
  // the others.
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glBlendEquation(GL_FUNC_ADD);
  glDisable(GL_PROGRAM_POINT_SIZE);
  glPointSize(1);
  glEnable(GL_CLIP_DISTANCE0);
  glUseProgram(programs_.histogram);
  glUniform1i(u_bins_, static_cast<GLint>(bins_));
  glUniform1i(u_color_map_, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindSampler(0, 0);
  glBindTexture(GL_TEXTURE_2D, color_tex_);
  glBindVertexArray(points_vao_);
  if (rect == PixelRect::full(resolution_)) {
    glDrawArrays(GL_POINTS, 0, resolution_ * resolution_);
  } else {
    // The points of the rectangle's rows, one range per row.
    draw_first_.clear();
    draw_count_.clear();
    for (int y = rect.y0; y < rect.y1; ++y) {
      // At a resolution of 512, row 3 of a rectangle that begins at x = 10 starts at point 3 * 512
      // + 10 = 1546.
      draw_first_.push_back(y * resolution_ + rect.x0);
      draw_count_.push_back(rect.width());
    }
    glMultiDrawArrays(GL_POINTS, draw_first_.data(), draw_count_.data(),
                      static_cast<GLsizei>(draw_first_.size()));
  }
  glDisable(GL_BLEND);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, static_cast<GLsizei>(bins_), 1, GL_RED, GL_UNSIGNED_BYTE,
               vis_surfaces_data_.data());
  glEnable(GL_DEPTH_TEST);
  return vis_surfaces_data_;
}

// Draws a view into a separate target with no window and no marks, as a yardstick for the cost of
// the traced views. The tracer's own image stays untouched. glFinish makes the caller's clock
// cover the GPU's work.
void Raytrace::render_plain(const ImageView& view) {
  if (plain_fbo_ == 0) {
    // A second target like the tracer's own.
    glGenTextures(1, &plain_color_);
    glBindTexture(GL_TEXTURE_2D, plain_color_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, resolution_, resolution_, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glGenTextures(1, &plain_depth_);
    glBindTexture(GL_TEXTURE_2D, plain_depth_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, resolution_, resolution_, 0,
                 GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, nullptr);
    glGenFramebuffers(1, &plain_fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, plain_fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, plain_color_, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, plain_depth_,
                           0);
  }
  GLint scissor = 0;
  // clear_all() switches the scissor test off, so its state is noted and put back.
  glGetIntegerv(GL_SCISSOR_TEST, &scissor);
  draw_fbo_ = plain_fbo_;
  clear_all();
  render_surfaces(view, 0);
  glFinish();
  draw_fbo_ = fbo_;
  if (scissor) glEnable(GL_SCISSOR_TEST);
}

void Raytrace::set_progress(double fraction) {
  if (!progress_) return;
  // Stops at 99, since 100 is stored by run() when it is through. The fraction is cut, not
  // rounded: after the first base view 1/6 gives 16.
  const double pct = std::clamp(fraction * 100, 0.0, 99.0);
  const auto p = static_cast<uint8_t>(pct);
  if (p > progress_->load(std::memory_order_relaxed))
    progress_->store(p, std::memory_order_relaxed);
}

int32_t Raytrace::medium_of(uint32_t surface) const {
  return surface_medium(inputs_.surfaces, surface);
}

double Raytrace::shift_factor(int32_t medium) const {
  return medium_shift_factor(inputs_.tables, medium);
}

// Walks the points that the last visibility pass found and calls `field` for each; when it returns
// false the point gets nothing and is not counted as a ray. A tracer on its own adds to the sums
// at once. In a shared run the values are queued in pending_, and trace_or_leave() or
// finish_share() hands them over with a number that fixes their place in the order.
template <class Field>
void Raytrace::add_seen(Field field) {
  // Above the split level of a shared run, only tracer 0 adds.
  if (share_ && !recording_) return;
  const CalcSettings& s = *inputs_.settings;
  const GridBox& b = box_;
  const int32_t columns = b.columns();
  for (int32_t i = b.i0; i < b.i1; ++i) {
    // The bytes are indexed from the corner of the box, the field arrays from the corner of the
    // grid. In a grid of 10 columns, row 2 and column 3 is point 23, while in a box that starts at
    // that point it is byte 0.
    const uint8_t* seen = visibility_data_.data() + static_cast<size_t>(i - b.i0) * columns;
    for (int32_t j = b.j0; j < b.j1; ++j) {
      if (!seen[j - b.j0]) continue;
      const int32_t k = i * numx_ + j;
      const Vector3d r = s.grid_point(k);
      Complex e;
      if (!field(r, e)) continue;
      if (share_) {
        pending_.push_back({k, 0, e.real(), e.imag()});
        continue;
      }
      ++*out_.rays;
      out_.real[k] += e.real();
      out_.imaginary[k] += e.imag();
    }
  }
}

void Raytrace::add_los() {
  add_seen([this](const Vector3d& r, Complex& e) {
    if ((r - inputs_.antennas.tx).length() < kNearTransmitter) return false;  // done up front
    bool at_tx = false;
    // at_tx needs no look here, because a point at the transmitter is within kNearTransmitter and
    // has been turned away above.
    e = los_field(path_, r, &at_tx);
    return true;
  });
}

// Works on the records in stack_, so it has to run before trace_view() pops the one of its view.
// Seeing the point in the image is not enough: a point for which reconstruct_path() finds no path
// is dropped.
void Raytrace::add_images() {
  add_seen([this](const Vector3d& r, Complex& e) {
    if (!reconstruct_path(stack_, r)) return false;
    e = image_field(path_, stack_, r);
    return true;
  });
}

namespace {

// Largest of |a| and |b|.
double larger(Complex a, Complex b) {
  return std::max(std::abs(a), std::abs(b));
}

// Incidence cosines from normal to grazing incidence, evenly spaced in angle.
constexpr int kBoundSamples = 1024;
// k runs from 0 to kBoundSamples inclusive: 0 gives 1, normal incidence, 512 gives 45 degrees and
// 0.7071, and 1024 gives grazing incidence.
double sample_cosine(int k) {
  return std::cos(std::numbers::pi / 2 * k / kBoundSamples);
}

// The bounds are taken from samples; this margin covers what lies between them.
constexpr double kBoundMargin = 1.1;

}  // namespace

// Fills, for each medium, the largest factor that one reflection or one passage through a slab is
// taken to have on the field, for use by bound_after(). Medium 0 is the air outside. Air and
// conductors keep the 1.0 set at the start. The largest sampled reflection is never taken below 1,
// so other media get at least 1.1 after the margin.
void Raytrace::make_bounds() {
  const MediumTable& t = inputs_.tables;
  const int32_t count = t.count();
  reflection_bound_.assign(static_cast<size_t>(std::max(count, 1)), 1.0);
  transmission_bound_.assign(reflection_bound_.size(), 1.0);
  const Complex air = t.index(0);
  for (int32_t m = 1; m < count; ++m) {
    if (medium_is_conductor(t, m)) continue;
    const Complex inside = t.index(m);
    double reflect = 1, through = 1, in_most = 0, out_most = 0;
    for (int k = 0; k <= kBoundSamples; ++k) {
      const double c = sample_cosine(k);
      // Both directions count, since a wave can meet the surface from the air or from inside the
      // medium.
      for (const FresnelCoefficients& f : {fresnel(air, inside, c), fresnel(inside, air, c)}) {
        reflect = std::max(reflect, larger(f.gamma_s, f.gamma_p));
      }
      // Into the slab and out again at the angles the entry gives.
      const FresnelCoefficients in = fresnel(air, inside, c);
      if (in.total_reflection) continue;
      // The faces of a slab are parallel, so the wave meets the exit at the angle it was bent to
      // on entry and leaves at the cosine c it came with.
      const FresnelCoefficients out = fresnel_with_cosines(inside, air, in.cos_t, Complex(c));
      in_most = std::max(in_most, larger(in.t_s, in.t_p));
      out_most = std::max(out_most, larger(out.t_s, out.t_p));
    }
    // Entry and exit maxima may come from different angles, which can only make the product
    // larger. The floor keeps it above zero even when total reflection skipped all the samples.
    through = std::max(in_most * out_most, 1e-300);
    reflection_bound_[static_cast<size_t>(m)] = reflect * kBoundMargin;
    transmission_bound_[static_cast<size_t>(m)] = through * kBoundMargin;
  }
}

Raytrace::PathBound Raytrace::bound_after(uint32_t surface, bool transmission, uint32_t exit,
                                          int level) const {
  // Over every path through the new record: the largest attenuation factor
  // it can have after the record and the shortest distance it can have
  // travelled by then.
  const auto& surfaces = inputs_.surfaces.surfaces;
  const auto parent = static_cast<size_t>(level - 1);
  const VisSurface& f = surfaces[surface];
  const int32_t m = medium_of(surface);
  const Vector3d& tx = inputs_.antennas.tx;
  // Starts from the values of the level above and returns a copy. Nothing is stored, so prunable()
  // can ask about a record that may never be pushed.
  PathBound b{attenuation_bound_[parent], distance_bound_[parent], reflections_only_[parent],
              dielectric_reflection_[parent]};
  if (!transmission) {
    const bool conductor = medium_is_conductor(inputs_.tables, m);
    b.attenuation *= conductor ? 1.0 : reflection_bound_[static_cast<size_t>(m)];
    b.dielectric_reflection = b.dielectric_reflection || !conductor;
    // The path ends on the surface's plane; after reflections only, its
    // length is the distance from the last image to that point.
    b.distance = std::max(b.distance, std::fabs((tx - f.point).dot(f.normal)));
    if (b.reflections_only) {
      b.distance = std::max(b.distance, std::fabs((current_real_image_ - f.point).dot(f.normal)));
    }
    return b;
  }
  const VisSurface& g = surfaces[exit];
  const double thickness = std::fabs((g.point - f.point).dot(f.normal));
  b.reflections_only = false;
  // Only a path that meets the slab from free space is sure to pass it at the
  // coefficients of the bound and to be absorbed across its whole thickness;
  // after a reflection on a dielectric that is not certain.
  if (b.dielectric_reflection || m <= 0) {
    // An infinite attenuation bound keeps the test in prunable() from ever holding, for this
    // record and for those below that inherit it.
    b.attenuation = std::numeric_limits<double>::infinity();
  } else {
    // Absorption lowers the amplitude exponentially with the thickness: a coefficient of 10 across
    // 0.2 gives exp(-2), about 0.135. The shortest way through the slab is straight across, so
    // slanted paths lose more.
    b.attenuation *= transmission_bound_[static_cast<size_t>(m)] *
                     std::exp(-inputs_.tables.alpha[static_cast<size_t>(m)] * thickness);
  }
  b.distance = std::max(b.distance + thickness, std::fabs((tx - g.point).dot(g.normal)));
  return b;
}

bool Raytrace::prunable(uint32_t surface, bool transmission, uint32_t exit, int level) const {
  // A path is dropped after a record when max_d_to_a times its attenuation
  // is at most the distance it has travelled.
  const PathBound b = bound_after(surface, transmission, exit, level);
  // With max_d_to_a at 1000 and an attenuation bound of 0.01 the reach is 10: a distance bound of
  // 12 is pruned, one of 9 is traced. The small factor gives cases on the limit to tracing, where
  // rounding might decide otherwise.
  return path_.max_d_to_a * b.attenuation * (1 + 1e-6) < b.distance;
}

// Stores the bounds of the record just pushed for its level, where the views below find them as
// their parent. A neighbour on the same level overwrites them later.
void Raytrace::set_bounds(uint32_t surface, bool transmission, uint32_t exit, int level) {
  const PathBound b = bound_after(surface, transmission, exit, level);
  const auto at = static_cast<size_t>(level);
  attenuation_bound_[at] = b.attenuation;
  distance_bound_[at] = b.distance;
  reflections_only_[at] = b.reflections_only;
  dielectric_reflection_[at] = b.dielectric_reflection;
}

namespace {

// after - before, added to *to.
void add_difference(RaytraceStats* to, const RaytraceStats& after, const RaytraceStats& before) {
  for (size_t i = 0; i < to->seconds.size(); ++i)
    to->seconds[i] += after.seconds[i] - before.seconds[i];
  for (size_t i = 0; i < to->views_per_level.size(); ++i) {
    to->views_per_level[i] += after.views_per_level[i] - before.views_per_level[i];
  }
  to->views_pruned += after.views_pruned - before.views_pruned;
  to->window_pixels += after.window_pixels - before.window_pixels;
  to->scene_triangles += after.scene_triangles - before.scene_triangles;
  to->views_unseen += after.views_unseen - before.views_unseen;
  to->sampled_views += after.sampled_views - before.sampled_views;
  to->sampled_view_seconds += after.sampled_view_seconds - before.sampled_view_seconds;
  to->sampled_plain_seconds += after.sampled_plain_seconds - before.sampled_plain_seconds;
}

}  // namespace

// To be set before run(), which claims the first unit. The share is borrowed, not owned. With a
// null share the tracer works alone and writes to the field arrays directly.
void Raytrace::set_share(RaytraceShare* share, int tracer) {
  share_ = share;
  tracer_ = tracer;
}

// Divides a shared run at the split level. Every tracer draws the views above that level and meets
// the units in the same order, so counting them gives each unit the same number everywhere; a
// tracer then traces only the unit it has claimed. Anything that made the order or the choice of
// views differ between tracers would break the numbering. On other levels, and without a share,
// the view is simply traced.
template <class Trace>
void Raytrace::trace_or_leave(int level, double start, double step, Trace trace) {
  if (!share_ || level != share_->split_level()) {
    trace();
    return;
  }
  const int64_t unit = units_seen_++;
  // What tracer 0 found since the last unit comes before this one.
  if (tracer_ == 0) share_->publish(2 * unit, std::move(pending_), start);
  // A vector that has been moved from is valid but of unspecified content, so it is cleared before
  // new values are added.
  pending_.clear();
  if (unit == claim_) {
    const int32_t reflections = reflections_, refractions = refractions_;
    const RaytraceStats stats = stats_;
    recording_ = true;
    trace();
    share_->publish(2 * unit + 1, std::move(pending_), start + step);
    pending_.clear();
    // Only what the unit itself added is kept, as the difference to the totals before it.
    // finish_share() uses these sums for the tracers other than 0.
    unit_reflections_ += reflections_ - reflections;
    unit_refractions_ += refractions_ - refractions;
    add_difference(&unit_stats_, stats_, stats);
    claim_ = share_->claim();
  }
  // Outside a unit only tracer 0 records; otherwise the fields of the views above the split level
  // would be added once per tracer.
  recording_ = tracer_ == 0;
}

// Must be called on every way out of run(), also after an error, so that the share hears from each
// tracer. Tracer 0 first hands over what it found after the last unit; with 8 units seen that is
// part 16.
void Raytrace::finish_share(bool complete) {
  if (tracer_ == 0) share_->publish(2 * units_seen_, std::move(pending_), 1);
  pending_.clear();
  if (tracer_ != 0) {
    // The views above the split level are tracer 0's.
    reflections_ = unit_reflections_;
    refractions_ = unit_refractions_;
    stats_ = unit_stats_;
  }
  share_->tracer_done(tracer_, units_seen_, complete);
}

// Chooses and traces the views one level below `view`, whose image must still be in the
// framebuffer. `level` is that of the new views, so the state of `view` itself sits at level - 1.
// `start` and `step` are this call's part of the progress, between 0 and 1. Returns the time of
// the histogram pass, which the caller adds to the cost of its view.
double Raytrace::descend(const ImageView& view, int level, int max_level, double start,
                         double step) {
  const CalcSettings& s = *inputs_.settings;
  const auto& surfaces = inputs_.surfaces.surfaces;
  begin_pass();
  // The counts of this view: the recursion below overwrites the image.
  const PixelRect rect = shortcuts_.windows
                             ? rects_[static_cast<size_t>(level - 1)].grown(2, resolution_)
                             : PixelRect::full(resolution_);
  // The rectangles of the marks below come with the read-back of the counts.
  const bool tight = shortcuts_.windows && shortcuts_.lean && bounds_tex_ != 0;
  if (tight) bound_surfaces(view, level - 1, rect);
  // A copy, because the deeper calls refill the member that histogram() returns a reference to.
  const std::vector<uint8_t> counts = histogram(rect);
  if (tight) read_surface_bounds(level - 1);
  const double histogram_seconds = end_pass(RaytraceStats::kHistogram);
  const bool reflect_on = (s.accumulate & kAccumulateReflection) != 0;
  const bool transmit_on = (s.accumulate & kAccumulateTransmission) != 0;
  // At least one pixel is asked for, whatever the settings say, so a surface that is not seen is
  // never traced.
  const auto pixels = static_cast<uint32_t>(std::max(1, s.pixels));

  auto exit_of = [&](uint32_t i) { return exit_face(inputs_.surfaces, i); };
  auto reflects = [&](uint32_t i) {
    return reflect_on && counts[i] >= pixels && (s.all_sides || surfaces[i].side <= 1);
  };
  auto transmits = [&](uint32_t i) {
    // Nothing passes a conductor: its transmission views would add nothing.
    return transmit_on && counts[i] >= pixels && surfaces[i].side <= 1 &&
           exit_of(i) != kNoSurface && !medium_is_conductor(inputs_.tables, medium_of(i));
  };
  int calls = 0;
  // Counted before tracing so that every view gets an equal part of the progress, with the same
  // tests as in the loop below. With a step of 1/6 and 5 views each part is 1/30.
  for (uint32_t i = 0; i < surfaces.size(); ++i) calls += int(reflects(i)) + int(transmits(i));
  if (calls == 0) return histogram_seconds;
  // Has to happen before the first view below is traced, since that view overwrites the depth and
  // stencil that its neighbours need for their marks.
  if (shortcuts_.windows && copy_image_) save_depth(level - 1, rect);
  const double share = step / calls;
  // Only the two uppermost levels report progress; the parts further down are small and many.
  const bool subdivide = level < 3;
  double at = start;
  const Vector3d source = current_real_image_;
  for (uint32_t i = 0; i < surfaces.size() && !aborted(); ++i) {
    if (reflects(i)) {
      if (shortcuts_.prune && prunable(i, false, 0, level)) {
        ++stats_.views_pruned;
      } else {
        trace_or_leave(level, at, share,
                       [&] { reflect(view, source, i, level, max_level, at, share); });
      }
      // A pruned view, or one left to another tracer, uses up its part as well, so the progress
      // ends where the step does.
      at += share;
      if (subdivide) set_progress(at);
    }
    if (transmits(i) && !aborted()) {
      if (shortcuts_.prune && prunable(i, true, exit_of(i), level)) {
        ++stats_.views_pruned;
      } else {
        trace_or_leave(level, at, share,
                       [&] { transmit(view, source, i, exit_of(i), level, max_level, at, share); });
      }
      at += share;
      if (subdivide) set_progress(at);
    }
  }
  current_real_image_ = source;
  return histogram_seconds;
}

// Traces one view: `view` is the one above, in which `surface` gets marked, and `next` is the one
// seen through it. The caller has pushed the record of the interaction, and every way out of here
// pops it again. The passes build on each other: mark, draw the scene, hide what lies outside,
// read the visible points, add their fields, go deeper, then undo the mark.
void Raytrace::trace_view(const ImageView& view, const ImageView& next, uint32_t surface,
                          const Vector3d& image, int level, int max_level, double start,
                          double step) {
  ++stats_.views_per_level[static_cast<size_t>(level)];
  const auto at = static_cast<size_t>(level);

  // The pixels this view can touch: where its surface lies inside the
  // region of the level above. The scissor rectangle keeps two pixels more,
  // the visibility window one, so that every depth texel a grid point inside
  // the window samples was drawn here.
  PixelRect region = PixelRect::full(resolution_);
  if (shortcuts_.windows) {
    const VisSurface& f = inputs_.surfaces.surfaces[surface];
    const std::span<const float> vertices(inputs_.surfaces.vertices.data() + size_t{f.first} * 6,
                                          size_t{f.count} * 6);
    // Intersecting with the region above nests the regions level by level. It also keeps each
    // scissor rectangle inside the part that save_depth() copied, since both are grown by the same
    // two pixels.
    region = projected_rect(view, vertices, 6, resolution_).intersected(rects_[at - 1]);
    // Where the surface passes the mark's tests, when the view above found that.
    const std::vector<PixelRect>& passing = surface_rects_[at - 1];
    if (shortcuts_.lean && bounds_tex_ != 0 && surface < passing.size())
      region = region.intersected(passing[surface]);
    if (region.empty()) {
      // The surface covers no pixel of the region: nothing to see through it.
      stack_.pop();
      return;
    }
  }
  // descend() and the views below read the region from here, so it is stored before any of them
  // runs.
  rects_[at] = region;
  // A region from 10 to 20 gives a scissor from 8 to 22 and a window from 9 to 21.
  const PixelRect scissor = region.grown(2, resolution_);
  const PixelRect window = region.grown(1, resolution_);
  const bool lean = shortcuts_.windows && shortcuts_.lean;
  const GridBox box = shortcuts_.windows
                          ? grid_box_in_window(next, scissor, resolution_, *inputs_.settings)
                          : GridBox{0, 0, numx_, numy_};
  if (lean && level == max_level && box.empty()) {
    // Nothing below it and no grid point to see.
    ++stats_.views_unseen;
    stack_.pop();
    return;
  }
  stats_.window_pixels += int64_t{scissor.width()} * scissor.height();
  // The narrowed views serve the wall passes. The visibility pass and the plain drawing below get
  // the full `next`.
  const ImageView marked = shortcuts_.windows ? view.narrowed(scissor, resolution_) : view;
  const ImageView drawn = shortcuts_.windows ? next.narrowed(scissor, resolution_) : next;

  double own = 0;
  scissor_to(scissor);
  begin_pass();
  if (shortcuts_.windows && copy_image_) {
    mark_on_saved_depth(marked, level, surface, scissor);
  } else {
    mark_surface(marked, level, surface);
  }
  own += end_pass(RaytraceStats::kMark);
  // The identifiers are read only by the views below this one.
  const bool colour = !lean || level < max_level;
  // With the stencil read in the visibility pass, nothing has to bury the
  // points outside the region.
  const bool read_stencil = lean && copy_image_ && stencil_lookup_;
  begin_pass();
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearColor(1, 1, 1, 0);
  // The stencil is left alone, since it holds the marks just made. Without a view below the ID
  // colours are not needed and the clear is limited to the depth.
  glClear(colour ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_DEPTH_BUFFER_BIT);
  render_surfaces(drawn, level, colour);
  own += end_pass(RaytraceStats::kRender);
  if (!read_stencil) {
    begin_pass();
    block_outside(level);
    own += end_pass(RaytraceStats::kBlock);
  }
  // Above the split level of a shared run, the tracers other than tracer 0
  // only need this view's image for the views below it.
  if (!share_ || recording_) {
    begin_pass();
    visibility(next, box, shortcuts_.windows ? &window : nullptr, read_stencil ? level : 0);
    own += end_pass(RaytraceStats::kVisibility);
    begin_pass();
    add_images();
    // This time is not added to `own`, which gathers the GL passes of the view for comparison with
    // the plain drawing.
    end_pass(RaytraceStats::kContributions);
  }

  if (level < max_level && !aborted()) {
    current_real_image_ = image;
    own += descend(drawn, level + 1, max_level, start, step);
  }
  if (!(shortcuts_.windows && copy_image_)) {
    // With marks on kept copies there is nothing to lower: the next mark
    // brings back the stencil of the level above with the depth, and every
    // pass stays inside the window it restored.
    scissor_to(scissor);
    begin_pass();
    unmark(level);
    own += end_pass(RaytraceStats::kUnmark);
  }
  glDisable(GL_SCISSOR_TEST);
  stack_.pop();

  // Every plain_stride_-th view is drawn a second time for comparison: a stride of 50 takes views
  // 0, 50, 100 and so on. It comes last, when the image of this view is no longer needed.
  if (profiling_ && plain_stride_ > 0 && traced_views_++ % plain_stride_ == 0) {
    const double t0 = now_seconds();
    render_plain(next);
    stats_.sampled_plain_seconds += now_seconds() - t0;
    stats_.sampled_view_seconds += own;
    ++stats_.sampled_views;
  }
}

// Mirrors twice: the view, for drawing, and the real source, for the record from which the path is
// rebuilt. The record has to be on the stack before trace_view() runs, because add_images() reads
// it there. If the stack refuses the record nothing is traced and nothing must be popped.
void Raytrace::reflect(const ImageView& view, const Vector3d& real_source, uint32_t surface,
                       int level, int max_level, double start, double step) {
  ++reflections_;
  const VisSurface& f = inputs_.surfaces.surfaces[surface];
  const ImageView next = mirror_view(view, f.point, f.normal, surface);
  const Interaction rec = reflection_record(inputs_.surfaces, inputs_.tables, real_source, surface);
  if (!stack_.push(rec)) return;
  if (shortcuts_.prune) set_bounds(surface, false, 0, level);
  trace_view(view, next, surface, rec.tx_image, level, max_level, start, step);
}

// Like reflect(), but the view is shifted instead of mirrored, by a factor that depends on the
// medium behind the entry face. The entry face is the one marked in the view above; the exit face
// goes into the record and the bounds.
void Raytrace::transmit(const ImageView& view, const Vector3d& real_source, uint32_t entry,
                        uint32_t exit, int level, int max_level, double start, double step) {
  ++refractions_;
  const VisSurface& in = inputs_.surfaces.surfaces[entry];
  const VisSurface& out = inputs_.surfaces.surfaces[exit];
  const double factor = shift_factor(medium_of(entry));
  const ImageView next = shift_view(view, in.point, in.normal, out.point, factor, entry);
  const Interaction rec =
      transmission_record(inputs_.surfaces, inputs_.tables, real_source, entry, exit);
  if (!stack_.push(rec)) return;
  if (shortcuts_.prune) set_bounds(entry, true, exit, level);
  trace_view(view, next, entry, rec.tx_image, level, max_level, start, step);
}

// Adds to the field arrays and the ray count without clearing them first. Returns false only when
// the tracer is not usable; a run that was aborted still returns true, and tells the share that it
// is incomplete. The viewport is put back at the end and framebuffer 0 is bound, while other GL
// state stays as the last pass left it.
bool Raytrace::run() {
  const double t0 = now_seconds();
  reflections_ = refractions_ = 0;
  stats_ = RaytraceStats{};
  if (progress_) progress_->store(0, std::memory_order_relaxed);
  if (share_) {
    units_seen_ = 0;
    claim_ = share_->claim();
    recording_ = tracer_ == 0;
    pending_.clear();
    unit_reflections_ = unit_refractions_ = 0;
    unit_stats_ = RaytraceStats{};
  }
  if (!ok()) {
    if (share_) finish_share(false);
    return false;
  }
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);

  const CalcSettings& s = *inputs_.settings;
  const bool los = (s.accumulate & kAccumulateLos) != 0;
  // Without reflection and transmission there is nothing to go down to, and the base views serve
  // the line of sight alone. The clamp keeps levels within kMaxInteractions, whatever depth the
  // settings ask for.
  const int max_level = (s.accumulate & (kAccumulateReflection | kAccumulateTransmission))
                            ? std::clamp(s.depth, 0, kMaxInteractions)
                            : 0;
  if (!los && max_level == 0) {
    if (share_) finish_share(true);
    elapsed_ = now_seconds() - t0;
    if (progress_) progress_->store(100, std::memory_order_relaxed);
    return true;
  }

  if (los && (!share_ || tracer_ == 0)) {
    // Points at the transmitter or so close that they lie in front of every
    // base view's near plane see it directly.
    for (int32_t i = 0; i < num_; ++i) {
      const Vector3d r = s.grid_point(i);
      // add_los() skips the points inside this same distance, so each point gets its direct field
      // once. Both places must use the same limit.
      if ((r - inputs_.antennas.tx).length() >= kNearTransmitter) continue;
      bool at_tx = false;
      const Complex e = los_field(path_, r, &at_tx);
      if (share_) {
        // The second value marks a point at the transmitter, for which a sum has no meaning;
        // add_seen() always queues 0 there.
        pending_.push_back({i, at_tx ? 1 : 0, e.real(), e.imag()});
        continue;
      }
      ++*out_.rays;
      if (at_tx) {
        // Set, not added: the largest double stands for a field that has no finite value at the
        // transmitter itself.
        out_.real[i] = out_.imaginary[i] = std::numeric_limits<double>::max();
      } else {
        out_.real[i] += e.real();
        out_.imaginary[i] += e.imag();
      }
    }
  }

  // The records and the bounds start from the transmitter: no interaction yet, nothing lost, no
  // distance travelled. The views of level 1 read these entries as those of their parent.
  stack_.index = -1;
  rects_[0] = PixelRect::full(resolution_);
  attenuation_bound_[0] = 1;
  distance_bound_[0] = 0;
  reflections_only_[0] = true;
  dielectric_reflection_[0] = false;
  if (shortcuts_.prune && max_level >= 1) make_bounds();
  traced_views_ = 0;
  for (int b = 0; b < 6 && !aborted(); ++b) {
    const ImageView view = base_view(b);
    ++stats_.views_per_level[0];
    begin_pass();
    // The clear also removes the marks that the views under the last base view may have left, as
    // they are not lowered when saved copies are in use.
    clear_all();
    render_surfaces(view, 0);
    end_pass(RaytraceStats::kRender);
    if (los && (!share_ || recording_)) {
      begin_pass();
      visibility(view);
      end_pass(RaytraceStats::kVisibility);
      begin_pass();
      add_los();
      end_pass(RaytraceStats::kContributions);
    }
    if (max_level >= 1 && !aborted()) {
      current_real_image_ = inputs_.antennas.tx;
      // Each base view owns a sixth of the progress, from b / 6 to (b + 1) / 6.
      descend(view, 1, max_level, b / 6.0, 1 / 6.0);
    }
    set_progress((b + 1) / 6.0);
  }

  if (share_) finish_share(!aborted());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  elapsed_ = now_seconds() - t0;
  // GL keeps an error until it is asked for, so this one may stem from a call made before run().
  // It is only printed and does not change the result.
  const GLenum err = glGetError();
  if (err != GL_NO_ERROR) std::printf("Raytrace::run glGetError() = %s!\n", gl_error_text(err));
  if (progress_) progress_->store(100, std::memory_order_relaxed);
  return true;
}

// The rays are read from the shared total in out_, which this class does not raise during a shared
// run. The other figures are those of this tracer.
RaytraceCounts Raytrace::counts() const {
  return {*out_.rays, reflections_, refractions_, elapsed_, bins_, inputs_.surfaces.count()};
}

void RaytraceCounts::print(FILE* out) const {
  std::fprintf(out, "%li rays, %i reflections and %i refractions in %g s\n",
               static_cast<long>(rays), reflections, refractions, elapsed);
  std::fprintf(out, "Number of surfaces: %u (%u actual)\n", bins, surfaces);
}

}  // namespace korvane::gpu
