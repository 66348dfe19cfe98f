#pragma once

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/matrix.h"
#include "render/program.h"
#include "render/shapes.h"
#include "render/texture.h"

namespace korvane::render {

// Horizontal alignment of label text; any other value is left.
enum TextAlignment { kAlignLeft = 0, kAlignRight = 1, kAlignCenter = 2 };

// Layout modes of label text; any other value keeps the text's own line breaks.
enum TextMode {
  kModeCentredLine = 2,  // one line, vertically centred, ellipsis at the end
  kModeTopLine = 3,      // one line at the top, ellipsis at the end
  kModeBottomLine = 4,   // one line at the bottom, ellipsis at the end
  kModeWrapped = 5,      // several lines broken at word boundaries, ellipsis at the end
};

// What the text functions do when the rasteriser cannot get its memory: they
// call the handler with "gl_text malloc error\n" and give blank text. The
// window installs one that ends the program; without one the message is
// printed on standard output.
void set_text_failure_handler(std::function<void(const std::string& message)> handler);

// The font family that stands for a face name of the interface ("Arial", "Century Gothic").
std::string font_family_for(const std::string& face);

// Rasterises UTF-8 text (invalid sequences are replaced) into a width x height coverage mask,
// bottom row first: 0 background, 255 full ink.
std::vector<uint8_t> rasterise_label(const std::string& text, int width, int height,
                                     int font_height, int alignment, int mode,
                                     const std::string& face);

// Width of the text area of a text block and its margins on either side.
constexpr int kTextBlockWidth = 360;
constexpr int kTextBlockMargin = 16;
constexpr int kTextBlockFontHeight = 16;

// The laid-out height in pixels of a text block's paragraph.
int text_block_height(const std::string& text);

// Width in pixels of one line of text as a label draws it (before any ellipsis).
int label_text_width(const std::string& text, int font_height, const std::string& face);

// Rasterises a text block (kTextBlockWidth wide, `height` from text_block_height) into RGBA
// bytes, bottom row first. Colours are 0-1. With `opaque` non-zero every pixel keeps its
// rendered colour with alpha 255; with 0 every pixel has the foreground colour and the red
// component of its rendered colour as alpha.
std::vector<uint8_t> rasterise_text_block(const std::string& text, const float foreground[3],
                                          const float background[3], int opaque, int& height);

// A caption in a box of fixed pixel size, drawn tinted as an alpha mask.
class TextLabel {
 public:
  TextLabel(const ProgramTable& programs, const std::string& text, int width, int height,
            int font_height, int alignment, int mode, const std::string& face);
  ~TextLabel();
  TextLabel(const TextLabel&) = delete;
  TextLabel& operator=(const TextLabel&) = delete;

  // Rasterises again into the same texture.
  void set_text(const std::string& text, int font_height, int alignment, int mode,
                const std::string& face);
  // Draws the label with its lower-left corner at window pixel (x, y). The window's alpha
  // channel is left unchanged.
  void draw(int x, int y, float red, float green, float blue, float alpha) const;

  int width() const { return width_; }
  int height() const { return height_; }
  const std::string& text() const { return text_; }
  GLuint texture() const { return texture_; }

 private:
  int width_;
  int height_;
  std::string text_;
  GLuint program_;
  GLint mvp_matrix_ = -1;
  GLint tex_color_ = -1;
  int vertex_count_ = 6;
  GLuint vao_ = 0;
  GLuint buffers_[2] = {0, 0};
  GLuint texture_ = 0;
};

// A paragraph of wrapped text, kTextBlockWidth wide and as high as its text needs.
class TextBlock {
 public:
  TextBlock(const ProgramTable& programs, const SharedArrays& arrays, const std::string& text,
            const float foreground[3], const float background[3], int opaque);
  ~TextBlock();
  TextBlock(const TextBlock&) = delete;
  TextBlock& operator=(const TextBlock&) = delete;

  void draw(int x, int y, float fade) const;

  int width() const { return kTextBlockWidth; }
  int height() const { return height_; }
  GLuint texture() const { return texture_; }

 private:
  const SharedArrays* arrays_;
  int height_ = 0;
  GLuint program_;
  GLint mvp_matrix_ = -1;
  GLint fade_ = -1;
  GLuint texture_ = 0;
};

// The camera matrices the scene passes need: view V, projection P and their product P·V.
struct ViewMatrices {
  Matrix4f view;
  Matrix4f projection;
  Matrix4f view_projection;
};

// Identifier drawn by a grey (uncoloured) number label in the pick pass.
constexpr uint32_t kGreyLabelPickId = 0x800004;

// A number shown inside the scene, built from the digit pictures of the icon set, readable from
// both sides and scaled about a reference point with its distance from the eye.
class DigitLabel {
 public:
  static constexpr int kMaxCharacters = 8;
  static constexpr int kVerticesPerCharacter = 12;

  // `anchor`: 1 the number ends at `position`, 2 it is centred on it, else it starts there.
  // `direction` runs along the text, `height_direction` up the digits; `scale` sizes it.
  DigitLabel(const ProgramTable& programs, TextureCache& textures, bool coloured,
             const uint8_t color[3], int anchor, const Vector3f& position,
             const Vector3f& direction, const Vector3f& height_direction, float scale, double value,
             const Vector3f& reference);
  ~DigitLabel();
  DigitLabel(const DigitLabel&) = delete;
  DigitLabel& operator=(const DigitLabel&) = delete;

  // Builds the geometry again for a new value.
  void set_value(double value);
  // A unit ("cm", "in", "\u00b0") after the number, drawn in the label's font size; empty for
  // none.
  void set_unit(const std::string& unit);
  void draw(const Matrix4f& model, const ViewMatrices& camera) const;
  void draw_pick(const Matrix4f& model, const ViewMatrices& camera, uint32_t pick_id) const;

  const std::string& text() const { return text_; }
  const std::string& unit() const { return unit_; }
  int vertex_count() const { return vertex_count_; }
  // Positions (4 floats per vertex) and texture coordinates (2 floats) as last uploaded.
  const std::vector<float>& positions() const { return positions_; }
  const std::vector<float>& tex_coords() const { return tex_coords_; }
  // The matrix the label is drawn with; `distance_factor` is 0.075 for drawing, 0.09 for picking.
  Matrix4f label_matrix(const Matrix4f& model, const ViewMatrices& camera,
                        float distance_factor) const;

 private:
  bool coloured_;
  Vector3f reference_;
  float color_[3];
  int anchor_;
  Vector3f position_;
  Vector3f direction_;
  Vector3f height_direction_;
  float scale_;
  std::string text_;
  std::string unit_;
  double value_ = 0;
  int vertex_count_ = 0;
  std::array<GLuint, kMaxCharacters + 1> textures_{};
  std::vector<float> positions_;
  std::vector<float> tex_coords_;
  TextureCache* cache_;
  GLuint texture_color_;
  GLint tex_color_ = -1;
  GLint mvp_matrix_ = -1;
  GLuint flat_;
  FlatLocations flat_locations_;
  GLuint vao_ = 0;
  GLuint buffers_[2] = {0, 0};
};

// The text a number label shows: the absolute value with one decimal, at most 8 characters.
std::string digit_label_text(double value);

// The busy indicator shown while a calculation runs: 40 animation frames that advance with each
// progress report, and the percentage beside them.
class ProgressIndicator {
 public:
  static constexpr int kFrames = 40;
  static constexpr int kFrameSize = 100;

  ProgressIndicator() = default;
  ~ProgressIndicator();
  ProgressIndicator(const ProgressIndicator&) = delete;
  ProgressIndicator& operator=(const ProgressIndicator&) = delete;

  // Loads "animation/a1.png" ... "animation/a40.png" from the resources folder (ending in a
  // slash); a missing frame prints "Animation frame missing!\n" and stays empty.
  void make(const ProgramTable& programs, const SharedArrays& arrays,
            const std::string& resources_folder);
  // value 0-1.
  void set_progress(double value);
  void draw(int window_width) const;
  void destroy();

  bool made() const { return label_ != nullptr; }
  int frame() const { return frame_; }
  double progress() const { return progress_; }
  const TextLabel* label() const { return label_; }
  GLuint frame_texture(int i) const { return frames_[static_cast<size_t>(i)]; }

 private:
  const ProgramTable* programs_ = nullptr;
  const SharedArrays* arrays_ = nullptr;
  std::array<GLuint, kFrames> frames_{};
  int frame_ = 0;
  double progress_ = 0.0;
  TextLabel* label_ = nullptr;
  GLint mvp_matrix_ = -1;
  GLint fade_ = -1;
};

// The start-up splash: "splash.png" of the icon set, 650 x 140, centred in the window.
void draw_splash(const ProgramTable& programs, const SharedArrays& arrays, TextureCache& textures,
                 int window_width, int window_height);
constexpr int kSplashWidth = 650;
constexpr int kSplashHeight = 140;
constexpr int kSplashSlot = 49;

// Removes leading and trailing white space in place.
void trim(char* text);
// The part from the first to the last character not in `set`; empty when all are in it.
std::string trim_set(const std::string& text, const std::string& set);

}  // namespace korvane::render
