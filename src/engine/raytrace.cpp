/*
 * Sums the field at a grid of receiver points by the image method, using OpenGL to find which
 * points each image of the transmitter sees. run draws six base views and adds the direct field;
 * descend then counts surface IDs in the picture and goes through reflect or transmit into
 * trace_view, which recurses. The stencil holds the window a nested view is seen through, the
 * depth texture feeds the visibility test, and stack_ holds the interactions of the current path.
 * Marks and stack entries are undone in reverse order. Building the object and running it need a
 * current GL context.
 */
#include "engine/raytrace.h"

#include "engine/image_method_records.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "engine/raytrace_ids.h"

namespace korvane {

namespace {

// Only differences between two results mean anything. The steady clock never jumps when the system
// time is changed.
double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Keeps the element order. The matrices are uploaded with the transpose flag off, so m.m must
// already be in the column order OpenGL reads.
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

// Points closer to the transmitter than this are outside every base view's
// near plane (0.05 m, up to 0.087 m in the corners): they see it directly.
constexpr double kNearTransmitter = 0.09;

}  // namespace

// Entry 0 counts the base views, entry n the image views reached after n interactions.
int64_t RaytraceStats::views() const {
  int64_t n = 0;
  for (int64_t v : views_per_level) n += v;
  return n;
}

// Checks the sizes and output pointers before any GL object is made. A failure does not throw: the
// text goes to error_ and the object stays constructed. The progress and abort pointers are only
// stored, so what they point to must outlive the run.
Raytrace::Raytrace(RaytraceInputs inputs, FieldSums out, const RaytracePrograms& programs,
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
  // The bounds span the scene and the receiver area together, so the base views also take in grid
  // points outside the scene box.
  view_min_ = min(inputs_.scene_min, s.rx_area_min);
  view_max_ = max(inputs_.scene_max, s.rx_area_max);
  // Pictures are drawn from this snapped position, whereas image positions and field values start
  // from inputs_.antennas.tx. Keep the two apart when changing either.
  eye_ = snap_transmitter_for_images(s);
  path_.antennas = inputs_.antennas;
  path_.tables = inputs_.tables;
  // The distance-to-amplitude limit of the power limit, as the settings derive it.
  CalcSettings limit;
  // Only the wavelength and the power limit are copied, so max_d_to_a follows from these two and
  // not from a value already stored in the caller's settings.
  limit.wavelength = s.wavelength;
  limit.power_limit = s.power_limit;
  limit.update_power_limit_amplitudes();
  path_.max_d_to_a = limit.max_d_to_a;
  // num_ sizes visibility_data_, but glReadPixels fills it with numx_ * numy_ bytes, so the two
  // must agree. A 200 by 100 grid needs num_ = 20000.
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
  visibility_data_.assign(static_cast<size_t>(num_), 0);
  create_gpu_objects();
}

Raytrace::~Raytrace() {
  destroy_gpu_objects();
}

// A zero hist_fbo_ means there is no GPU target, so even kGpu falls back to the CPU count.
// Automatic mode also picks the CPU under a software renderer, where the picture already lies in
// main memory.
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

// Returns false with the reason in error_, keeping the first message. Only the size check returns
// early, before anything is created; after a later failure the remaining objects are still made,
// and the destructor frees them.
bool Raytrace::create_gpu_objects() {
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (renderer) {
    // A match on any of these names marks a renderer that runs on the CPU, which histogram_on_cpu
    // takes into account.
    const std::string r(renderer);
    for (const char* name : {"llvmpipe", "softpipe", "Software", "SWR", "lavapipe"})
      if (r.find(name) != std::string::npos) software_renderer_ = true;
  }
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (resolution_ > max_size || numx_ > max_size || numy_ > max_size) {
    error_ = "image-method targets exceed the largest texture size";
    return false;
  }
  char message[128];

  // Off-screen framebuffer: ID colours and depth with stencil, both textures
  // so that the passes can read them without copies.
  glGenTextures(1, &color_tex_);
  glBindTexture(GL_TEXTURE_2D, color_tex_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, resolution_, resolution_, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               nullptr);
  // Nearest filtering keeps each texel an exact ID. A mix of two ID colours could name a third
  // surface.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glGenTextures(1, &depth_stencil_tex_);
  glBindTexture(GL_TEXTURE_2D, depth_stencil_tex_);
  // Depth and stencil share one texture: 24 bits for the depth comparison in visibility, 8 bits
  // for the nesting level of the image views.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, resolution_, resolution_, 0, GL_DEPTH_STENCIL,
               GL_UNSIGNED_INT_24_8, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_tex_, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D,
                         depth_stencil_tex_, 0);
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
      std::fprintf(stderr, "failed to make complete histogram FBO %x\n", status);
      glDeleteFramebuffers(1, &hist_fbo_);
      glDeleteTextures(1, &hist_tex_);
      hist_fbo_ = hist_tex_ = 0;
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  // Depth comparison sampler: zero border, nearest, "less" against the reference.
  glGenSamplers(1, &depth_sampler_);
  // With GL_LESS the lookup gives 1 where the reference depth is in front of the stored one. A
  // point that projects outside the picture meets the border depth 0, which no reference in range
  // can be less than, so it counts as unseen.
  glSamplerParameteri(depth_sampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(depth_sampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glSamplerParameteri(depth_sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glSamplerParameteri(depth_sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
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
  glEnableVertexAttribArray(0);
  // Each vertex takes six floats: the position at byte 0 and the ID colour at byte 12, with a
  // stride of 24 bytes.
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
    // A name the program does not have yields -1, and glUniform calls silently ignore that
    // location. Renaming a uniform in a shader therefore raises no error here.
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
  }
  if (hp != 0) {
    u_bins_ = glGetUniformLocation(hp, "bins");
    u_color_map_ = glGetUniformLocation(hp, "color_map");
  } else if (hist_fbo_ != 0) {
    // Without the histogram program the target has no use. Zeroing the names is what makes
    // histogram_on_cpu choose the CPU.
    glDeleteFramebuffers(1, &hist_fbo_);
    glDeleteTextures(1, &hist_tex_);
    hist_fbo_ = hist_tex_ = 0;
  }
  return error_.empty();
}

// The glDelete calls skip the name 0, so this works after a partial creation, and clearing the
// members makes a second call harmless.
void Raytrace::destroy_gpu_objects() {
  const GLuint fbos[] = {fbo_, vis_fbo_, hist_fbo_};
  const GLuint textures[] = {color_tex_, depth_stencil_tex_, vis_tex_, hist_tex_};
  const GLuint buffers[] = {surface_vbo_, quad_vbo_, points_vbo_};
  const GLuint arrays[] = {surface_vao_, quad_vao_, points_vao_};
  // GLEW entry points are pointers that stay null until it is initialised, so they can be tested
  // like this.
  if (glDeleteFramebuffers == nullptr) return;  // no context was ever made
  glDeleteFramebuffers(3, fbos);
  glDeleteTextures(4, textures);
  glDeleteBuffers(3, buffers);
  glDeleteVertexArrays(3, arrays);
  if (depth_sampler_) glDeleteSamplers(1, &depth_sampler_);
  fbo_ = vis_fbo_ = hist_fbo_ = 0;
  color_tex_ = depth_stencil_tex_ = vis_tex_ = hist_tex_ = 0;
  surface_vbo_ = quad_vbo_ = points_vbo_ = 0;
  surface_vao_ = quad_vao_ = points_vao_ = 0;
  depth_sampler_ = 0;
}

void Raytrace::begin_pass() {
  if (profiling_) pass_start_ = now_seconds();
}

void Raytrace::end_pass(RaytraceStats::Pass pass) {
  if (!profiling_) return;
  // GL calls only queue work, so the clock must wait for the GPU to finish. The contributions pass
  // runs purely on the CPU and needs no wait. With profiling off no such wait happens at all.
  if (pass != RaytraceStats::kContributions) glFinish();
  stats_.seconds[pass] += now_seconds() - pass_start_;
}

ImageView Raytrace::base_view(int b) const {
  // The base views differ only in the index b; eye point and bounds are the same for all six.
  return make_base_view(b, eye_, view_min_, view_max_);
}

// glClear obeys the write masks, and other passes switch some of them off, so all are opened
// first. This is the only place that clears the stencil, which is why it may run at the start of a
// base view but not inside the recursion.
void Raytrace::clear_all() {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, resolution_, resolution_);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xff);
  glClearColor(1, 1, 1, 0);
  glClearDepth(1);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// With only_surface set, just that surface is drawn and neither culling nor all_walls applies.
// Otherwise walls that follow each other in the vertex buffer are merged to save draw ranges:
// first 0, count 12 and then first 12, count 6 become one range of 18 vertices. A culled wall in
// between breaks the range.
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

// Loads the uniforms that the flat colour program needs for one view. draw_quad overwrites the
// same uniforms, so this has to run again before surfaces are drawn. Surfaces are cut by
// clip_plane2, while visibility cuts grid points by clip_plane.
void set_surface_uniforms(GLuint program, int u_mvp, int u_mv, int u_clip, int u_discarded,
                          const ImageView& view, uint32_t discarded) {
  glUseProgram(program);
  const auto mvp = to_float(view.mvp), mv = to_float(view.model_view);
  glUniformMatrix4fv(u_mvp, 1, GL_FALSE, mvp.data());
  glUniformMatrix4fv(u_mv, 1, GL_FALSE, mv.data());
  glUniform4f(u_clip, static_cast<float>(view.clip_plane2[0]),
              static_cast<float>(view.clip_plane2[1]), static_cast<float>(view.clip_plane2[2]),
              static_cast<float>(view.clip_plane2[3]));
  const auto c = id_color(discarded);
  // The fourth component is a switch: 1 when there is a surface to leave out, 0 for kNoSurface.
  glUniform4f(u_discarded, c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f,
              discarded == kNoSurface ? 0.0f : 1.0f);
  // Mirroring reverses the winding of triangles, so the parity of the view decides which winding
  // counts as the front.
  glFrontFace(view.parity ? GL_CW : GL_CCW);
}

}  // namespace

// Draws ID colours and depth of a view, limited to pixels whose stencil has reached level. Level 0
// passes everywhere, as a base view needs; a nested view is drawn only inside the window that
// mark_surface made. The surface the view was made through is passed as the one to discard, since
// it would otherwise stand in front of the scene.
void Raytrace::render_surfaces(const ImageView& view, int level) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, resolution_, resolution_);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_LEQUAL, level, 0xff);  // where the stencil is at least `level`
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glEnable(GL_CLIP_DISTANCE0);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  set_surface_uniforms(programs_.flat_color_clip, u_mvp_, u_mv_, u_clip_, u_discarded_, view,
                       view.surface);
  draw_walls(view, false, kNoSurface);
}

// Raises the stencil by one where the surface is the nearest thing in the parent view. At level 2,
// pixels holding 1 lie in the window of the first interaction; those showing the surface become 2
// and the rest keep their value. unmark takes the same step back.
void Raytrace::mark_surface(const ImageView& view, int level, uint32_t surface) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, resolution_, resolution_);
  glDepthMask(GL_TRUE);
  // All views share one depth buffer, and an earlier sibling has overwritten it. The depth of the
  // parent view is therefore drawn afresh, without colour, before the surface can be tested
  // against it.
  glClear(GL_DEPTH_BUFFER_BIT);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(0xff);
  glStencilFunc(GL_LEQUAL, level - 1, 0xff);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDisable(GL_BLEND);
  glEnable(GL_CLIP_DISTANCE0);
  set_surface_uniforms(programs_.flat_color_clip, u_mvp_, u_mv_, u_clip_, u_discarded_, view,
                       view.surface);
  draw_walls(view, false, kNoSurface);
  glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
  // The surface is already in the depth buffer from the draw above, with the same matrices. Its
  // own pixels come out equal, and GL_LESS would reject them all.
  glDepthFunc(GL_LEQUAL);
  set_surface_uniforms(programs_.flat_color_clip, u_mvp_, u_mv_, u_clip_, u_discarded_, view,
                       kNoSurface);
  draw_walls(view, false, surface);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glDepthFunc(GL_LESS);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Fills the picture at the near plane; the caller sets masks, stencil and depth state to decide
// what that changes.
void Raytrace::draw_quad() {
  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  glUseProgram(programs_.flat_color_clip);
  glUniformMatrix4fv(u_mvp_, 1, GL_FALSE, identity);
  glUniformMatrix4fv(u_mv_, 1, GL_FALSE, identity);
  // This plane has the distance 1 at every point with w = 1, so it cuts nothing off the quad. The
  // zero at the end of the next uniform turns the discard off as well.
  glUniform4f(u_clip_, 0, 0, 0, 1);
  glUniform4f(u_discarded_, 1, 1, 1, 0);
  glBindVertexArray(quad_vao_);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Makes grid points seen outside the window fail the depth comparison in visibility. It must come
// after render_surfaces, whose depth it overwrites, and before visibility.
void Raytrace::block_outside(int level) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, resolution_, resolution_);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_GREATER, level, 0xff);  // where the stencil is below `level`
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  // The quad lies on the near plane: depth 0 hides every grid point behind it.
  glEnable(GL_DEPTH_TEST);
  // GL writes depth only while the depth test is enabled, so the test is set to pass always
  // instead of being switched off.
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_TRUE);
  draw_quad();
  glDepthFunc(GL_LESS);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Undoes mark_surface once the view and all views nested in it are done. Pixels at level drop to
// level - 1, so the next sibling finds the stencil as its parent left it.
void Raytrace::unmark(int level) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, resolution_, resolution_);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(0xff);
  glStencilFunc(GL_LEQUAL, level, 0xff);  // where the stencil is at least `level`
  glStencilOp(GL_KEEP, GL_DECR, GL_DECR);
  // With the test off no depth is written, and the stencil takes the pass operation, a decrement.
  glDisable(GL_DEPTH_TEST);
  draw_quad();
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glEnable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Draws the grid as a picture of numx_ by numy_ pixels and reads it back, one byte per point,
// nonzero where the view sees it. The depth texture must hold this same view, and for a nested
// view block_outside must have run. The returned reference is to a shared buffer that the next
// call overwrites.
const std::vector<uint8_t>& Raytrace::visibility(const ImageView& view) {
  const CalcSettings& s = *inputs_.settings;
  glBindFramebuffer(GL_FRAMEBUFFER, vis_fbo_);
  glViewport(0, 0, numx_, numy_);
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
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, depth_stencil_tex_);
  // The sampler object overrides the texture's own settings and switches on depth comparison. It
  // is unbound after the draw so that later texture reads on unit 0 are not compared.
  glBindSampler(0, depth_sampler_);
  glBindVertexArray(quad_vao_);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindSampler(0, 0);
  // The default alignment of 4 would pad the rows: a row of 5 points would take 8 bytes and shift
  // all later ones.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, numx_, numy_, GL_RED, GL_UNSIGNED_BYTE, visibility_data_.data());
  glEnable(GL_DEPTH_TEST);
  return visibility_data_;
}

// Counts how many pixels show each surface in the picture now in fbo_, by a read-back or by
// drawing points. The result lives in a member that the next call overwrites, so a caller that
// recurses must take a copy.
const std::vector<uint8_t>& Raytrace::histogram() {
  vis_surfaces_data_.assign(bins_, 0);
  if (histogram_on_cpu()) {
    // One read-back of the ID image, counted here.
    const size_t pixels = static_cast<size_t>(resolution_) * static_cast<size_t>(resolution_);
    rgba_.resize(pixels * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, resolution_, resolution_, GL_RGBA, GL_UNSIGNED_BYTE, rgba_.data());
    count_surface_pixels(rgba_.data(), pixels, bins_, vis_surfaces_data_.data());
    return vis_surfaces_data_;
  }
  // The points depend only on the resolution, so they are built at the first GPU count and then
  // kept. At resolution 4 the coordinates are 0.125, 0.375, 0.625 and 0.875.
  if (points_vao_ == 0) {
    // One point per framebuffer pixel, at the pixel centre.
    std::vector<float> pts;
    pts.reserve(static_cast<size_t>(resolution_) * static_cast<size_t>(resolution_) * 2);
    for (int j = 0; j < resolution_; ++j)
      for (int i = 0; i < resolution_; ++i) {
        pts.push_back((static_cast<float>(i) + 0.5f) / static_cast<float>(resolution_));
        pts.push_back((static_cast<float>(j) + 0.5f) / static_cast<float>(resolution_));
      }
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
  glEnable(GL_BLEND);
  // Additive blending sums the points that fall on the same bin. A bin is one normalised byte, so
  // its sum stops at 255 instead of wrapping round to a small count.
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
  glDrawArrays(GL_POINTS, 0, resolution_ * resolution_);
  glDisable(GL_BLEND);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, static_cast<GLsizei>(bins_), 1, GL_RED, GL_UNSIGNED_BYTE,
               vis_surfaces_data_.data());
  glEnable(GL_DEPTH_TEST);
  return vis_surfaces_data_;
}

// Draws one view without any nesting and returns only when the GPU has finished the picture.
void Raytrace::render_plain(const ImageView& view) {
  clear_all();
  render_surfaces(view, 0);
  glFinish();
}

void Raytrace::set_progress(double fraction) {
  if (!progress_) return;
  // Stops at 99, because 100 is stored by run itself when it ends. A fraction of 0.375 gives 37,
  // and a value not above the stored one is dropped, so the display never moves back.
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

// Adds the direct field at each point marked by the last visibility call. Points close to the
// transmitter are left out here because run has already added them once.
void Raytrace::add_los() {
  const CalcSettings& s = *inputs_.settings;
  for (int32_t i = 0; i < num_; ++i) {
    if (!visibility_data_[static_cast<size_t>(i)]) continue;
    const Vector3d r = s.grid_point(i);
    if ((r - inputs_.antennas.tx).length() < kNearTransmitter) continue;  // done up front
    ++*out_.rays;
    bool at_tx = false;
    const Complex e = los_field(path_, r, &at_tx);
    out_.real[i] += e.real();
    out_.imaginary[i] += e.imag();
  }
}

// Adds the field of the path now on stack_ at each visible point. Visibility comes from a picture
// of limited resolution, so reconstruct_path still has the last word, and a point it rejects adds
// neither field nor ray.
void Raytrace::add_images() {
  const CalcSettings& s = *inputs_.settings;
  for (int32_t i = 0; i < num_; ++i) {
    if (!visibility_data_[static_cast<size_t>(i)]) continue;
    const Vector3d r = s.grid_point(i);
    if (!reconstruct_path(stack_, r)) continue;
    ++*out_.rays;
    const Complex e = image_field(path_, stack_, r);
    out_.real[i] += e.real();
    out_.imaginary[i] += e.imag();
  }
}

// Follows each surface that shows enough pixels in the current picture, which must be that of
// view. level is the number of interactions the new views will have, and start and step give the
// slice of the progress range this call may use.
void Raytrace::descend(const ImageView& view, int level, int max_level, double start, double step) {
  const CalcSettings& s = *inputs_.settings;
  const auto& surfaces = inputs_.surfaces.surfaces;
  begin_pass();
  // The counts of this view: the recursion below overwrites the image.
  const std::vector<uint8_t> counts = histogram();
  end_pass(RaytraceStats::kHistogram);
  const bool reflect_on = (s.accumulate & kAccumulateReflection) != 0;
  const bool transmit_on = (s.accumulate & kAccumulateTransmission) != 0;
  // At least one pixel is required, so a surface that does not appear at all is never followed,
  // even with a setting of 0.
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
  // The views are counted first so that the progress slice can be shared evenly. In base view 2
  // with 4 views to follow, start is 0.333 and share is 0.042, so the first one ends at 0.375.
  for (uint32_t i = 0; i < surfaces.size(); ++i) calls += int(reflects(i)) + int(transmits(i));
  if (calls == 0) return;
  const double share = step / calls;
  // Progress is reported only for the first two levels; deeper slices are too thin to move a whole
  // percent by much.
  const bool subdivide = level < 3;
  double at = start;
  // Nested calls change current_real_image_, so every surface in the loop works from this copy,
  // and the member is put back at the end.
  const Vector3d source = current_real_image_;
  for (uint32_t i = 0; i < surfaces.size() && !aborted(); ++i) {
    if (reflects(i)) {
      reflect(view, source, i, level, max_level, at, share);
      at += share;
      if (subdivide) set_progress(at);
    }
    if (transmits(i) && !aborted()) {
      transmit(view, source, i, exit_of(i), level, max_level, at, share);
      at += share;
      if (subdivide) set_progress(at);
    }
  }
  current_real_image_ = source;
}

// Handles one image view from marking its window to adding its field and recursing. The caller has
// already pushed the interaction, and this method pops it, so each successful push needs exactly
// one call. An abort skips only the recursion; the unmark and the pop still run.
void Raytrace::trace_view(const ImageView& view, const ImageView& next, uint32_t surface,
                          const Vector3d& image, int level, int max_level, double start,
                          double step) {
  ++stats_.views_per_level[static_cast<size_t>(level)];

  begin_pass();
  mark_surface(view, level, surface);
  end_pass(RaytraceStats::kMark);
  begin_pass();
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearColor(1, 1, 1, 0);
  // The stencil is left out on purpose: it still holds the window just marked and those of the
  // outer levels.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  render_surfaces(next, level);
  end_pass(RaytraceStats::kRender);
  begin_pass();
  block_outside(level);
  end_pass(RaytraceStats::kBlock);
  begin_pass();
  visibility(next);
  end_pass(RaytraceStats::kVisibility);
  begin_pass();
  add_images();
  end_pass(RaytraceStats::kContributions);

  if (level < max_level && !aborted()) {
    // The next level mirrors or shifts this image, not the transmitter.
    current_real_image_ = image;
    descend(next, level + 1, max_level, start, step);
  }
  begin_pass();
  unmark(level);
  end_pass(RaytraceStats::kUnmark);
  stack_.pop();
}

// Builds the mirrored view for drawing and the record for the path, with the new image taken from
// real_source. If the stack refuses the record nothing has been drawn or marked yet, so returning
// leaves all state in balance.
void Raytrace::reflect(const ImageView& view, const Vector3d& real_source, uint32_t surface,
                       int level, int max_level, double start, double step) {
  ++reflections_;
  const VisSurface& f = inputs_.surfaces.surfaces[surface];
  const ImageView next = mirror_view(view, f.point, f.normal, surface);
  const Interaction rec = reflection_record(inputs_.surfaces, inputs_.tables, real_source, surface);
  if (!stack_.push(rec)) return;
  trace_view(view, next, surface, rec.tx_image, level, max_level, start, step);
}

// Works like reflect, but for a path through a wall from the entry face to the exit face. The view
// is shifted instead of mirrored, by a factor that depends on the medium of the entry face, and
// only the entry face is marked in the stencil.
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
  trace_view(view, next, entry, rec.tx_image, level, max_level, start, step);
}

// Adds to whatever the output arrays and the ray counter already hold; it does not clear them.
// False comes back only when ok() fails, and an abort ends the loops early but still returns true.
bool Raytrace::run() {
  const double t0 = now_seconds();
  reflections_ = refractions_ = 0;
  stats_ = RaytraceStats{};
  if (progress_) progress_->store(0, std::memory_order_relaxed);
  if (!ok()) return false;
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);

  const CalcSettings& s = *inputs_.settings;
  const bool los = (s.accumulate & kAccumulateLos) != 0;
  // Without reflection and transmission the depth setting has no effect and only direct rays
  // remain. The clamp bounds both the recursion and the path stack.
  const int max_level = (s.accumulate & (kAccumulateReflection | kAccumulateTransmission))
                            ? std::clamp(s.depth, 0, kMaxInteractions)
                            : 0;
  if (!los && max_level == 0) {
    elapsed_ = now_seconds() - t0;
    if (progress_) progress_->store(100, std::memory_order_relaxed);
    return true;
  }

  if (los) {
    // Points at the transmitter or so close that they lie in front of every
    // base view's near plane see it directly.
    for (int32_t i = 0; i < num_; ++i) {
      const Vector3d r = s.grid_point(i);
      if ((r - inputs_.antennas.tx).length() >= kNearTransmitter) continue;
      ++*out_.rays;
      bool at_tx = false;
      const Complex e = los_field(path_, r, &at_tx);
      if (at_tx) {
        // The field has no finite value at the transmitter itself, so the largest double marks the
        // point. Adding a field of ordinary size later leaves it unchanged.
        out_.real[i] = out_.imaginary[i] = std::numeric_limits<double>::max();
      } else {
        out_.real[i] += e.real();
        out_.imaginary[i] += e.imag();
      }
    }
  }

  // Empties the path stack, so nothing from an earlier run can enter a path.
  stack_.index = -1;
  for (int b = 0; b < 6 && !aborted(); ++b) {
    const ImageView view = base_view(b);
    ++stats_.views_per_level[0];
    begin_pass();
    // The order matters: descend counts IDs in the picture drawn here and then overwrites it, so
    // the direct field must be taken first.
    clear_all();
    render_surfaces(view, 0);
    end_pass(RaytraceStats::kRender);
    if (los) {
      begin_pass();
      visibility(view);
      end_pass(RaytraceStats::kVisibility);
      begin_pass();
      add_los();
      end_pass(RaytraceStats::kContributions);
    }
    if (max_level >= 1 && !aborted()) {
      current_real_image_ = inputs_.antennas.tx;
      // Each base view owns one sixth of the progress range: view 3 starts at 0.5 and may fill it
      // up to 0.667.
      descend(view, 1, max_level, b / 6.0, 1 / 6.0);
    }
    set_progress((b + 1) / 6.0);
  }

  // The default framebuffer is bound and the caller's viewport restored. Other GL state, such as
  // the program in use and the enabled tests, stays as the last pass left it.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  elapsed_ = now_seconds() - t0;
  const GLenum err = glGetError();
  // An error is only printed and does not change the result. glGetError reports one flag per call,
  // and it may stem from GL calls made before this run.
  if (err != GL_NO_ERROR) std::printf("Raytrace::run glGetError() = %s!\n", gl_error_text(err));
  if (progress_) progress_->store(100, std::memory_order_relaxed);
  return true;
}

// The reflections, refractions and time belong to the last run, while the rays come from the
// caller's counter, which run adds to without resetting.
void Raytrace::report_counts(FILE* out) const {
  std::fprintf(out, "%li rays, %i reflections and %i refractions in %g s\n",
               static_cast<long>(*out_.rays), reflections_, refractions_, elapsed_);
  std::fprintf(out, "Number of surfaces: %u (%u actual)\n", bins_, inputs_.surfaces.count());
}

}  // namespace korvane
