// Signal: one prediction over the receiver grid, one value per grid point in
// dB of path loss, in the grid's index order (row by row, x fastest). The
// engines fill its arrays, the filter chain turns the local predictions into
// the displayed map `filtered`, and the map file stores `filtered` for a
// snapshot. 1000 dB marks a point without signal everywhere.
//
// Errors (allocation failures, inconsistent data, unreadable or malformed map
// files) are returned as the message text; nothing here ends the process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/geometry.h"
#include "model/materials.h"
#include "model/settings.h"

namespace korvane {

// The loss value of a point without signal.
inline constexpr double kNoSignalDb = 1000.0;

// What a restored signal needs from its snapshot record.
struct SignalSnapshotRef {
  int32_t numx = 0;
  int32_t numy = 0;
  std::string image_file;  // path of the snapshot's picture, ending in ".png"
};

// The dipole axis of an antenna: its rotation (Rx * Ry * Rz of `orientation`)
// applied to (0, 0, 1), normalised.
Vector3d dipole_axis(const Vector3d& orientation);
// The same axis rebuilt from its spherical angles (polar angle from +z,
// azimuth from +x); the zero vector for an isotropic antenna.
Vector3d dipole_gain_axis(const Vector3d& axis, bool isotropic);

// The three grid filters on an array of numx * numy values laid out row by
// row. Each reads a copy of the array and writes the array; the neighbourhood
// of a cell is the 3 x 3 block around it (itself included) inside the grid.
// They return false with "signal malloc error (<name>)\n" when the copy
// cannot be made, or a message naming the mismatch when the array does not
// hold numx * numy values.
bool filter_trim(std::vector<double>& values, int32_t numx, int32_t numy, std::string* error);
bool filter_spill(std::vector<double>& values, int32_t numx, int32_t numy, std::string* error);
bool filter_average2d(std::vector<double>& values, int32_t numx, int32_t numy, std::string* error);

// The loss of `n` complex field sums into out[0 .. n): the free-space
// reference 20 log10(4 pi / wavelength) minus the field power in dB, plus
// 2.15 per isotropic antenna of the settings, clamped to [0, 1000].
void field_loss_db(const CalcSettings& settings, const double* real, const double* imaginary,
                   size_t n, double* out);

// Minimum and maximum over the values below 1000; both 1000 when there is none.
struct MinMax {
  double min = kNoSignalDb;
  double max = kNoSignalDb;
};
MinMax min_max_below_no_signal(const std::vector<double>& values);

// Size in bytes of the map file of a numx * numy grid.
inline constexpr int64_t map_file_size(int32_t numx, int32_t numy) {
  return 8 + 4 * static_cast<int64_t>(numx) * static_cast<int64_t>(numy);
}

class Signal {
 public:
  // Live local signal over a copy of `settings` (a prepared run's, whose grid
  // points are built; a copy without them gets them here, the caller's
  // settings are never changed): num from the settings, ray_loss_db,
  // mwm_loss_db, filtered, real and imaginary allocated (in that order) and
  // reset, the material tables kept and the dipole axes computed. Null with
  // "signal malloc error (<array>)\n" in `error` when an array cannot be
  // allocated or the grid is empty.
  static std::unique_ptr<Signal> create_local(const CalcSettings& settings, MediumTable tables,
                                              std::string* error);
  // The same over shared settings whose grid points are built (a prepared
  // run's); they are shared, not copied.
  static std::unique_ptr<Signal> create_local(std::shared_ptr<const CalcSettings> settings,
                                              MediumTable tables, std::string* error);
  // Remote result signal: a copy of the settings attached, num from the
  // settings, no arrays (the result reader allocates `filtered`).
  static std::unique_ptr<Signal> create_remote(const CalcSettings& settings);
  // Signal restored from a snapshot: num = numx * numy of the record. Null
  // with a message when the record's counts are not a usable grid. `filtered`
  // is allocated by load_filtered_data once the map file has shown that it
  // holds the grid, so a damaged record never reserves memory on its own.
  static std::unique_ptr<Signal> create_snapshot(const SignalSnapshotRef& snapshot,
                                                 std::string* error);

  // ray_loss_db, mwm_loss_db, real and imaginary to 0, rays to 0.
  void reset();
  // ray_loss_db from real and imaginary (field_loss_db).
  void compute_ray_loss();
  // The filter chain of a local result: filtered = ray loss, trim, spill
  // twice, points still without signal take the multi-wall value, average
  // twice.
  bool post_process(std::string* error);

  bool filter_trim(std::vector<double>& values, std::string* error) const;
  bool filter_spill(std::vector<double>& values, std::string* error) const;
  bool filter_average2d(std::vector<double>& values, std::string* error) const;

  MinMax min_max_ray_loss() const { return min_max_below_no_signal(ray_loss_db); }
  MinMax min_max_mwm_loss() const { return min_max_below_no_signal(mwm_loss_db); }
  MinMax min_max_filtered() const { return min_max_below_no_signal(filtered); }

  // Writes the map file of a live signal (replacing `file_name` atomically):
  // numx, numy as int32, then every filtered value as float32, little-endian.
  // "inconsistent data (dump_filtered_data)\n" when the signal does not match
  // its settings.
  bool dump_filtered_data(const std::string& file_name, std::string* error) const;
  // Fills `filtered` of a snapshot signal from the map file beside the
  // snapshot's picture (".png" replaced by ".bin"). False with a message when
  // the file is missing, its counts differ from the record's, or it is short.
  bool load_filtered_data(std::string* error);
  // The map file name of a snapshot picture: its last four characters
  // replaced by ".bin".
  static std::string map_file_name(const std::string& image_file);

  int32_t numx() const;
  int32_t numy() const;

  std::vector<double> ray_loss_db;               // image-method loss per point
  std::vector<double> mwm_loss_db;               // multi-wall loss per point
  std::vector<double> filtered;                  // displayed loss per point
  int32_t rays = 0;                              // rays traced by the image method
  int32_t num = 0;                               // values in each array
  std::shared_ptr<const CalcSettings> settings;  // live and remote signals: what they ran with
  std::optional<SignalSnapshotRef> snapshot;     // restored signals
  std::vector<double> real, imaginary;           // complex field sum per point
  Vector3d tx_axis, rx_axis;                     // dipole axes
  Vector3d tx_gain_axis, rx_gain_axis;           // zero for an isotropic antenna
  uint8_t any_isotropic = 0;
  MediumTable materials;

 private:
  Signal() = default;
};

}  // namespace korvane
