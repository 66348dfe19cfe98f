// SignalGL: one prediction drawn as a coloured loss map on the receiver plane. The losses go
// to the card as a fixed-point texture, are refined by upsampling passes and coloured (with
// optional contour lines) into a colour texture that lies on the rx area in the scene; the
// legend, the information panel and the probe are drawn over the window.
#pragma once

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "persistence/snapshot.h"
#include "render/matrix.h"
#include "render/program.h"
#include "render/shapes.h"
#include "render/signal_map.h"

namespace korvane::render {

class TextLabel;

// What the map is built from and drawn with; everything here must outlive the map.
struct SignalGLContext {
  const ProgramTable* programs = nullptr;
  const SharedArrays* arrays = nullptr;
  bool use_inches = false;
};

// The map's probe: the loss under a window position and where it was taken.
struct ProbeReading {
  bool valid = false;
  double loss_db = 0;
  double x = 0, y = 0;  // window position
  int texel_x = 0, texel_y = 0;
};

class SignalGL {
 public:
  // Builds the textures and runs the upsampling, colouring and contour passes for `snapshot`
  // over `filtered` (numx * numy losses of the snapshot's grid). Needs the context current.
  // Fatal GL conditions (an incomplete framebuffer) print their message and leave the map
  // empty: valid() is false and drawing draws nothing.
  SignalGL(const SignalGLContext& context, Snapshot& snapshot, const std::vector<double>& filtered,
           bool contours);
  ~SignalGL();
  SignalGL(const SignalGL&) = delete;
  SignalGL& operator=(const SignalGL&) = delete;

  bool valid() const { return valid_; }

  // The map on the rx area, alpha-blended, without depth writes.
  void draw_map(const Matrix4f& view_projection, float alpha = 1.0f) const;
  // The 16 legend swatches along the bottom of a window of the given size; swatches whose left
  // edge lies left of `left_limit` pixels are skipped.
  void draw_legend(int window_width, int window_height, int left_limit) const;

  // The legend's title and 15 level labels above the swatches (rebuilt when the range changed
  // since they were last drawn); labels left of `left_limit` are skipped with their swatches.
  void draw_legend_labels(int window_width, int window_height, int left_limit);
  // The information panel in the lower right corner, alpha-blended, above the row of the
  // legend's labels.
  void draw_info_panel(int window_width, int window_height) const;
  // Window rows (from the bottom) of the legend's labels and the panel's lowest row.
  static constexpr int kLegendLabelsBottom = 30;
  static constexpr int kLegendLabelsHeight = 22;
  static constexpr int kPanelBottom = kLegendLabelsBottom + kLegendLabelsHeight + 4;
  // "Showing signal over modified scene" in red when the scene's fingerprint is not the one the
  // prediction ran on.
  void draw_modified_warning(int window_width, int window_height, uint32_t scene_fingerprint) const;
  // The last probe's received power beside the probe point with a small marker, black over
  // bright colours and white over dark ones. Moving the probe changes only this text.
  void draw_probe(int window_width, int window_height);

  // Reads the loss under window position (x, y) (from the lower left): the view ray through
  // that position, taken back through view_projection * model, meets the map's plane there.
  // Invalid off the map. A position over the texel of the last reading reads nothing back.
  ProbeReading probe(double x, double y, const Matrix4f& view_projection, int window_width,
                     int window_height);
  const ProbeReading& last_probe() const { return probe_; }
  // Drops the probe (its text is no longer drawn).
  void clear_probe() { probe_ = ProbeReading{}; }

  // The range keys: move the first level (adjust_low) or the last by x dB, recolour and write
  // the range back into the snapshot (and through `on_range`, into the project).
  void raise_range(double x);
  void lower_range(double x);
  bool adjust_low() const { return adjust_low_; }
  void set_adjust_low(bool low) { adjust_low_ = low; }
  std::function<void(double min_db, double max_db)> on_range;

  // Switches the contour lines and recolours.
  void set_contours(bool on);
  bool contours() const { return contours_; }
  // Redraws the colour texture from the data texture and regenerates its mipmaps.
  void recolour();

  const SignalRange& range() const { return range_; }
  // The legend's 15 labels for the current range.
  std::array<std::string, 15> legend_labels() const;
  // The information panel's lines and its size in pixels.
  const std::vector<std::string>& info_lines() const { return info_lines_; }
  int panel_rows() const { return panel_rows_; }
  int panel_height() const { return panel_rows_ * 19; }
  // Whether the scene with fingerprint `scene_fingerprint` differs from the predicted one.
  bool scene_modified(uint32_t scene_fingerprint) const {
    return snapshot_->mac != scene_fingerprint;
  }

  int upsampling() const { return steps_; }
  int width() const { return width_; }
  int height() const { return height_; }
  GLuint color_texture() const { return color_texture_; }
  GLuint data_texture() const { return data_texture_; }
  const Snapshot& snapshot() const { return *snapshot_; }
  // The snapshot's record moved within its list: the map follows it there.
  void rebind(Snapshot& snapshot) { snapshot_ = &snapshot; }
  // Builds the information panel again from the record (its description or power changed).
  void update_info_panel();
  const Matrix4f& model_matrix() const { return model_; }
  // The legend swatch colours, entry 240 - 16 i of the palette for swatch i.
  const std::array<std::array<float, 3>, 16>& legend_colours() const { return legend_colours_; }

  // RGBA bytes of the colour or data texture, bottom row first (tests, pictures).
  std::vector<uint8_t> read_color() const;
  std::vector<uint8_t> read_data() const;

 private:
  bool build(const std::vector<double>& filtered);
  void make_panel();
  void set_range(const SignalRange& range);
  bool upsample();
  void make_quad();

  const SignalGLContext context_;
  Snapshot* snapshot_;
  SignalRange range_;
  bool adjust_low_ = false;
  bool contours_ = false;
  bool valid_ = false;
  Matrix4f model_;
  int steps_ = 0;
  int width_ = 0, height_ = 0;  // data size
  int panel_rows_ = 19;
  ProbeReading probe_;
  std::array<std::array<float, 3>, 16> legend_colours_{};
  std::vector<std::string> info_lines_;

  GLuint data_texture_ = 0;
  GLuint color_texture_ = 0;
  GLuint palette_texture_ = 0;
  GLuint banded_texture_ = 0;
  GLuint data_framebuffer_ = 0;
  GLuint color_framebuffer_ = 0;
  GLuint quad_ = 0;
  GLuint quad_buffer_ = 0;
  GLuint legend_ = 0;
  GLuint legend_buffer_ = 0;
  GLuint panel_texture_ = 0;
  GLuint probe_lines_ = 0;
  GLuint probe_buffer_ = 0;

  std::array<std::unique_ptr<TextLabel>, 15> labels_;
  SignalRange labels_range_{0, 0};
  std::unique_ptr<TextLabel> title_;
  std::unique_ptr<TextLabel> warning_;
  std::unique_ptr<TextLabel> probe_label_;
  bool probe_dark_text_ = true;
};

}  // namespace korvane::render
