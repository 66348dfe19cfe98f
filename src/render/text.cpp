/*
 * Turns text into textures with Pango and Cairo on the CPU and draws them with OpenGL. A Canvas
 * lays the text out, its rows are copied bottom first to suit GL, and the bytes are uploaded as
 * RGBA. Labels store white with the coverage in alpha, so their colour is chosen at each draw,
 * while text blocks bake their colours in. Number labels are quads in the scene that borrow one
 * texture per character from a shared cache and use Pango only for their unit. Drawing methods do
 * nothing when their shader program is 0, and constructing, changing or destroying these objects
 * needs their GL context current.
 */
#include "render/text.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "render/gl_state.h"

namespace korvane::render {
namespace {

// The static inside the function is built on first use, so a handler can be set or called even
// while other globals are still being initialised.
std::function<void(const std::string&)>& text_failure_handler() {
  static std::function<void(const std::string&)> handler;
  return handler;
}

// Only reports: it returns to the caller, which must then carry on with an empty or blank result.
void out_of_memory() {
  static const std::string message = "gl_text malloc error\n";
  if (text_failure_handler()) {
    text_failure_handler()(message);
  } else {
    std::fputs(message.c_str(), stdout);
    std::fflush(stdout);
  }
}

// The em size for a font height given as the full cell height (ascent plus descent), as the
// interface's sizes are meant: the faces in use have a cell of about 1.117 em.
constexpr double kEmPerCellHeight = 1.0 / 1.117;

// A cairo surface with a Pango layout on it; everything is released with the object.
class Canvas {
 public:
  // Cairo's create functions return an object in an error state rather than null, so failure is
  // found through the status calls, and the destructor can destroy both objects either way. A null
  // layout_ is the one sign of failure that ok() reads.
  Canvas(cairo_format_t format, int width, int height) {
    surface_ = cairo_image_surface_create(format, width, height);
    cr_ = cairo_create(surface_);
    if (cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS &&
        cairo_status(cr_) == CAIRO_STATUS_SUCCESS) {
      layout_ = pango_cairo_create_layout(cr_);
    }
    if (layout_ == nullptr) out_of_memory();
  }
  // False when the surface or the layout could not be made (reported): draw nothing.
  bool ok() const { return layout_ != nullptr; }
  ~Canvas() {
    if (layout_ != nullptr) g_object_unref(layout_);
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  // A copy would release the same Cairo and Pango objects twice.
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  PangoLayout* layout() const { return layout_; }
  cairo_t* cr() const { return cr_; }

  // Sets the font and the (sanitised) UTF-8 text.
  void set_text(const std::string& text, const std::string& face, int font_height) {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, font_family_for(face).c_str());
    pango_font_description_set_weight(font, PANGO_WEIGHT_NORMAL);
    // Pango takes the size in units of 1/PANGO_SCALE pixel. A cell height of 28 gives 28 / 1.117,
    // about 25.07 pixels of em; a height of 1 would give 0.9 and is raised to 1.
    pango_font_description_set_absolute_size(
        font, std::max(1.0, font_height * kEmPerCellHeight) * PANGO_SCALE);
    pango_layout_set_font_description(layout_, font);
    pango_font_description_free(font);
    // Returns a new string with invalid bytes replaced, since Pango expects valid UTF-8. It is
    // ours to free once Pango has taken its copy.
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    if (valid == nullptr) {
      out_of_memory();
      return;
    }
    pango_layout_set_text(layout_, valid, -1);
    g_free(valid);
  }

  // (x, y) is the top left corner of the layout, y running down. The flush must come before data()
  // is read, because Cairo may still hold pending drawing.
  void show(double x, double y) {
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout_);
    cairo_surface_flush(surface_);
  }
  const unsigned char* data() const { return cairo_image_surface_get_data(surface_); }
  // Bytes from one row to the next; Cairo may pad rows, so this can exceed the width times the
  // pixel size and readers must step by it.
  int stride() const { return cairo_image_surface_get_stride(surface_); }

 private:
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  PangoLayout* layout_ = nullptr;
};

// Values other than right and centre, unknown ones included, align left.
PangoAlignment pango_alignment(int alignment) {
  switch (alignment) {
    case kAlignRight:
      return PANGO_ALIGN_RIGHT;
    case kAlignCenter:
      return PANGO_ALIGN_CENTER;
    default:
      return PANGO_ALIGN_LEFT;
  }
}

// Lays the block's paragraph out in its text area: word breaks, no height limit.
void block_layout(Canvas& canvas, const std::string& text) {
  // Both the measuring and the drawing of a block go through this set-up, so the measured height
  // fits the lines that are later drawn. A change made for only one of them would cut the text or
  // leave spare rows.
  canvas.set_text(text, "Arial", kTextBlockFontHeight);
  pango_layout_set_width(canvas.layout(), (kTextBlockWidth - 2 * kTextBlockMargin) * PANGO_SCALE);
  pango_layout_set_wrap(canvas.layout(), PANGO_WRAP_WORD_CHAR);
}

// Nearest filtering suits pictures drawn in a viewport of exactly their own size, one texel to one
// pixel.
GLuint new_label_texture() {
  const GLuint texture = new_texture_2d(GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

void upload_rgba(GLuint texture, int width, int height, const std::vector<uint8_t>& rgba) {
  glBindTexture(GL_TEXTURE_2D, texture);
  // The unpack alignment is context state and stays at 1 after this returns.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               rgba.empty() ? nullptr : rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  report_gl_error();
}

// The blend set-up of text and pictures over the interface: colour blended by source alpha,
// the window's alpha left as it is.
void overlay_blend() {
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  glEnable(GL_MULTISAMPLE);
  // Overlays must cover the scene whatever depth it left behind.
  glDisable(GL_DEPTH_TEST);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  // With these settings a quad wound clockwise on screen would vanish, so overlay geometry has to
  // run counter-clockwise.
  glEnable(GL_CULL_FACE);
}

void bind_texture0(GLuint texture) {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
}

// Sets up a flat picture in the window box (x, y, width, height): the program with the identity
// as "mvp_matrix", overlay blending and the texture on unit 0.
void begin_overlay(int x, int y, int width, int height, GLuint program, GLint mvp_matrix,
                   GLuint texture) {
  // The viewport does all the placing: a quad from -1 to 1 under the identity matrix fills exactly
  // this box, whose x and y count from the window's lower left corner.
  glViewport(x, y, width, height);
  glUseProgram(program);
  overlay_blend();
  const Matrix4f identity;
  glUniformMatrix4fv(mvp_matrix, 1, GL_FALSE, identity.data());
  bind_texture0(texture);
}

Vector3f operator+(const Vector3f& a, const Vector3f& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vector3f operator-(const Vector3f& a, const Vector3f& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vector3f operator*(float s, const Vector3f& a) {
  return {s * a.x, s * a.y, s * a.z};
}

}  // namespace

// An empty function brings back the printing to stdout.
void set_text_failure_handler(std::function<void(const std::string& message)> handler) {
  text_failure_handler() = std::move(handler);
}

// Maps the two known face names to free fonts; Liberation Sans has Arial's character widths, so
// line lengths stay the same. Other names go to Pango as they are.
std::string font_family_for(const std::string& face) {
  if (face == "Arial") return "Liberation Sans";
  if (face == "Century Gothic") return "URW Gothic";
  return face;
}

// Gives one coverage byte per pixel, bottom row first. A size of zero or less gives an empty
// vector, while a failed canvas gives width * height zeros, so callers can still upload a blank
// picture of the right size.
std::vector<uint8_t> rasterise_label(const std::string& text, int width, int height,
                                     int font_height, int alignment, int mode,
                                     const std::string& face) {
  if (width <= 0 || height <= 0) return {};
  // An A8 surface keeps alpha only, so drawing with an opaque source leaves the glyph coverage
  // itself in the bytes.
  Canvas canvas(CAIRO_FORMAT_A8, width, height);
  if (!canvas.ok()) return std::vector<uint8_t>(static_cast<size_t>(width) * height, 0);
  canvas.set_text(text, face, font_height);
  PangoLayout* layout = canvas.layout();
  pango_layout_set_width(layout, width * PANGO_SCALE);
  pango_layout_set_alignment(layout, pango_alignment(alignment));
  // How much text survives depends on the mode. Without a layout height, Pango cuts each paragraph
  // to one line with an ellipsis; kModeWrapped sets a height below, so lines wrap until the box is
  // full and the last one gets the ellipsis. The single-line modes also keep line breaks from
  // starting new paragraphs.
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  const bool single_line =
      mode == kModeCentredLine || mode == kModeTopLine || mode == kModeBottomLine;
  if (single_line) {
    pango_layout_set_single_paragraph_mode(layout, TRUE);
  } else if (mode == kModeWrapped) {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_height(layout, height * PANGO_SCALE);
  }
  int text_width = 0;
  int text_height = 0;
  pango_layout_get_pixel_size(layout, &text_width, &text_height);
  double y = 0.0;
  // Rounding down to a whole pixel keeps the glyphs sharp: a box of 28 with text 25 high gives
  // 1.5, so y is 1. Text taller than the box gives a negative y and is cropped at both ends; 31 in
  // 28 gives -2.
  if (mode == kModeCentredLine) y = std::floor((height - text_height) / 2.0);
  if (mode == kModeBottomLine) y = height - text_height;
  cairo_set_source_rgba(canvas.cr(), 0.0, 0.0, 0.0, 1.0);
  canvas.show(0.0, y);

  std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height));
  const unsigned char* data = canvas.data();
  // Cairo's first row is the top one and GL's the bottom one, so row 0 lands at height - 1.
  // Copying row by row also drops Cairo's padding.
  for (int row = 0; row < height; ++row) {
    std::memcpy(mask.data() + static_cast<size_t>(height - 1 - row) * static_cast<size_t>(width),
                data + static_cast<size_t>(row) * static_cast<size_t>(canvas.stride()),
                static_cast<size_t>(width));
  }
  return mask;
}

// Measures only, so a 1 x 1 surface is enough. No layout width is set, which gives the natural
// width on one line without wrapping or ellipsis; 0 means the canvas failed.
int label_text_width(const std::string& text, int font_height, const std::string& face) {
  Canvas canvas(CAIRO_FORMAT_A8, 1, 1);
  if (!canvas.ok()) return 0;
  canvas.set_text(text, face, font_height);
  pango_layout_set_single_paragraph_mode(canvas.layout(), TRUE);
  int text_width = 0;
  int text_height = 0;
  pango_layout_get_pixel_size(canvas.layout(), &text_width, &text_height);
  return text_width;
}

// The height in pixels after wrapping at the block's fixed width, or 0 when the canvas failed.
// Nothing is drawn, so one row of surface will do.
int text_block_height(const std::string& text) {
  Canvas canvas(CAIRO_FORMAT_A8, kTextBlockWidth, 1);
  if (!canvas.ok()) return 0;
  block_layout(canvas, text);
  int text_width = 0;
  int text_height = 0;
  pango_layout_get_pixel_size(canvas.layout(), &text_width, &text_height);
  return text_height;
}

// `height` is an output, set on every path; it is 0 whenever the returned vector is empty, and
// callers test it to skip the upload and the drawing.
std::vector<uint8_t> rasterise_text_block(const std::string& text, const float foreground[3],
                                          const float background[3], int opaque, int& height) {
  height = text_block_height(text);
  if (height <= 0) return {};
  // Clamps to 0..1, then rounds: 0.5 becomes 127.5 and so 128, 1.7 becomes 255 and -0.2 becomes 0.
  auto to_byte = [](float c) {
    return static_cast<uint8_t>(std::lround(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255.0f));
  };
  const uint8_t fg[3] = {to_byte(foreground[0]), to_byte(foreground[1]), to_byte(foreground[2])};
  const uint8_t bg[3] = {to_byte(background[0]), to_byte(background[1]), to_byte(background[2])};

  Canvas canvas(CAIRO_FORMAT_RGB24, kTextBlockWidth, height);
  if (!canvas.ok()) {
    height = 0;
    return {};
  }
  cairo_set_source_rgb(canvas.cr(), bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0);
  cairo_paint(canvas.cr());
  block_layout(canvas, text);
  // The source colour must change after the paint above, or the text would be drawn in the
  // background colour and not show.
  cairo_set_source_rgb(canvas.cr(), fg[0] / 255.0, fg[1] / 255.0, fg[2] / 255.0);
  canvas.show(kTextBlockMargin, 0.0);

  std::vector<uint8_t> rgba(static_cast<size_t>(kTextBlockWidth) * static_cast<size_t>(height) * 4);
  const unsigned char* data = canvas.data();
  for (int row = 0; row < height; ++row) {
    // RGB24 pixels are 32-bit words in the machine's own byte order, with red in bits 16 to 23.
    // Reading whole words and shifting therefore works on any byte order, which reading single
    // bytes would not.
    const auto* source = reinterpret_cast<const uint32_t*>(
        data + static_cast<size_t>(row) * static_cast<size_t>(canvas.stride()));
    uint8_t* out = rgba.data() + static_cast<size_t>(height - 1 - row) * kTextBlockWidth * 4;
    for (int x = 0; x < kTextBlockWidth; ++x) {
      const uint32_t pixel = source[x];
      const auto red = static_cast<uint8_t>(pixel >> 16);
      const auto green = static_cast<uint8_t>(pixel >> 8);
      const auto blue = static_cast<uint8_t>(pixel);
      uint8_t* o = out + 4 * x;
      if (opaque != 0) {
        o[0] = red;
        o[1] = green;
        o[2] = blue;
        o[3] = 255;
      } else {
        // The colour is the plain foreground and the drawn red channel serves as alpha. That
        // equals the coverage when the foreground's red is 1 and the background's is 0: with white
        // on black, a pixel drawn as 64 gets alpha 64.
        o[0] = fg[0];
        o[1] = fg[1];
        o[2] = fg[2];
        o[3] = red;
      }
    }
  }
  return rgba;
}

// ---------------------------------------------------------------------------------------------

TextLabel::TextLabel(const ProgramTable& programs, const std::string& text, int width, int height,
                     int font_height, int alignment, int mode, const std::string& face)
    : width_(width), height_(height), program_(programs.texture_color_fade) {
  if (program_ != 0) {
    mvp_matrix_ = glGetUniformLocation(program_, "mvp_matrix");
    tex_color_ = glGetUniformLocation(program_, "tex_color");
  }
  // Two counter-clockwise triangles filling clip space. Texture coordinate (0, 0) sits at the
  // lower left corner, which matches masks stored bottom row first.
  static const float positions[24] = {-1, -1, 0, 1, 1,  -1, 0, 1, 1,  1,  0, 1,
                                      1,  1,  0, 1, -1, 1,  0, 1, -1, -1, 0, 1};
  static const float tex_coords[12] = {0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0};
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(2, buffers_);
  // glVertexAttribPointer records the buffer bound at that moment into the bound vertex array, so
  // each buffer is bound before its own pointer call.
  glBindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
  glBufferData(GL_ARRAY_BUFFER, sizeof positions, positions, GL_STATIC_DRAW);
  glVertexAttribPointer(gpu::kAttributeVertex, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeVertex);
  glBindBuffer(GL_ARRAY_BUFFER, buffers_[1]);
  glBufferData(GL_ARRAY_BUFFER, sizeof tex_coords, tex_coords, GL_STATIC_DRAW);
  glVertexAttribPointer(gpu::kAttributeTexCoord, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeTexCoord);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  texture_ = new_label_texture();
  // Comes last because it uploads into texture_, which must exist by then.
  set_text(text, font_height, alignment, mode, face);
}

TextLabel::~TextLabel() {
  glDeleteVertexArrays(1, &vao_);
  glDeleteBuffers(2, buffers_);
  glDeleteTextures(1, &texture_);
}

// The label's box was fixed at construction, so longer text is fitted or cut rather than enlarging
// it. The new picture replaces the old under the same texture name.
void TextLabel::set_text(const std::string& text, int font_height, int alignment, int mode,
                         const std::string& face) {
  text_ = text;
  if (width_ <= 0 || height_ <= 0) return;
  const std::vector<uint8_t> mask =
      rasterise_label(text, width_, height_, font_height, alignment, mode, face);
  // White with the coverage in alpha: the tint of texture_color_fade gives the colour.
  std::vector<uint8_t> rgba(mask.size() * 4, 255);
  // A coverage of 128 becomes the pixel (255, 255, 255, 128).
  for (size_t i = 0; i < mask.size(); ++i) rgba[4 * i + 3] = mask[i];
  upload_rgba(texture_, width_, height_, rgba);
}

// (x, y) is the lower left corner of the label's box in window pixels.
void TextLabel::draw(int x, int y, float red, float green, float blue, float alpha) const {
  if (program_ == 0 || width_ <= 0 || height_ <= 0) return;
  SavedState saved;
  begin_overlay(x, y, width_, height_, program_, mvp_matrix_, texture_);
  glUniform4f(tex_color_, red, green, blue, alpha);
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLES, 0, vertex_count_);
}

// ---------------------------------------------------------------------------------------------

TextBlock::TextBlock(const ProgramTable& programs, const SharedArrays& arrays,
                     const std::string& text, const float foreground[3], const float background[3],
                     int opaque)
    : arrays_(&arrays), program_(programs.texture_replace_fade) {
  if (program_ != 0) {
    mvp_matrix_ = glGetUniformLocation(program_, "mvp_matrix");
    fade_ = glGetUniformLocation(program_, "fade");
  }
  const std::vector<uint8_t> rgba =
      rasterise_text_block(text, foreground, background, opaque, height_);
  // Made even when the rasterising failed; height_ is then 0, and that is what stops draw().
  texture_ = new_label_texture();
  if (height_ > 0) upload_rgba(texture_, kTextBlockWidth, height_, rgba);
}

TextBlock::~TextBlock() {
  glDeleteTextures(1, &texture_);
}

// The quad comes from the shared arrays, of which the block holds only the address, so they must
// outlive it.
void TextBlock::draw(int x, int y, float fade) const {
  if (program_ == 0 || height_ <= 0) return;
  SavedState saved;
  begin_overlay(x, y, kTextBlockWidth, height_, program_, mvp_matrix_, texture_);
  glUniform1f(fade_, fade);
  draw_screen_quad(*arrays_);
}

// ---------------------------------------------------------------------------------------------

std::string digit_label_text(double value) {
  char buffer[64];
  // The sign is dropped and one decimal kept: -3.14159 prints as 3.1 padded to eight places, and
  // the trim leaves "3.1".
  std::snprintf(buffer, sizeof buffer, "%8.1f", std::fabs(value));
  std::string text = trim_set(buffer, " \t\r\n\v\f");
  // Bounds the number of textures_ entries that set_value() fills for the characters.
  if (text.size() > static_cast<size_t>(DigitLabel::kMaxCharacters)) {
    text.resize(DigitLabel::kMaxCharacters);
  }
  return text;
}

namespace {

// A unit's picture for number labels: white with the text's coverage in alpha, made once per
// unit in the window's context, and its width over its height.
struct UnitPicture {
  // 0 stands for a label without a unit; set_value() then leaves out the gap and the extra quad.
  GLuint texture = 0;
  float aspect = 0;
};

UnitPicture unit_picture(const std::string& unit) {
  // Labels with the same unit share one texture. The map keeps it for the rest of the program, so
  // no label may delete it.
  static std::map<std::string, UnitPicture> made;
  const auto found = made.find(unit);
  if (found != made.end()) return found->second;
  constexpr int kHeight = 64;
  constexpr int kFont = 56;
  // The two spare pixels keep the measured text from just missing the width, which would make
  // rasterise_label() end it with an ellipsis. A text of 70 pixels gives a width of 72 and an
  // aspect of 72 / 64 = 1.125.
  const int width = std::max(1, label_text_width(unit, kFont, "Arial") + 2);
  const std::vector<uint8_t> mask =
      rasterise_label(unit, width, kHeight, kFont, kAlignLeft, kModeCentredLine, "Arial");
  std::vector<uint8_t> rgba(mask.size() * 4, 255);
  for (size_t i = 0; i < mask.size(); ++i) rgba[4 * i + 3] = mask[i];
  UnitPicture p;
  // Linear filtering, unlike the flat labels, because this picture is scaled and seen at an angle
  // in the scene.
  p.texture = new_texture_2d(GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  upload_rgba(p.texture, width, kHeight, rgba);
  p.aspect = static_cast<float>(width) / kHeight;
  made[unit] = p;
  return p;
}

}  // namespace

// Holds the texture cache by address, so the cache must outlive the label. The geometry is built
// by the closing set_value(), once the buffers exist.
DigitLabel::DigitLabel(const ProgramTable& programs, TextureCache& textures, bool coloured,
                       const uint8_t color[3], int anchor, const Vector3f& position,
                       const Vector3f& direction, const Vector3f& height_direction, float scale,
                       double value, const Vector3f& reference)
    : coloured_(coloured),
      reference_(reference),
      color_{color[0] / 255.0f, color[1] / 255.0f, color[2] / 255.0f},
      anchor_(anchor),
      position_(position),
      direction_(direction),
      height_direction_(height_direction),
      scale_(scale),
      cache_(&textures),
      texture_color_(programs.texture_color),
      flat_(programs.flat),
      flat_locations_(flat_locations(programs.flat)) {
  if (texture_color_ != 0) {
    tex_color_ = glGetUniformLocation(texture_color_, "tex_color");
    mvp_matrix_ = glGetUniformLocation(texture_color_, "mvp_matrix");
  }
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(2, buffers_);
  glBindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
  // No data exists yet, but the vertex array remembers the buffer's name. set_value() later gives
  // that same buffer new storage and need not touch the vertex array.
  glVertexAttribPointer(gpu::kAttributeVertex, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeVertex);
  glBindBuffer(GL_ARRAY_BUFFER, buffers_[1]);
  glVertexAttribPointer(gpu::kAttributeTexCoord, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeTexCoord);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  set_value(value);
}

// The character and unit textures are shared with other labels, so only the label's own geometry
// is deleted.
DigitLabel::~DigitLabel() {
  glDeleteVertexArrays(1, &vao_);
  glDeleteBuffers(2, buffers_);
}

// The unit changes the total length and so the anchoring, which is why the whole geometry is
// rebuilt.
void DigitLabel::set_unit(const std::string& unit) {
  unit_ = unit;
  set_value(value_);
}

// Rebuilds the geometry for a new value. Each character gets two quads: the front one is laid from
// `start` along direction_, the back one from `end` against it, so the number reads correctly from
// both sides. value_ keeps the sign although the text does not show it.
void DigitLabel::set_value(double value) {
  value_ = value;
  text_ = digit_label_text(value);
  const int n = static_cast<int>(text_.size());
  const Vector3f h = 0.13f * scale_ * height_direction_;
  const Vector3f digit_advance = (48.0f / 512.0f) * scale_ * direction_;
  const Vector3f point_advance = (20.0f / 512.0f) * scale_ * direction_;
  // The unit's picture keeps its proportions at the digits' height, after a small gap.
  const UnitPicture unit = unit_.empty() ? UnitPicture{} : unit_picture(unit_);
  const float unit_width = unit.texture != 0 ? 0.13f * unit.aspect : 0.0f;
  const float gap = unit.texture != 0 ? 12.0f / 512.0f : 0.0f;
  // The length takes one character as the narrow point and the rest as digits: "12.5" gives (3 *
  // 48 + 20) / 512, about 0.32 times scale_, before any unit.
  const Vector3f total = ((static_cast<float>(n - 1) * 48.0f + 20.0f) / 512.0f + gap + unit_width) *
                         scale_ * direction_;
  Vector3f start = position_;
  Vector3f end = position_ + total;
  // Anchor 1 ends the label at position_, 2 centres it there, and other values start it there.
  // With a length of 0.32, anchor 2 runs from -0.16 to 0.16 along direction_.
  if (anchor_ == 1) {
    start = position_ - total;
    end = position_;
  } else if (anchor_ == 2) {
    start = position_ - 0.5f * total;
    end = position_ + 0.5f * total;
  }
  positions_.clear();
  tex_coords_.clear();
  auto put = [this](const Vector3f& p, float s, float t) {
    positions_.insert(positions_.end(), {p.x, p.y, p.z, 1.0f});
    tex_coords_.insert(tex_coords_.end(), {s, t});
  };
  for (int i = 0; i < n; ++i) {
    const char c = text_[static_cast<size_t>(i)];
    const bool point = c == '.';
    const Vector3f a = point ? point_advance : digit_advance;
    // The cache slot of the character: '7' gives 7 and the point gives 10.
    int slot = 0;
    if (point) {
      slot = 10;
    } else if (c >= '0' && c <= '9') {
      slot = c - '0';
    }
    textures_[static_cast<size_t>(i)] = cache_->texture_by_index(slot);
    // Cuts the empty sides off the character's picture. Digits keep 0.125 to 0.875, or 0.75 of it,
    // and the point keeps 0.3125; that ratio of 2.4 is also 48 to 20, so both are drawn at the
    // same horizontal scale.
    const float m = point ? 0.34375f : 0.125f;
    // Six vertices for the front face, then six for the back. kVerticesPerCharacter has to match
    // these twelve, as draw() uses it to find each character's range.
    put(start, m, 0);
    put(start + a, 1 - m, 0);
    put(start + a + h, 1 - m, 1);
    put(start + a + h, 1 - m, 1);
    put(start + h, m, 1);
    put(start, m, 0);
    put(end, m, 0);
    put(end - a, 1 - m, 0);
    put(end - a + h, 1 - m, 1);
    put(end - a + h, 1 - m, 1);
    put(end + h, m, 1);
    put(end, m, 0);
    // The two faces move towards each other, the front one forwards from `start` and the back one
    // backwards from `end`.
    start = start + a;
    end = end - a;
  }
  vertex_count_ = n * kVerticesPerCharacter;
  if (unit.texture != 0) {
    // Seen from the front the unit follows the digits; from the back it follows them too,
    // the back face's characters running from the far end.
    const Vector3f g = gap * scale_ * direction_;
    const Vector3f a = unit_width * scale_ * direction_;
    // `start` now stands just past the last character. As `total` already held the gap and the
    // unit's width, the unit finishes at the label's original end.
    start = start + g;
    end = end - g;
    // Stored right after the characters, so draw() treats the unit as one more of them.
    textures_[static_cast<size_t>(n)] = unit.texture;
    put(start, 0, 0);
    put(start + a, 1, 0);
    put(start + a + h, 1, 1);
    put(start + a + h, 1, 1);
    put(start + h, 0, 1);
    put(start, 0, 0);
    put(end, 0, 0);
    put(end - a, 1, 0);
    put(end - a + h, 1, 1);
    put(end - a + h, 1, 1);
    put(end + h, 0, 1);
    put(end, 0, 0);
    vertex_count_ += kVerticesPerCharacter;
  }
  glBindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
  // Allocates new storage each time, since the number of vertices changes with the text.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions_.size() * sizeof(float)),
               positions_.data(), GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, buffers_[1]);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(tex_coords_.size() * sizeof(float)),
               tex_coords_.data(), GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Shared by draw() and draw_pick() so that the visible label and its pick area are placed alike
// and differ only in distance_factor.
Matrix4f DigitLabel::label_matrix(const Matrix4f& model, const ViewMatrices& camera,
                                  float distance_factor) const {
  const Vector4f eye = multiply_vector(multiply(camera.view, model),
                                       Vector4f{reference_.x, reference_.y, reference_.z, 1.0f});
  // The camera looks along -z, so eye.z is negative in front of it and the scale grows with
  // distance, which offsets much of the perspective shrinking. At eye.z = -10 a factor of 0.075
  // gives 0.3 + 0.75 = 1.05.
  const float s = 0.3f - distance_factor * eye.z;
  // Moving by reference - s * reference before scaling by s keeps the reference point where it is:
  // s * r + (r - s * r) = r. The label grows about that point instead of sliding away from it.
  const Matrix4f placed =
      translate(multiply(camera.view_projection, model), reference_ - s * reference_);
  return scale(placed, Vector3f{s, s, s});
}

void DigitLabel::draw(const Matrix4f& model, const ViewMatrices& camera) const {
  if (texture_color_ == 0 || vertex_count_ == 0) return;
  SavedState saved;
  glUseProgram(texture_color_);
  object_pass_state();
  glEnable(GL_MULTISAMPLE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const Matrix4f mvp = label_matrix(model, camera, 0.075f);
  glUniformMatrix4fv(mvp_matrix_, 1, GL_FALSE, mvp.data());
  if (coloured_) {
    glUniform4f(tex_color_, color_[0], color_[1], color_[2], 1.0f);
  } else {
    const float grey = 160.0f / 255.0f;
    glUniform4f(tex_color_, grey, grey, grey, 1.0f);
  }
  glBindVertexArray(vao_);
  glActiveTexture(GL_TEXTURE0);
  const int characters = vertex_count_ / kVerticesPerCharacter;
  // One draw call per character, because each has its own texture.
  for (int i = 0; i < characters; ++i) {
    glBindTexture(GL_TEXTURE_2D, textures_[static_cast<size_t>(i)]);
    glDrawArrays(GL_TRIANGLES, i * kVerticesPerCharacter, kVerticesPerCharacter);
  }
}

void DigitLabel::draw_pick(const Matrix4f& model, const ViewMatrices& camera,
                           uint32_t pick_id) const {
  if (flat_ == 0 || vertex_count_ == 0) return;
  SavedState saved;
  glUseProgram(flat_);
  object_pass_state();
  // Blending would mix the id colour with what lies behind it and change the id.
  glDisable(GL_BLEND);
  // Grey labels share one fixed id, whatever pick_id was passed.
  const uint32_t id = coloured_ ? pick_id : kGreyLabelPickId;
  // The larger factor makes the pick area bigger than the visible label: 1.2 against 1.05 at eye.z
  // = -10.
  const Matrix4f mvp = label_matrix(model, camera, 0.09f);
  glUniformMatrix4fv(flat_locations_.mvp_matrix, 1, GL_FALSE, mvp.data());
  // The id's low 24 bits become the colour, lowest byte in red: 0x010203 gives red 3, green 2,
  // blue 1. Higher bits are lost, so ids must fit in 24 bits.
  glUniform4f(flat_locations_.color, static_cast<float>(id & 0xFF) / 255.0f,
              static_cast<float>((id >> 8) & 0xFF) / 255.0f,
              static_cast<float>((id >> 16) & 0xFF) / 255.0f, 1.0f);
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLES, 0, vertex_count_);
}

// ---------------------------------------------------------------------------------------------

ProgressIndicator::~ProgressIndicator() {
  destroy();
}

// Can be called again, as the old frames and label are freed first. The program table and arrays
// are held by address and must outlive the indicator.
void ProgressIndicator::make(const ProgramTable& programs, const SharedArrays& arrays,
                             const std::string& resources_folder) {
  destroy();
  programs_ = &programs;
  arrays_ = &arrays;
  if (programs.texture_replace_fade != 0) {
    mvp_matrix_ = glGetUniformLocation(programs.texture_replace_fade, "mvp_matrix");
    fade_ = glGetUniformLocation(programs.texture_replace_fade, "fade");
  }
  for (int i = 1; i <= kFrames; ++i) {
    // Files count from 1 and frames_ from 0. The folder is joined without a separator, so
    // resources_folder must end with one.
    const std::string name = "animation/a" + std::to_string(i) + ".png";
    GLuint texture = 0;
    std::error_code error;
    // The error_code form does not throw; an unreadable path simply counts as a missing frame,
    // which stays 0 while the others load.
    if (std::filesystem::is_regular_file(resources_folder + name, error)) {
      texture = load_texture(resources_folder, name, GL_CLAMP_TO_EDGE, GL_LINEAR, 0.0f);
    }
    if (texture == 0) std::printf("Animation frame missing!\n");
    frames_[static_cast<size_t>(i - 1)] = texture;
  }
  frame_ = 0;
  progress_ = 0.0;
  label_ = new TextLabel(programs, "0%", 80, 28, 28, kAlignRight, kModeCentredLine, "Arial");
}

// Takes a fraction: 0.426 shows as "43%". Each call also steps the animation by one frame, so it
// moves with the progress reports and not with time.
void ProgressIndicator::set_progress(double value) {
  progress_ = value;
  char text[64];
  std::snprintf(text, sizeof text, "%.0f%%", value * 100.0);
  if (label_ != nullptr) label_->set_text(text, 28, kAlignRight, kModeCentredLine, "Arial");
  frame_ = (frame_ + 1) % kFrames;
}

void ProgressIndicator::draw(int window_width) const {
  // label_ is null before make() and after destroy(), and testing it first also guards the use of
  // programs_ and arrays_.
  if (label_ == nullptr) return;
  const GLuint program = programs_->texture_replace_fade;
  if (program != 0) {
    SavedState saved;
    // Placed from the right edge and the bottom: in a window 1000 wide the frame starts at (870,
    // 16) and the label below at (764, 52).
    begin_overlay(window_width - 50 - 80, 66 - 50, kFrameSize, kFrameSize, program, mvp_matrix_,
                  frames_[static_cast<size_t>(frame_)]);
    glUniform1f(fade_, 1.0f);
    draw_screen_quad(*arrays_);
  }
  label_->draw(window_width - 50 - 186, 52, 1.0f, 1.0f, 1.0f, 1.0f);
}

// Names are zeroed and the label pointer cleared, so make() and the destructor can both call this
// at any time.
void ProgressIndicator::destroy() {
  for (GLuint& texture : frames_) {
    if (texture != 0) glDeleteTextures(1, &texture);
    texture = 0;
  }
  delete label_;
  label_ = nullptr;
}

// ---------------------------------------------------------------------------------------------

void draw_splash(const ProgramTable& programs, const SharedArrays& arrays, TextureCache& textures,
                 int window_width, int window_height) {
  const GLuint program = programs.texture_replace;
  if (program == 0) return;
  SavedState saved;
  // A window smaller than the splash gives a negative corner, and the picture then overhangs on
  // both sides.
  begin_overlay((window_width - kSplashWidth) / 2, (window_height - kSplashHeight) / 2,
                kSplashWidth, kSplashHeight, program, glGetUniformLocation(program, "mvp_matrix"),
                textures.texture_by_index(kSplashSlot));
  draw_screen_quad(arrays);
}

// ---------------------------------------------------------------------------------------------

void trim(char* text) {
  // Works in place, with null allowed. The casts to unsigned char are needed because isspace() is
  // undefined for negative char values.
  if (text == nullptr) return;
  const size_t length = std::strlen(text);
  size_t begin = 0;
  while (begin < length && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  // Stopping at `begin` turns a text of spaces alone into an empty string.
  size_t end = length;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  // Source and destination overlap, which memcpy would not allow.
  std::memmove(text, text + begin, end - begin);
  text[end - begin] = '\0';
}

// Strips characters of `set` from both ends only. Text made up of them entirely gives an empty
// string, which needs its own test because there is no first position to cut from.
std::string trim_set(const std::string& text, const std::string& set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

}  // namespace korvane::render
