/*
 * Turns a grid of losses into a coloured texture on the GPU and draws it with its legend,
 * information panel, warning and probe text. The constructor runs build(), which encodes the
 * losses into a data texture, doubles that texture's size in upsample() steps, and then lets
 * recolour() paint the colour texture from it. Later range or contour changes go through
 * recolour() alone, so the data texture stays as built and the probe can read losses back from it.
 * The data and colour textures end up the same size, which lets one pair of texel indices address
 * both. Drawing and probing do nothing useful until valid_ is true, and all GL work needs the
 * context current.
 */
#include "render/signal_gl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gpu/targets.h"
#include "render/gl_state.h"
#include "render/text.h"

namespace korvane::render {

namespace {

constexpr const char* kLabelFace = "Century Gothic";
// Width in pixels of both the panel's texture and its viewport; sharing one constant keeps the
// text at one texel per pixel.
constexpr int kPanelWidth = 220;
constexpr const char* kFramebufferMessage = "failed to make complete custom framebuffer object %x";

// Takes one pending GL error and clears it. The step number only says which check saw the error:
// it was raised somewhere between the previous check and this one, or before the first one by
// other code.
void report_error(int step) {
  const GLenum e = glGetError();
  if (e != GL_NO_ERROR) std::printf("%i. gl_signal glGetError() returned %i!\n", step, e);
}

// An RGBA8 texture of the given size and filtering, clamped at the edges.
GLuint new_texture(int width, int height, GLint min_filter, GLint mag_filter,
                   const void* pixels = nullptr) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // With null pixels this only reserves storage, whose contents are undefined until a pass has
  // drawn into it.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  // The texture stays bound on return, and build() relies on that to set the anisotropy of the
  // colour texture.
  return t;
}

// A framebuffer drawing into `texture`; 0 after the incomplete-framebuffer message.
GLuint framebuffer_on(GLuint texture) {
  GLuint f = 0;
  glGenFramebuffers(1, &f);
  glBindFramebuffer(GL_FRAMEBUFFER, f);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  if (!gpu::framebuffer_complete(kFramebufferMessage)) {
    // Nothing is left for the caller to release on failure, so a result of 0 can be stored or
    // passed to delete_framebuffer() as it is.
    glDeleteFramebuffers(1, &f);
    return 0;
  }
  return f;
}

// Zeroes the caller's variable through the reference, so deleting twice does nothing the second
// time. upsample() and the destructor can both run over the same member because of this.
void delete_texture(GLuint& t) {
  if (t != 0) glDeleteTextures(1, &t);
  t = 0;
}

void delete_framebuffer(GLuint& f) {
  if (f != 0) glDeleteFramebuffers(1, &f);
  f = 0;
}

// A full-screen pass of `program` reading `source` on unit 0 into the framebuffer bound.
void full_screen_pass(const SharedArrays& arrays, GLuint program, GLuint source) {
  // The caller must have bound the target framebuffer and set the viewport to its size, since the
  // quad fills whatever viewport is current. Source and target must be different textures:
  // sampling a texture while drawing into it is undefined in GL.
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "data"), 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source);
  draw_screen_quad(arrays);
}

// glUniform1f writes to the program in use, not to the one passed here, so the caller must call
// glUseProgram(program) first. A name the program lacks gives location -1, which GL ignores
// without an error.
void set_float(GLuint program, const char* name, double value) {
  glUniform1f(glGetUniformLocation(program, name), static_cast<float>(value));
}

}  // namespace

SignalGL::SignalGL(const SignalGLContext& context, Snapshot& snapshot,
                   const std::vector<double>& filtered, bool contours)
    : context_(context), snapshot_(&snapshot), contours_(contours) {
  // build() also sets valid_ itself partway through, because recolour() refuses to run without it;
  // this assignment settles the final value.
  valid_ = build(filtered);
}

// Needs the context current. The destructor has to be defined here, where text.h is included,
// because the header only forward-declares TextLabel and unique_ptr needs the full type to delete
// it. The labels are destroyed after this body has run.
SignalGL::~SignalGL() {
  delete_texture(data_texture_);
  delete_texture(color_texture_);
  delete_texture(palette_texture_);
  delete_texture(banded_texture_);
  delete_framebuffer(data_framebuffer_);
  delete_framebuffer(color_framebuffer_);
  if (quad_ != 0) glDeleteVertexArrays(1, &quad_);
  if (quad_buffer_ != 0) glDeleteBuffers(1, &quad_buffer_);
  if (legend_ != 0) glDeleteVertexArrays(1, &legend_);
  if (legend_buffer_ != 0) glDeleteBuffers(1, &legend_buffer_);
  if (probe_lines_ != 0) glDeleteVertexArrays(1, &probe_lines_);
  if (probe_buffer_ != 0) glDeleteBuffers(1, &probe_buffer_);
  delete_texture(panel_texture_);
}

// Everything up to the grid check works without GL objects, so the range, the legend colours and
// the information lines are filled in even for a map that turns out not valid. After that, a
// failure returns false and leaves the textures made so far to the destructor.
bool SignalGL::build(const std::vector<double>& filtered) {
  range_ = signal_range(snapshot_->min_db, snapshot_->max_db);
  panel_rows_ = snapshot_->method == Method::kLocal ? 19 : 25;
  snapshot_->update_derived();
  model_ = Matrix4f(snapshot_->rx_area_transform);
  const int32_t grid_x = snapshot_->numx, grid_y = snapshot_->numy;
  const auto& palette = signal_palette();
  for (int i = 0; i < 16; ++i) {
    // Swatch 0 takes palette entry 240 and swatch 15 takes entry 0, so the legend runs from the
    // top of the palette down. These are the same 16 entries the banded palette uses, in reverse
    // order.
    for (int c = 0; c < 3; ++c) legend_colours_[i][c] = palette[240 - 16 * i][c] / 255.0f;
  }
  info_lines_ = info_panel_lines(*snapshot_, context_.use_inches);
  // The sign test comes first so that the casts to size_t only see positive numbers. The product
  // is formed in size_t because a grid of 70000 x 70000 has 4.9 billion cells, more than 32 bits
  // hold.
  if (grid_x <= 0 || grid_y <= 0 ||
      filtered.size() != static_cast<size_t>(grid_x) * static_cast<size_t>(grid_y)) {
    std::printf("gl_signal: the map does not match its %i x %i grid\n", grid_x, grid_y);
    return false;
  }
  // A grid above the texture limit is shown downsampled (the map file keeps it whole).
  const DisplayMap shown = display_map(filtered, grid_x, grid_y);
  // From here on the sizes are those of the map as shown, which may be smaller than the snapshot's
  // grid.
  const int32_t numx = shown.numx, numy = shown.numy;
  if (context_.programs == nullptr || context_.arrays == nullptr) return false;

  SavedState saved;
  // The data texels are encoded numbers, alpha byte included, so the passes must write them
  // unchanged; blending would mix them with the old contents.
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  steps_ = upsampling_steps(numx, numy);
  // Allocated at the final size before the data has been refined: a 100 x 80 map with 2 steps gets
  // a 400 x 320 colour texture. Each upsample() doubles width_ and height_, so after steps_ calls
  // the two sizes agree.
  const int color_width = numx << steps_, color_height = numy << steps_;
  color_texture_ = new_texture(color_width, color_height, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
  if (context_.programs->map_anisotropy > 0) {
    // Acts on the texture bound at the moment, so it must come before the next new_texture() call.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                    context_.programs->map_anisotropy);
  }
  report_error(1);

  std::vector<uint8_t> texels(256 * 4);
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) texels[4 * i + c] = palette[i][c];
    // Alpha 200 of 255 makes the map about 78 % opaque, before any fade given to draw_map().
    texels[4 * i + 3] = 200;
  }
  palette_texture_ = new_texture(256, 1, GL_NEAREST, GL_NEAREST, texels.data());
  report_error(2);
  std::vector<uint8_t> bands(16 * 4);
  // Band i copies palette entry 16 * i, which starts at byte 64 * i; band 3, for example, is entry
  // 48. The first entry of each block of 16 stands for the whole block, giving flat colours
  // between contour lines.
  for (int i = 0; i < 16; ++i) std::copy_n(&texels[4 * 16 * i], 4, &bands[4 * i]);
  banded_texture_ = new_texture(16, 1, GL_NEAREST, GL_NEAREST, bands.data());
  report_error(3);

  texels.assign(shown.values.size() * 4, 0);
  for (size_t i = 0; i < shown.values.size(); ++i) {
    const auto t = loss_texel(shown.values[i]);
    std::copy(t.begin(), t.end(), &texels[4 * i]);
  }
  // These must be set before upsample(), which doubles them to find the size of its targets.
  width_ = numx;
  height_ = numy;
  data_texture_ = new_texture(numx, numy, GL_NEAREST, GL_NEAREST, texels.data());
  report_error(4);

  for (int k = 0; k < steps_; ++k) {
    if (!upsample()) return false;
  }
  // The framebuffers are made only after the upsampling, because each step deletes data_texture_
  // and puts a new one in its place.
  color_framebuffer_ = framebuffer_on(color_texture_);
  data_framebuffer_ = framebuffer_on(data_texture_);
  if (color_framebuffer_ == 0 || data_framebuffer_ == 0) return false;
  make_quad();
  // recolour() returns at once on a map that isn't valid, so the flag has to be raised before the
  // first colouring.
  valid_ = true;
  recolour();
  make_panel();
  report_error(5);
  const ProgramTable& p = *context_.programs;
  title_ = std::make_unique<TextLabel>(p, "Power Loss in dB", 160, 22, 18, kAlignLeft,
                                       kModeCentredLine, kLabelFace);
  warning_ = std::make_unique<TextLabel>(p, "Showing signal over modified scene", 400, 22, 18,
                                         kAlignLeft, kModeCentredLine, kLabelFace);
  return true;
}

// The lines are refreshed even for a map that isn't valid, so info_lines() stays current; only the
// texture work is skipped.
void SignalGL::update_info_panel() {
  info_lines_ = info_panel_lines(*snapshot_, context_.use_inches);
  if (!valid_) return;
  delete_texture(panel_texture_);
  panel_texture_ = 0;
  make_panel();
}

void SignalGL::make_panel() {
  // One right-aligned line per 19-pixel row, top row first; the mask becomes the alpha of a
  // white texture. As many rows as lines: the optional lines (layered walls, losses by
  // material) pushed the last ones, the power and the time, off a fixed number of rows.
  panel_rows_ =
      std::max(snapshot_->method == Method::kLocal ? 19 : 25, static_cast<int>(info_lines_.size()));
  // With 25 rows the texture is 475 pixels high.
  const int rows = panel_rows_, height = rows * 19;
  std::vector<uint8_t> rgba(static_cast<size_t>(kPanelWidth) * height * 4, 255);
  // Sets just the alpha bytes to 0, so the panel starts as transparent white. White under the
  // clear parts keeps linear filtering from darkening the edges of the letters.
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 0;
  for (int row = 0; row < rows && row < static_cast<int>(info_lines_.size()); ++row) {
    const std::vector<uint8_t> mask =
        rasterise_label(info_lines_[static_cast<size_t>(row)], kPanelWidth, 19, 18, kAlignRight,
                        kModeCentredLine, kLabelFace);
    // The mask is bottom row first; row 0 of the panel is its top.
    const int base = (rows - 1 - row) * 19;
    // The size test stops at the end of a mask that is shorter than 19 lines, or empty, leaving
    // the rest of the row transparent instead of reading past it.
    for (int y = 0; y < 19 && static_cast<size_t>((y + 1) * kPanelWidth) <= mask.size(); ++y) {
      for (int x = 0; x < kPanelWidth; ++x) {
        rgba[(static_cast<size_t>(base + y) * kPanelWidth + x) * 4 + 3] =
            mask[static_cast<size_t>(y) * kPanelWidth + x];
      }
    }
  }
  panel_texture_ = new_texture(kPanelWidth, height, GL_LINEAR, GL_LINEAR, rgba.data());
}

// Doubles the data texture in four passes that alternate between two textures: resample_h reads
// the old data into a, resample_v reads a into b, average_h reads b into a, and average_v reads a
// into b. The result is therefore in b, and each pass reads a texture it isn't drawing into.
bool SignalGL::upsample() {
  const ProgramTable& p = *context_.programs;
  const SharedArrays& arrays = *context_.arrays;
  const int w = width_ * 2, h = height_ * 2;
  // Nearest filtering, because averaging the separate bytes of an encoded loss would not give a
  // loss in between.
  GLuint a = new_texture(w, h, GL_NEAREST, GL_NEAREST);
  GLuint b = new_texture(w, h, GL_NEAREST, GL_NEAREST);
  GLuint fa = framebuffer_on(a), fb = framebuffer_on(b);
  const bool complete = fa != 0 && fb != 0;
  if (complete) {
    glViewport(0, 0, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, fa);
    // Made current here, ahead of full_screen_pass(), because set_float() writes to the program in
    // use. The same holds for the three passes below.
    glUseProgram(p.resample_h);
    set_float(p.resample_h, "width", w);
    full_screen_pass(arrays, p.resample_h, data_texture_);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glUseProgram(p.resample_v);
    set_float(p.resample_v, "height", h);
    full_screen_pass(arrays, p.resample_v, a);
    glBindFramebuffer(GL_FRAMEBUFFER, fa);
    glUseProgram(p.average_h);
    set_float(p.average_h, "width", w);
    full_screen_pass(arrays, p.average_h, b);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glUseProgram(p.average_v);
    set_float(p.average_v, "height", h);
    full_screen_pass(arrays, p.average_v, a);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  delete_framebuffer(fa);
  delete_framebuffer(fb);
  delete_texture(a);
  delete_texture(data_texture_);
  // b is taken over on failure too, so the destructor frees it; build() then gives the map up
  // because of the false result.
  data_texture_ = b;
  width_ = w;
  height_ = h;
  return complete;
}

// The map's quad is in the rx area's own coordinates, from (0, 0) to its dimensions in the plane z
// = 0. model_ places it in the scene, and probe() relies on the same layout when it goes back from
// the window to a texel.
void SignalGL::make_quad() {
  const float dx = static_cast<float>(snapshot_->rx_area_dimension[0]);
  const float dy = static_cast<float>(snapshot_->rx_area_dimension[1]);
  // Position (x, y, z, w) and texture coordinate per vertex, two triangles.
  const float v[36] = {0,  0,  0, 1, 0, 0, dx, 0,  0, 1, 1, 0, dx, dy, 0, 1, 1, 1,
                       dx, dy, 0, 1, 1, 1, 0,  dy, 0, 1, 0, 1, 0,  0,  0, 1, 0, 0};
  glGenVertexArrays(1, &quad_);
  glBindVertexArray(quad_);
  glGenBuffers(1, &quad_buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, quad_buffer_);
  glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STATIC_DRAW);
  // The pointer call records the buffer bound at that moment in the vertex array, so the array and
  // its buffer must both be bound first. A vertex is 6 floats, and the texture coordinate starts
  // after the 4 position floats, at byte 16.
  glVertexAttribPointer(gpu::kAttributeVertex, 4, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
  glEnableVertexAttribArray(gpu::kAttributeVertex);
  glVertexAttribPointer(gpu::kAttributeTexCoord, 2, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                        reinterpret_cast<const void*>(4 * sizeof(float)));
  glEnableVertexAttribArray(gpu::kAttributeTexCoord);

  // The legend: one unit square, scaled and placed per swatch.
  const float square[12] = {0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0};
  glGenVertexArrays(1, &legend_);
  glBindVertexArray(legend_);
  glGenBuffers(1, &legend_buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, legend_buffer_);
  glBufferData(GL_ARRAY_BUFFER, sizeof square, square, GL_STATIC_DRAW);
  // Only x and y are supplied; GL fills in z = 0 and w = 1.
  glVertexAttribPointer(gpu::kAttributeVertex, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeVertex);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Repaints the whole colour texture from the data texture. It must run after any change of range_
// or contours_, or the map keeps showing the old setting.
void SignalGL::recolour() {
  if (!valid_) return;
  const ProgramTable& p = *context_.programs;
  const SharedArrays& arrays = *context_.arrays;
  SavedState saved;
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glBindFramebuffer(GL_FRAMEBUFFER, color_framebuffer_);
  // Covers the colour texture exactly, because width_ and height_ have reached its size by the end
  // of the upsampling.
  glViewport(0, 0, width_, height_);
  glUseProgram(p.palette);
  // The width of the range and its low end go to the shader in fixed-point units, with the
  // fraction cut off.
  set_float(p.palette, "div", std::trunc(fixed_point_scale(range_.high - range_.low)));
  set_float(p.palette, "db0", std::trunc(fixed_point_scale(range_.low)));
  glUniform1i(glGetUniformLocation(p.palette, "palette"), 1);
  // The palette sits on unit 1 because full_screen_pass() puts its source on unit 0.
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, contours_ ? banded_texture_ : palette_texture_);
  full_screen_pass(arrays, p.palette, data_texture_);
  if (contours_) {
    // One horizontal and one vertical pass for each of the 15 inner levels, 30 in all. They draw
    // over the coloured map, so they must follow the palette pass, and each level is encoded the
    // way the data is so that the two can be compared.
    for (int n = 1; n <= 15; ++n) {
      const double level = static_cast<double>(encode_loss(range_.level(n)));
      glUseProgram(p.contour_h);
      set_float(p.contour_h, "width", width_);
      set_float(p.contour_h, "level", level);
      full_screen_pass(arrays, p.contour_h, data_texture_);
      glUseProgram(p.contour_v);
      set_float(p.contour_v, "height", height_);
      set_float(p.contour_v, "level", level);
      full_screen_pass(arrays, p.contour_v, data_texture_);
    }
  }
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, color_texture_);
  // The passes only write the full-size level. Without this step a map seen from far away would
  // still show the old colours from its smaller levels.
  glGenerateMipmap(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_CULL_FACE);
}

// Leaves blending on and depth writes on when it returns, whatever they were before, so a caller
// that needs other settings must set them again.
void SignalGL::draw_map(const Matrix4f& view_projection, float alpha) const {
  if (!valid_) return;
  const ProgramTable& p = *context_.programs;
  const GLuint program = p.texture_replace_fade;
  if (program == 0) return;
  glUseProgram(program);
  const Matrix4f mvp = multiply(view_projection, model_);
  glUniformMatrix4fv(glGetUniformLocation(program, "mvp_matrix"), 1, GL_FALSE, mvp.data());
  glUniform1f(glGetUniformLocation(program, "fade"), alpha);
  glUniform1i(glGetUniformLocation(program, "tex"), 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, color_texture_);
  glEnable(GL_BLEND);
  // Colour blended by the map's alpha; the target's alpha covers as much as the map does.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  // The map is see-through, so it must not write depth that would hide things drawn behind it
  // later.
  glDepthMask(GL_FALSE);
  glBindVertexArray(quad_);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindVertexArray(0);
  glDepthMask(GL_TRUE);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
}

void SignalGL::draw_legend(int window_width, int window_height, int left_limit) const {
  if (!valid_ || context_.programs->flat == 0) return;
  const GLuint flat = context_.programs->flat;
  const FlatLocations l = flat_locations(flat);
  // One unit is one window pixel with the origin at the lower left, provided that the viewport
  // covers the window.
  const Matrix4f projection =
      ortho(0, static_cast<float>(window_width), 0, static_cast<float>(window_height), -1, 1);
  glUseProgram(flat);
  glBindVertexArray(legend_);
  glDisable(GL_DEPTH_TEST);
  for (int i = 0; i < 16; ++i) {
    const auto [left, right] = legend_swatch(window_width, i);
    if (left < left_limit) continue;
    // The unit square is stretched to the swatch's width and to 16 pixels in height, with its foot
    // at 12. It ends at row 28, two pixels below the labels at kLegendLabelsBottom.
    Matrix4f m = translate(projection, {static_cast<float>(left), 12.0f, 0.0f});
    m = scale(m, {static_cast<float>(right - left), 16.0f, 1.0f});
    glUniformMatrix4fv(l.mvp_matrix, 1, GL_FALSE, m.data());
    glUniform4f(l.color, legend_colours_[i][0], legend_colours_[i][1], legend_colours_[i][2], 1.0f);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  }
  glBindVertexArray(0);
  glUseProgram(0);
}

void SignalGL::draw_legend_labels(int window_width, int /*window_height*/, int left_limit) {
  if (!valid_) return;
  // Text is only set again when the range has changed. The test of labels_[0] covers the first
  // draw, where labels_range_ could happen to equal the range although no label exists yet.
  if (labels_range_.low != range_.low || labels_range_.high != range_.high || !labels_[0]) {
    for (int j = 0; j < 15; ++j) {
      if (!labels_[j]) {
        labels_[j] = std::make_unique<TextLabel>(*context_.programs, legend_label(range_, j), 48,
                                                 kLegendLabelsHeight, 18, kAlignCenter,
                                                 kModeCentredLine, kLabelFace);
      } else {
        labels_[j]->set_text(legend_label(range_, j), 18, kAlignCenter, kModeCentredLine,
                             kLabelFace);
      }
    }
    labels_range_ = range_;
  }
  int leftmost = window_width;
  for (int j = 0; j < 15; ++j) {
    // Label j is shown or skipped together with swatch j + 1.
    if (legend_swatch(window_width, j + 1).first < left_limit) continue;
    // Labels are 48 pixels wide, so taking off 24 centres them: a centre at 600 gives a label from
    // 576 to 624.
    const int x = static_cast<int>(std::lround(legend_label_centre(window_width, j))) - 24;
    labels_[j]->draw(x, kLegendLabelsBottom, 1, 1, 1, 1);
    leftmost = std::min(leftmost, x);
  }
  // The title is 160 pixels wide and starts 170 left of the leftmost label drawn, which leaves a
  // gap of 10. It is dropped when it would cross left_limit.
  if (title_ && leftmost - 170 >= left_limit) {
    title_->draw(leftmost - 170, kLegendLabelsBottom, 1, 1, 1, 1);
  }
}

void SignalGL::draw_info_panel(int window_width, int /*window_height*/) const {
  if (!valid_ || panel_texture_ == 0 || context_.programs->texture_replace == 0) return;
  SavedState saved;
  const GLuint program = context_.programs->texture_replace;
  // Above the legend's labels (it covered the rightmost ones).
  glViewport(window_width - 235, kPanelBottom, kPanelWidth, panel_height());
  glUseProgram(program);
  // The quad already fills clip space, so the viewport alone places the panel, 15 pixels from the
  // window's right edge.
  const Matrix4f identity;
  glUniformMatrix4fv(glGetUniformLocation(program, "mvp_matrix"), 1, GL_FALSE, identity.data());
  glUniform1i(glGetUniformLocation(program, "tex"), 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, panel_texture_);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  draw_screen_quad(*context_.arrays);
}

void SignalGL::draw_modified_warning(int window_width, int window_height,
                                     uint32_t scene_fingerprint) const {
  if (!valid_ || !warning_ || !scene_modified(scene_fingerprint)) return;
  // Below the toolbar's 46-pixel strip with a 6-pixel gap (it reached 10 pixels into the strip,
  // over the floor and view buttons).
  warning_->draw(window_width - 415, window_height - 46 - 6 - 22, 1, 0, 0, 1);
}

void SignalGL::draw_probe(int window_width, int window_height) {
  if (!valid_ || !probe_.valid) return;
  const std::string text = probe_text(snapshot_->power, probe_.loss_db);
  if (!probe_label_) {
    probe_label_ = std::make_unique<TextLabel>(*context_.programs, text, 128, 24, 18, kAlignLeft,
                                               kModeCentredLine, kLabelFace);
  } else if (probe_label_->text() != text) {
    // Set only when the text differs, so a probe that rests on one value doesn't rebuild its label
    // in each frame.
    probe_label_->set_text(text, 18, kAlignLeft, kModeCentredLine, kLabelFace);
  }
  const float ink = probe_dark_text_ ? 0.0f : 1.0f;
  const int x = static_cast<int>(probe_.x), y = static_cast<int>(probe_.y);
  // A small cross at the probe point and a leader to the text.
  const GLuint flat = context_.programs->flat;
  if (flat != 0) {
    SavedState saved;
    // Three segments of two points each: the horizontal bar, the vertical bar, and the leader from
    // the probe point to the corner of the text at (x + 10, y + 10).
    const float lines[12] = {
        static_cast<float>(x - 6), static_cast<float>(y),      static_cast<float>(x + 6),
        static_cast<float>(y),     static_cast<float>(x),      static_cast<float>(y - 6),
        static_cast<float>(x),     static_cast<float>(y + 6),  static_cast<float>(x),
        static_cast<float>(y),     static_cast<float>(x + 10), static_cast<float>(y + 10)};
    if (probe_lines_ == 0) {
      glGenVertexArrays(1, &probe_lines_);
      glGenBuffers(1, &probe_buffer_);
      glBindVertexArray(probe_lines_);
      glBindBuffer(GL_ARRAY_BUFFER, probe_buffer_);
      // Reserves room for exactly these 12 floats once; later draws only overwrite the contents,
      // so a longer list of lines needs a larger buffer here.
      glBufferData(GL_ARRAY_BUFFER, sizeof lines, nullptr, GL_DYNAMIC_DRAW);
      glVertexAttribPointer(gpu::kAttributeVertex, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
      glEnableVertexAttribArray(gpu::kAttributeVertex);
    }
    glBindVertexArray(probe_lines_);
    glBindBuffer(GL_ARRAY_BUFFER, probe_buffer_);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof lines, lines);
    glViewport(0, 0, window_width, window_height);
    glDisable(GL_DEPTH_TEST);
    glUseProgram(flat);
    const FlatLocations l = flat_locations(flat);
    const Matrix4f m =
        ortho(0, static_cast<float>(window_width), 0, static_cast<float>(window_height), -1, 1);
    glUniformMatrix4fv(l.mvp_matrix, 1, GL_FALSE, m.data());
    glUniform4f(l.color, ink, ink, ink, 1.0f);
    glDrawArrays(GL_LINES, 0, 6);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  probe_label_->draw(x + 10, y + 10, ink, ink, ink, 1);
}

std::array<std::string, 15> SignalGL::legend_labels() const {
  std::array<std::string, 15> labels;
  for (int j = 0; j < 15; ++j) labels[j] = legend_label(range_, j);
  return labels;
}

// Starts from an invalid reading that holds just the position, so each early return reports a
// miss. After a miss the next hit always reads the texture, since the previous reading is no
// longer valid.
ProbeReading SignalGL::probe(double x, double y, const Matrix4f& view_projection, int window_width,
                             int window_height) {
  const ProbeReading previous_probe = probe_;
  probe_ = ProbeReading{};
  probe_.x = x;
  probe_.y = y;
  if (!valid_ || window_width <= 0 || window_height <= 0) return probe_;
  // The view ray through the window position, taken into the rx area's own coordinates by the
  // inverse of the map's mvp, meets the map's plane z = 0.
  const Matrix4f mvp = multiply(view_projection, model_);
  Matrix4f inverse;
  if (!invert(mvp, inverse)) return probe_;
  // Maps window pixels to clip space from -1 to 1: x = 600 in a window 800 wide gives 0.5.
  const float nx = static_cast<float>(2 * x / window_width - 1);
  const float ny = static_cast<float>(2 * y / window_height - 1);
  // The same window point on the near plane (z = -1) and on the far plane (z = 1); the two ends
  // span the visible part of the view ray.
  const Vector4f a4 = multiply_vector(inverse, {nx, ny, -1.0f, 1.0f});
  const Vector4f b4 = multiply_vector(inverse, {nx, ny, 1.0f, 1.0f});
  // A zero w can't be divided out.
  if (a4.w == 0 || b4.w == 0) return probe_;
  const double ax = a4.x / a4.w, ay = a4.y / a4.w, az = a4.z / a4.w;
  const double bx = b4.x / b4.w, by = b4.y / b4.w, bz = b4.z / b4.w;
  if (az == bz) return probe_;  // the ray runs along the plane
  // Where z reaches 0 between the ends: az = 3 and bz = -1 give t = 0.75, and 3 + 0.75 * (-4) = 0.
  // A t outside 0 to 1 means that the plane is met in front of the near plane or beyond the far
  // one.
  const double t = az / (az - bz);
  if (!(t >= 0 && t <= 1)) return probe_;
  Vector4f p{static_cast<float>(ax + t * (bx - ax)), static_cast<float>(ay + t * (by - ay)), 0.0f,
             1.0f};
  const double dx = snapshot_->rx_area_dimension[0], dy = snapshot_->rx_area_dimension[1];
  const double u = p.x / p.w / dx, v = p.y / p.w / dy;
  // Written as a negated range test so that NaN is rejected as well, for example from 0 / 0 when
  // the area has no width.
  if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) return probe_;
  // The two halves cancel, leaving floor(u * width_). With a width of 400, u = 0.5 gives texel
  // 200, and u = 1 gives 400, which the clamp brings back to 399.
  probe_.texel_x = std::clamp(static_cast<int>(std::floor(u * width_ - 0.5 + 0.5)), 0, width_ - 1);
  probe_.texel_y =
      std::clamp(static_cast<int>(std::floor(v * height_ - 0.5 + 0.5)), 0, height_ - 1);
  if (previous_probe.valid && previous_probe.texel_x == probe_.texel_x &&
      previous_probe.texel_y == probe_.texel_y) {
    // The same texel as the last reading: nothing to read back.
    probe_.loss_db = previous_probe.loss_db;
    probe_.valid = true;
    return probe_;
  }
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, data_framebuffer_);
  uint8_t texel[4] = {0, 0, 0, 0};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(probe_.texel_x, probe_.texel_y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  probe_.loss_db = texel_loss(texel);
  probe_.valid = true;
  // Black text over bright colours, white over dark ones.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, color_framebuffer_);
  glReadPixels(probe_.texel_x, probe_.texel_y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  // Mean of the three channels against half brightness: (255, 255, 0) gives 0.67 and dark text,
  // (0, 0, 255) gives 0.33 and white text.
  probe_dark_text_ = (texel[0] + texel[1] + texel[2]) / 3.0 / 255.0 > 0.5;
  return probe_;
}

void SignalGL::raise_range(double x) {
  // The render:: prefix is needed because the member of the same name hides the free function.
  set_range(render::raise_range(range_, adjust_low_, x));
}

void SignalGL::lower_range(double x) {
  set_range(render::lower_range(range_, adjust_low_, x));
}

// The snapshot is updated even when the map isn't valid. The callback comes last, so it finds the
// colours and the snapshot already on the new range; it is tested first because calling an empty
// std::function throws.
void SignalGL::set_range(const SignalRange& range) {
  range_ = range;
  recolour();
  snapshot_->min_db = range_.low;
  snapshot_->max_db = range_.high;
  if (on_range) on_range(range_.low, range_.high);
}

void SignalGL::set_contours(bool on) {
  contours_ = on;
  recolour();
}

namespace {

std::vector<uint8_t> read_texture(GLuint framebuffer, int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  // An empty result means that there was no framebuffer, as after a failed build; otherwise the
  // size is width * height * 4 bytes.
  if (framebuffer == 0) return {};
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // Puts the caller's read framebuffer back, so reading pixels between draws doesn't redirect
  // later reads.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return pixels;
}

}  // namespace

std::vector<uint8_t> SignalGL::read_color() const {
  return read_texture(color_framebuffer_, width_, height_);
}

std::vector<uint8_t> SignalGL::read_data() const {
  return read_texture(data_framebuffer_, width_, height_);
}

}  // namespace korvane::render
