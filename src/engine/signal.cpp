/*
 * Turns complex field sums into path losses, repairs gaps in the resulting map and moves the
 * finished map to and from disk. A local signal starts with zeroed arrays. Once real, imaginary
 * and mwm_loss_db are filled, compute_ray_loss must run before post_process, which builds filtered
 * from both loss arrays, and dump_filtered_data comes last. A snapshot signal instead holds only
 * its grid size and picture path until load_filtered_data reads the map back. The value 1000
 * steers the filters: it marks the cells to spread, fill or leave out of a mean.
 */
#include "engine/signal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

#include "platform/atomic_file.h"

namespace korvane {
namespace {

// A null `error` drops the text, so callers that only need the return value may pass none.
void set_error(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Allocates `count` zeros, or reports "signal malloc error (<name>)\n".
bool allocate(std::vector<double>& array, int32_t count, const char* name, std::string* error) {
  // The count is cast to size_t, so a negative one would become a huge request; create_local
  // rejects num <= 0 before calling this.
  try {
    array.assign(static_cast<size_t>(count), 0.0);
    return true;
  } catch (const std::bad_alloc&) {
    set_error(error, std::string("signal malloc error (") + name + ")\n");
    return false;
  }
}

// Serves both as the filters' scratch copy and as the step that seeds `filtered` in post_process;
// `name` only labels the error message.
bool copy_of(const std::vector<double>& values, std::vector<double>& copy, const char* name,
             std::string* error) {
  try {
    copy = values;
    return true;
  } catch (const std::bad_alloc&) {
    set_error(error, std::string("signal malloc error (") + name + ")\n");
    return false;
  }
}

bool grid_matches(const std::vector<double>& values, int32_t numx, int32_t numy, const char* name,
                  std::string* error) {
  // The product is formed in 64 bits because two valid int32 sides can overflow: 65536 * 65536 is
  // 2^32. Sides of zero are refused even for an empty array, so the filters never run on an empty
  // grid.
  if (numx <= 0 || numy <= 0 ||
      static_cast<int64_t>(numx) * numy != static_cast<int64_t>(values.size())) {
    set_error(error, std::string("inconsistent data (") + name + ")\n");
    return false;
  }
  return true;
}

// Calls visit(index) for every cell of the 3 x 3 neighbourhood of (j, i)
// inside the grid, row by row.
template <typename Visit>
void for_neighbourhood(int32_t j, int32_t i, int32_t numx, int32_t numy, Visit&& visit) {
  // The ranges are clipped at the borders, not wrapped. With numx = 5 and j = 4, x runs from 3 to
  // 4; a corner of a larger grid therefore has 4 cells and an inner cell 9.
  const int32_t i0 = i > 0 ? i - 1 : 0, i1 = i + 1 < numy ? i + 1 : numy - 1;
  const int32_t j0 = j > 0 ? j - 1 : 0, j1 = j + 1 < numx ? j + 1 : numx - 1;
  for (int32_t y = i0; y <= i1; ++y) {
    for (int32_t x = j0; x <= j1; ++x) visit(static_cast<size_t>(y) * numx + x);
  }
}

// Mean of the neighbourhood values of c that are not 1000; false when none.
bool neighbourhood_mean(const std::vector<double>& c, int32_t j, int32_t i, int32_t numx,
                        int32_t numy, double* mean) {
  // Values of 60, 70 and 1000 give 65, since the marker is left out of both sum and count.
  // Comparing exactly with 1000 works because the marker is assigned or clamped to that very
  // constant.
  double sum = 0;
  int32_t count = 0;
  for_neighbourhood(j, i, numx, numy, [&](size_t k) {
    if (c[k] != kNoSignalDb) {
      sum += c[k];
      ++count;
    }
  });
  // Leaves *mean unset, so callers must test the result before reading it.
  if (count == 0) return false;
  *mean = sum / count;
  return true;
}

// Going through unsigned shifts fixes the byte order whatever the host's is, and negative values
// keep their bit pattern. dump_filtered_data relies on this to pass float bits through as well.
void put_i32(unsigned char* out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(u >> (8 * k));
}

// Each byte is widened before shifting; otherwise it would be promoted to a signed int, and a top
// byte of 128 or more would be shifted into the sign bit.
uint32_t get_u32(const unsigned char* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

Vector3d dipole_axis(const Vector3d& orientation) {
  return Matrix4d::rotation_xyz(orientation).transform_vector({0, 0, 1}).normalized();
}

// The length of `axis` cancels out, so the result has unit length. An axis shorter than 1e-6 has
// no usable direction and keeps both angles at 0, which gives (0, 0, 1).
Vector3d dipole_gain_axis(const Vector3d& axis, bool isotropic) {
  if (isotropic) return {0, 0, 0};
  const double r = axis.length();
  double theta = 0, phi = 0;
  if (r >= 1e-6) {
    theta = std::acos(axis.z / r);
    phi = std::atan2(axis.y, axis.x);
  }
  return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

// Widens every gap by one cell on each side, so the values bordering a gap are discarded too. The
// test reads the copy: reading `values` would meet marks just written and carry them on across the
// grid.
bool filter_trim(std::vector<double>& values, int32_t numx, int32_t numy, std::string* error) {
  if (!grid_matches(values, numx, numy, "filter_trim", error)) return false;
  std::vector<double> c;
  if (!copy_of(values, c, "filter_trim", error)) return false;
  for (int32_t i = 0; i < numy; ++i) {
    for (int32_t j = 0; j < numx; ++j) {
      if (c[static_cast<size_t>(i) * numx + j] != kNoSignalDb) continue;
      for_neighbourhood(j, i, numx, numy, [&](size_t k) { values[k] = kNoSignalDb; });
    }
  }
  return true;
}

// Fills only gap cells that touch a valid one, so a pass moves the edge of a gap inwards by one
// cell. Means come from the copy, so a cell filled in this pass cannot feed the next one in the
// scan.
bool filter_spill(std::vector<double>& values, int32_t numx, int32_t numy, std::string* error) {
  if (!grid_matches(values, numx, numy, "filter_spill", error)) return false;
  std::vector<double> c;
  if (!copy_of(values, c, "filter_spill", error)) return false;
  for (int32_t i = 0; i < numy; ++i) {
    for (int32_t j = 0; j < numx; ++j) {
      const size_t k = static_cast<size_t>(i) * numx + j;
      if (c[k] != kNoSignalDb) continue;
      double mean;
      if (neighbourhood_mean(c, j, i, numx, numy, &mean)) values[k] = mean;
    }
  }
  return true;
}

// Gap cells are skipped and stay gaps. A valid cell counts itself, so its mean exists even when
// all its neighbours are gaps.
bool filter_average2d(std::vector<double>& values, int32_t numx, int32_t numy, std::string* error) {
  if (!grid_matches(values, numx, numy, "filter_average2d", error)) return false;
  std::vector<double> c;
  if (!copy_of(values, c, "filter_average2d", error)) return false;
  for (int32_t i = 0; i < numy; ++i) {
    for (int32_t j = 0; j < numx; ++j) {
      const size_t k = static_cast<size_t>(i) * numx + j;
      if (c[k] == kNoSignalDb) continue;
      double mean;
      if (neighbourhood_mean(c, j, i, numx, numy, &mean)) values[k] = mean;
    }
  }
  return true;
}

MinMax min_max_below_no_signal(const std::vector<double>& values) {
  MinMax out;
  bool any = false;
  for (double v : values) {
    // Written as a negated comparison so that NaN, for which every comparison is false, is skipped
    // along with 1000 and above.
    if (!(v < kNoSignalDb)) continue;
    if (!any) {
      out.min = out.max = v;
      any = true;
    } else {
      if (v < out.min) out.min = v;
      if (v > out.max) out.max = v;
    }
  }
  return out;
}

std::unique_ptr<Signal> Signal::create_local(const CalcSettings& given, MediumTable tables,
                                             std::string* error) {
  std::shared_ptr<CalcSettings> copy;
  try {
    copy = std::make_shared<CalcSettings>(given);
    // The points are rebuilt in the private copy. If their number still differs from num
    // afterwards, the shared overload called below refuses the grid.
    if (static_cast<int64_t>(copy->rx_area_points.size()) != copy->num) copy->recalc_rx_area();
  } catch (const std::bad_alloc&) {
    set_error(error, "config recalc_rx_area malloc error (rx_area_points)\n");
    return nullptr;
  }
  return create_local(std::shared_ptr<const CalcSettings>(std::move(copy)), std::move(tables),
                      error);
}

std::unique_ptr<Signal> Signal::create_local(std::shared_ptr<const CalcSettings> shared,
                                             MediumTable tables, std::string* error) {
  std::unique_ptr<Signal> s(new Signal);
  if (!shared) {
    set_error(error, "empty receiver grid\n");
    return nullptr;
  }
  s->settings = std::move(shared);
  // This reference stays valid because s->settings now owns a share of the object; `shared` itself
  // has been moved from.
  const CalcSettings& settings = *s->settings;
  s->num = settings.num;
  if (s->num <= 0 || static_cast<int64_t>(settings.rx_area_points.size()) != s->num) {
    set_error(error, "empty receiver grid\n");
    return nullptr;
  }
  // The || chain stops at the first failure, so the message names that array, and the arrays
  // already made are freed with `s`.
  if (!allocate(s->ray_loss_db, s->num, "ray_loss_db", error) ||
      !allocate(s->mwm_loss_db, s->num, "mwm_loss_db", error) ||
      !allocate(s->filtered, s->num, "filtered", error) ||
      !allocate(s->real, s->num, "real", error) ||
      !allocate(s->imaginary, s->num, "imaginary", error)) {
    return nullptr;
  }
  s->reset();
  s->materials = std::move(tables);
  s->tx_axis = dipole_axis(settings.tx_orientation);
  s->rx_axis = dipole_axis(settings.rx_orientation);
  // The gain axes are derived from the dipole axes, so those two must be computed first.
  s->tx_gain_axis = dipole_gain_axis(s->tx_axis, settings.tx_isotropic != 0);
  s->rx_gain_axis = dipole_gain_axis(s->rx_axis, settings.rx_isotropic != 0);
  s->any_isotropic = (settings.tx_isotropic || settings.rx_isotropic) ? 1 : 0;
  return s;
}

std::unique_ptr<Signal> Signal::create_remote(const CalcSettings& settings) {
  std::unique_ptr<Signal> s(new Signal);
  s->settings = std::make_shared<const CalcSettings>(settings);
  s->num = settings.num;
  return s;
}

std::unique_ptr<Signal> Signal::create_snapshot(const SignalSnapshotRef& snapshot,
                                                std::string* error) {
  const int64_t n = static_cast<int64_t>(snapshot.numx) * snapshot.numy;
  // Both signs are checked as well as the product, since two negative sides would multiply to a
  // positive count. The upper limit keeps the cast to int32 exact: 46341 * 46341 = 2147488281 is
  // just too large.
  if (snapshot.numx <= 0 || snapshot.numy <= 0 || n > std::numeric_limits<int32_t>::max()) {
    set_error(error, "inconsistent data (load_filtered_data)\n");
    return nullptr;
  }
  std::unique_ptr<Signal> s(new Signal);
  s->snapshot = snapshot;
  s->num = static_cast<int32_t>(n);
  return s;
}

// Settings take precedence over the snapshot. With neither, the size is 0 and the member filters
// fail with the mismatch message.
int32_t Signal::numx() const {
  if (settings) return settings->numx;
  if (snapshot) return snapshot->numx;
  return 0;
}

int32_t Signal::numy() const {
  if (settings) return settings->numy;
  if (snapshot) return snapshot->numy;
  return 0;
}

// Sizes are kept and `filtered` is left alone, so a map already built survives until post_process
// replaces it.
void Signal::reset() {
  for (auto* a : {&ray_loss_db, &mwm_loss_db, &real, &imaginary}) {
    std::fill(a->begin(), a->end(), 0.0);
  }
  rays = 0;
}

void field_loss_db(const CalcSettings& settings, const double* real, const double* imaginary,
                   size_t n, double* out) {
  const double lambda = settings.wavelength;
  const double reference = 20 * std::log10(4 * std::numbers::pi) - 20 * std::log10(lambda);
  for (size_t i = 0; i < n; ++i) {
    // With wavelength 0.125 the reference is about 40.05; a field of 0.1 + 0i has power 0.01, or
    // -20 dB, giving 60.05. A zero field makes log10 return minus infinity, so the loss is plus
    // infinity and the clamp below turns it into the 1000 marker.
    double loss = reference - 10 * std::log10(real[i] * real[i] + imaginary[i] * imaginary[i]);
    if (settings.tx_isotropic) loss += 2.15;
    if (settings.rx_isotropic) loss += 2.15;
    if (loss < 0) loss = 0;
    if (loss > kNoSignalDb) loss = kNoSignalDb;
    out[i] = loss;
  }
}

void Signal::compute_ray_loss() {
  if (!settings) return;
  // Taking the smallest size keeps all three accesses in bounds; for a signal without arrays it is
  // 0 and nothing happens.
  const size_t n = std::min({ray_loss_db.size(), real.size(), imaginary.size()});
  field_loss_db(*settings, real.data(), imaginary.data(), n, ray_loss_db.data());
}

bool Signal::filter_trim(std::vector<double>& values, std::string* error) const {
  // The qualifier is needed because the plain name would find this member, which hides the free
  // function.
  return korvane::filter_trim(values, numx(), numy(), error);
}

bool Signal::filter_spill(std::vector<double>& values, std::string* error) const {
  return korvane::filter_spill(values, numx(), numy(), error);
}

bool Signal::filter_average2d(std::vector<double>& values, std::string* error) const {
  return korvane::filter_average2d(values, numx(), numy(), error);
}

bool Signal::post_process(std::string* error) {
  if (static_cast<int64_t>(ray_loss_db.size()) != num ||
      static_cast<int64_t>(mwm_loss_db.size()) != num) {
    set_error(error, "inconsistent data (post_process)\n");
    return false;
  }
  // The chain works on `filtered` so that ray_loss_db keeps the unfiltered result. If a later step
  // fails, `filtered` is left partly processed.
  if (!copy_of(ray_loss_db, filtered, "filtered", error)) return false;
  if (!filter_trim(filtered, error)) return false;
  if (!filter_spill(filtered, error)) return false;
  // Two passes undo the trim around a lone gap: trimming makes it a 3 x 3 hole, the first spill
  // fills the 8 outer cells and the second the centre. Larger gaps keep an unfilled core.
  if (!filter_spill(filtered, error)) return false;
  for (size_t i = 0; i < filtered.size(); ++i) {
    // Must come after the spills, which would otherwise find no gaps to fill, and before the
    // averaging, which then smooths the seam between the two models. A multi-wall value of 1000
    // remains a gap.
    if (filtered[i] == kNoSignalDb) filtered[i] = mwm_loss_db[i];
  }
  if (!filter_average2d(filtered, error)) return false;
  return filter_average2d(filtered, error);
}

bool Signal::dump_filtered_data(const std::string& file_name, std::string* error) const {
  if (!settings || num != settings->num || static_cast<int64_t>(filtered.size()) != num ||
      static_cast<int64_t>(settings->numx) * settings->numy != num) {
    set_error(error, "inconsistent data (dump_filtered_data)\n");
    return false;
  }
  std::vector<unsigned char> bytes;
  try {
    // A 2 x 3 grid takes 32 bytes: 8 for the two counts and 24 for six floats.
    bytes.resize(static_cast<size_t>(map_file_size(settings->numx, settings->numy)));
  } catch (const std::bad_alloc&) {
    set_error(error, "malloc error\n");
    return false;
  }
  put_i32(bytes.data(), settings->numx);
  put_i32(bytes.data() + 4, settings->numy);
  unsigned char* out = bytes.data() + 8;
  for (double v : filtered) {
    const float f = static_cast<float>(v);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put_i32(out, static_cast<int32_t>(u));
    out += 4;
  }
  if (atomic_write_file(
          file_name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    return true;
  }
  // Saved at once because building the message may change errno; it is put back before returning
  // so the caller can still read the cause.
  const int why = errno;
  set_error(error, "cannot write map file (" + file_name + "): " + std::strerror(why) + "\n" +
                       disk_full_line(file_name, why));
  errno = why;
  return false;
}

std::string Signal::map_file_name(const std::string& image_file) {
  // A name shorter than four characters has nothing kept and becomes just ".bin"; otherwise
  // "a.png" gives "a.bin". The ending itself is not checked.
  const size_t keep = image_file.size() >= 4 ? image_file.size() - 4 : 0;
  return image_file.substr(0, keep) + ".bin";
}

bool Signal::load_filtered_data(std::string* error) {
  if (!snapshot) {
    set_error(error, "inconsistent data (load_filtered_data)\n");
    return false;
  }
  // Clears a map loaded earlier, so a failed reload leaves zeros instead of stale losses.
  std::fill(filtered.begin(), filtered.end(), 0.0);
  const std::string path = map_file_name(snapshot->image_file);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    set_error(error, "Error! Signal file not found: (" + path + ")\n");
    return false;
  }
  unsigned char header[8];
  if (std::fread(header, 1, 8, file) != 8) {
    std::fclose(file);
    set_error(error, "Error! Signal file truncated: (" + path + ")\n");
    return false;
  }
  const int32_t nx = static_cast<int32_t>(get_u32(header));
  const int32_t ny = static_cast<int32_t>(get_u32(header + 4));
  if (nx != snapshot->numx || ny != snapshot->numy) {
    std::fclose(file);
    set_error(error, "inconsistent data (load_filtered_data)\n");
    return false;
  }
  // The file must hold the whole grid before memory is taken for it.
  struct stat st {};
  // Only a file that is too short fails; extra bytes after the grid are ignored.
  if (fstat(fileno(file), &st) != 0 || st.st_size < map_file_size(nx, ny)) {
    std::fclose(file);
    set_error(error, "Error! Signal file truncated: (" + path + ")\n");
    return false;
  }
  std::vector<double> values;
  std::vector<unsigned char> block;
  try {
    values.resize(static_cast<size_t>(num));
    // Reads go through a buffer of at most 65536 floats (256 KiB), so the raw bytes of a large map
    // are never all in memory. For 100000 values the loop reads 65536 and then 34464.
    block.resize(static_cast<size_t>(std::min<int64_t>(num, 1 << 16)) * 4);
  } catch (const std::bad_alloc&) {
    std::fclose(file);
    set_error(error, "signal malloc error (filtered)\n");
    return false;
  }
  size_t done = 0;
  while (done < values.size()) {
    const size_t count = std::min(values.size() - done, block.size() / 4);
    // Still checked after the size test, because a read can fail or the file can shrink in
    // between.
    if (std::fread(block.data(), 4, count, file) != count) {
      std::fclose(file);
      set_error(error, "Error! Signal file truncated: (" + path + ")\n");
      return false;
    }
    for (size_t k = 0; k < count; ++k) {
      const uint32_t u = get_u32(block.data() + 4 * k);
      float f;
      std::memcpy(&f, &u, 4);
      values[done + k] = f;
    }
    done += count;
  }
  std::fclose(file);
  // The new map is installed only once every value has been read, so `filtered` never holds part
  // of a file.
  filtered = std::move(values);
  return true;
}

}  // namespace korvane
