// The calculation settings dialog's rules, apart from drawing: which option of each row is
// chosen, what a press on an option changes, how typed values are checked, the warnings and the
// derived Bloom and coverage lines. It edits the project's settings in place; changes stay
// even when the dialog is cancelled.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/settings.h"

namespace korvane::ui {

// Rows of the dialog, top to bottom.
enum ChecklistRow : int {
  kRowFrequency = 0,
  kRowDepth,
  kRowPowerLimit,
  kRowMethod,
  kRowAntenna,
  kRowDensity,
  kRowRadius,
  kRowRays,
  kRowDiffraction,
  kRowMaxTaps,
  kRowBloom,
  kRowCoverage,
  kRowWalls,      // how the image method and the server treat a wall: both methods
  kRowMwmLosses,  // what a crossed wall costs in the multi-wall model: the local method only
  kChecklistRows,
};

class Checklist {
 public:
  // `scene_diagonal`: the length of the scene's bounding-box diagonal (the L1 distance). A
  // remote method starts from a single receiver point (ppm 0).
  Checklist(CalcSettings& settings, double scene_diagonal);

  static const char* caption(int row);
  // The options of a choice row (empty for the text and info rows); the frequency row, a text
  // row, offers the WiFi bands' usual centre frequencies besides a typed value.
  static int option_count(int row);
  // The option column (counted in option pitches) where option `index` of `row` sits: the
  // frequency presets stand after the text box.
  static int option_column(int row, int index);
  static const char* option(int row, int index);
  static bool is_text_row(int row) {
    return row == kRowFrequency || row == kRowDepth || row == kRowPowerLimit || row == kRowMaxTaps;
  }

  // A press on option `index` of a choice row; ignored where the method does not allow it.
  // Every press ends with the recomputation of the derived values.
  void choose(int row, int index);
  // The recomputation after every press: amplitudes, the density memory, warnings, lines.
  void recompute();

  // Opens the text input of a text row: its pre-filled value; clears the message line.
  std::string begin_edit(int row);
  // The typed value for the pending row: true when accepted (the setting is changed); false
  // with the row's message in message(). Either way the input is closed and the derived values
  // recomputed.
  bool commit_edit(const std::string& text);
  // Closes the input without a value.
  void cancel_edit();
  int editing() const { return editing_; }

  // The chosen option of a choice row (radius: the first unless one matches exactly).
  int checked(int row) const;
  // A text row's shown value, or an info row's line.
  std::string value_text(int row) const;
  const std::string& message() const { return message_; }
  // The line beside the frequency presets: the WiFi band of the frequency and the materials
  // whose constants are those of their range's end there ("Brick: constants of 10 GHz").
  std::string frequency_info() const;
  // Which materials the frequency leaves outside their measured range, for the info line.
  using RangeNotes = std::function<std::vector<std::string>(double wavelength)>;
  void set_range_notes(RangeNotes notes) { range_notes_ = std::move(notes); }

  // Drawn grey: the server's rows (radius to coverage) under the local method, the multi-wall
  // losses under a remote one; options that do not respond.
  bool row_grey(int row) const;
  bool option_grey(int row, int index) const;

  // Warnings: the row's caption (or line) is drawn red.
  bool density_warning() const { return density_warning_; }    // local method with nCIR
  bool radius_warning() const { return radius_warning_; }      // sphere > half the spacing
  bool bloom_warning() const { return bloom_warning_; }        // remote and MEM > 2048
  bool coverage_warning() const { return coverage_warning_; }  // remote and L2 < L1
  bool warning(int row) const;

  // Start is refused while the local method has no receiver grid.
  bool can_start() const { return !density_warning_; }

  // The Bloom filters' memory on the server in megabytes.
  uint64_t bloom_memory() const;
  const CalcSettings& settings() const { return settings_; }

 private:
  void update_warnings();

  CalcSettings& settings_;
  double scene_diagonal_;
  double remembered_ppm_ = 0;
  bool remembered_isotropic_ = false;
  int editing_ = -1;
  std::string message_;
  RangeNotes range_notes_;
  bool density_warning_ = false;
  bool radius_warning_ = false;
  bool bloom_warning_ = false;
  bool coverage_warning_ = false;
};

}  // namespace korvane::ui
