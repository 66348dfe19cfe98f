/*
 * Draws a flash of blurred edge lines over the current frame, fading out within 200 ms. make()
 * builds the two targets, arm() uploads the edges, and repeated draw() calls step the state and
 * composite one picture each through render(). The states go from armed to running to finished,
 * and arm() can restart them from any of these once make() has succeeded. The shared animation
 * counter is raised on entering the running state and lowered on leaving it, so the calls stay
 * paired. The GL context must be current for the whole life of the targets, including their
 * destruction.
 */
#include "render/glow.h"

#include "gpu/targets.h"

#include <utility>

namespace korvane::render {
namespace {

constexpr const char* kIncomplete = "failed to make complete custom framebuffer object %x";

// Only level 0 is allocated, so the minifying filter has to be one without mipmaps; GL's default
// filter would leave the texture incomplete. Clamping keeps samples near a border from wrapping
// round to the opposite edge.
GLuint make_color_texture(int width, int height, GLint filter) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// A missing program gives -1, a location that the glUniform calls silently ignore.
GLint location(GLuint program, const char* name) {
  return program != 0 ? glGetUniformLocation(program, name) : -1;
}

}  // namespace

SelectionGlow::~SelectionGlow() {
  destroy();
}

bool SelectionGlow::make(int width, int height, const ProgramTable& programs,
                         const SharedArrays& arrays, AnimationCount& animations) {
  // Releases the targets of an earlier make(), so calling it again for a new window size leaks
  // nothing.
  destroy();
  // Both objects are borrowed, not copied: they must outlive this one, since destroy() may still
  // call the counter.
  arrays_ = &arrays;
  animations_ = &animations;
  full_width_ = width;
  full_height_ = height;

  GLint previous_framebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_framebuffer);

  full_texture_ = make_color_texture(width, height, GL_NEAREST);
  glGenFramebuffers(1, &glow_full_);
  glBindFramebuffer(GL_FRAMEBUFFER, glow_full_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, full_texture_, 0);
  bool ok = gpu::framebuffer_complete(kIncomplete);

  if (ok) {
    // Integer division: 1920 x 1080 gives 480 x 270, and 1023 gives 255. A side below 4 becomes 0,
    // and GL counts an attachment of zero size as incomplete.
    quarter_width_ = width / 4;
    quarter_height_ = height / 4;
    quarter_texture_ = make_color_texture(quarter_width_, quarter_height_, GL_LINEAR);
    glGenFramebuffers(1, &glow_quarter_);
    glBindFramebuffer(GL_FRAMEBUFFER, glow_quarter_);
    // The quarter framebuffer draws into a renderbuffer rather than into quarter_texture_, because
    // the blur samples that texture while writing here. Sampling the image being drawn to would be
    // undefined in GL.
    glGenRenderbuffers(1, &quarter_renderbuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, quarter_renderbuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, quarter_width_, quarter_height_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              quarter_renderbuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    ok = gpu::framebuffer_complete(kIncomplete);
  }
  // Put back before the failure path, so that destroy() does not delete a framebuffer that is
  // still bound.
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous_framebuffer));
  if (!ok) {
    destroy();
    return false;
  }

  glGenVertexArrays(1, &lines_);
  glGenBuffers(1, &lines_buffer_);
  // The vertex array remembers the buffer bound when the attribute pointer is set. arm() can
  // therefore replace the buffer's contents later without setting up the attribute again.
  glBindVertexArray(lines_);
  glBindBuffer(GL_ARRAY_BUFFER, lines_buffer_);
  glVertexAttribPointer(gpu::kAttributeVertex, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeVertex);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  // The program ids are only borrowed from the table; destroy() does not delete them. An id of 0
  // makes render() leave out the step that needs it.
  flat_ = programs.flat;
  flat_locations_ = flat_locations(flat_);
  blur_h_ = programs.blur15_h;
  blur_h_width_ = location(blur_h_, "width");
  blur_h_color_ = location(blur_h_, "color");
  blur_v_ = programs.blur15_v;
  blur_v_height_ = location(blur_v_, "height");
  blur_v_color_ = location(blur_v_, "color");
  replace_fade_ = programs.texture_replace_fade;
  replace_fade_mvp_ = location(replace_fade_, "mvp_matrix");
  replace_fade_fade_ = location(replace_fade_, "fade");
  replace_ = programs.texture_replace;
  replace_mvp_ = location(replace_, "mvp_matrix");

  state_ = kFinished;
  fade_ = 1.0f;
  return true;
}

// Replaces the previous edges entirely. A negative count or null vertices arm a flash without
// lines; otherwise 100 vertices upload 100 * 3 * 4 = 1200 bytes. Without a successful make() the
// call does nothing.
void SelectionGlow::arm(const float* vertices, int vertex_count, const Matrix4f& model) {
  if (lines_buffer_ == 0) return;
  if (vertex_count < 0 || vertices == nullptr) vertex_count = 0;
  glBindBuffer(GL_ARRAY_BUFFER, lines_buffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertex_count) * 3 * sizeof(float), vertices,
               GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  line_vertices_ = vertex_count;
  model_ = model;
  // A flash interrupted in mid-run has already raised the counter, and the next draw() will raise
  // it again, so it is lowered here first.
  if (state_ == kRunning && animations_ != nullptr) animations_->stop();
  state_ = kArmed;
  fade_ = 1.0f;
  start_ = Clock::time_point{};
}

// The time runs from the first drawn frame, not from arm(), so a delay between the two does not
// shorten the flash.
void SelectionGlow::draw(const Matrix4f& view_projection, Clock::time_point now) {
  if (glow_full_ == 0) return;
  switch (state_) {
    case kArmed:
      if (animations_ != nullptr) animations_->start();
      state_ = kRunning;
      start_ = now;
      fade_ = 1.0f;
      render(view_projection);
      return;
    case kRunning: {
      const double elapsed = std::chrono::duration<double, std::milli>(now - start_).count();
      // At 50 ms the fade is 1 - 50 / 200 = 0.75, and at exactly 200 ms a last picture with fade 0
      // is still drawn. The first call after that only ends the run and draws nothing.
      if (elapsed > kFlashMilliseconds) {
        state_ = kFinished;
        if (animations_ != nullptr) animations_->stop();
        return;
      }
      fade_ = static_cast<float>(1.0 - elapsed / kFlashMilliseconds);
      render(view_projection);
      return;
    }
    case kFinished:
      return;
  }
}

// Takes the current draw framebuffer as the destination and puts back its binding, the viewport
// and three switches at the end. The program, vertex array and texture bindings used here are left
// at 0.
void SelectionGlow::render(const Matrix4f& view_projection) {
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLint previous_framebuffer = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous_framebuffer);
  const GLboolean depth_test = glIsEnabled(GL_DEPTH_TEST);
  const GLboolean blend = glIsEnabled(GL_BLEND);
  const GLboolean cull = glIsEnabled(GL_CULL_FACE);
  const Matrix4f identity;

  // 1. The edge lines into the quarter-size target.
  glBindFramebuffer(GL_FRAMEBUFFER, glow_quarter_);
  glViewport(0, 0, quarter_width_, quarter_height_);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // Lines hidden behind other geometry must show too, and the blur passes have to overwrite the
  // target rather than mix with it.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  if (flat_ != 0 && line_vertices_ > 0) {
    const Matrix4f mvp = multiply(view_projection, model_);
    glUseProgram(flat_);
    glUniformMatrix4fv(flat_locations_.mvp_matrix, 1, GL_FALSE, mvp.data());
    glUniform4f(flat_locations_.color, 1.0f, 1.0f, 1.0f, 1.0f);
    glLineWidth(2.0f);
    glBindVertexArray(lines_);
    glDrawArrays(GL_LINES, 0, line_vertices_);
    glBindVertexArray(0);
    glLineWidth(1.0f);
  }

  // 2.-5. Blur horizontally, then vertically, each time from a copy of the target.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, quarter_texture_);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CCW);
  const struct {
    GLuint program;
    GLint size_location;
    GLint color_location;
    int size;
  } passes[] = {{blur_h_, blur_h_width_, blur_h_color_, quarter_width_},
                {blur_v_, blur_v_height_, blur_v_color_, quarter_height_}};
  for (const auto& pass : passes) {
    // Copies from the bound quarter framebuffer, so the first round picks up the sharp lines and
    // the second the horizontally blurred picture. The passes must keep this order of copy, then
    // draw. A missing program leaves the picture as it was for the next step.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, quarter_width_, quarter_height_);
    if (pass.program == 0) continue;
    glUseProgram(pass.program);
    glUniform4f(pass.color_location, 1.0f, 1.0f, 1.0f, 0.0f);
    glUniform1f(pass.size_location, static_cast<float>(pass.size));
    draw_screen_quad(*arrays_);
  }
  glBindTexture(GL_TEXTURE_2D, 0);

  // 6. Stretch the quarter image onto the full-size target.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, glow_quarter_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, glow_full_);
  // The blit covers the whole full-size target, which is why that target is not cleared first.
  glBlitFramebuffer(0, 0, quarter_width_, quarter_height_, 0, 0, full_width_, full_height_,
                    GL_COLOR_BUFFER_BIT, GL_LINEAR);

  // 7. Composite over the frame with the current fade.
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous_framebuffer));
  // The viewport matches the texture's size, so its nearest filter maps one texel to one pixel.
  glViewport(0, 0, full_width_, full_height_);
  if (replace_fade_ != 0) {
    glUseProgram(replace_fade_);
    glUniformMatrix4fv(replace_fade_mvp_, 1, GL_FALSE, identity.data());
    glUniform1f(replace_fade_fade_, fade_);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_MULTISAMPLE);
    glBindTexture(GL_TEXTURE_2D, full_texture_);
    draw_screen_quad(*arrays_);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
  }
  glUseProgram(0);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  // Leave the switches the caller had.
  for (const auto& [cap, on] : {std::pair{GL_DEPTH_TEST, depth_test}, std::pair{GL_BLEND, blend},
                                std::pair{GL_CULL_FACE, cull}}) {
    if (on) {
      glEnable(cap);
    } else {
      glDisable(cap);
    }
  }
}

// Can be called repeatedly: ids that are 0 are skipped, and the others are zeroed after deletion.
// The counter is lowered only for a running flash, because an armed one has not raised it yet.
void SelectionGlow::destroy() {
  if (state_ == kRunning && animations_ != nullptr) animations_->stop();
  if (glow_full_ != 0) glDeleteFramebuffers(1, &glow_full_);
  if (glow_quarter_ != 0) glDeleteFramebuffers(1, &glow_quarter_);
  if (quarter_renderbuffer_ != 0) glDeleteRenderbuffers(1, &quarter_renderbuffer_);
  if (full_texture_ != 0) glDeleteTextures(1, &full_texture_);
  if (quarter_texture_ != 0) glDeleteTextures(1, &quarter_texture_);
  if (lines_ != 0) glDeleteVertexArrays(1, &lines_);
  if (lines_buffer_ != 0) glDeleteBuffers(1, &lines_buffer_);
  glow_full_ = glow_quarter_ = quarter_renderbuffer_ = 0;
  full_texture_ = quarter_texture_ = lines_ = lines_buffer_ = 0;
  line_vertices_ = 0;
  state_ = kFinished;
  fade_ = 1.0f;
}

}  // namespace korvane::render
