#include "engine/multiwall.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <numbers>

#include "engine/segment_bvh.h"

namespace korvane {
namespace {

constexpr double kDipoleMax = 1.2809761902549164;

// 20 log10 of a dipole's amplitude gain in direction u for axis a.
double pattern_db(const Vector3d& u, const Vector3d& axis) {
  return 20 * std::log10(dipole_pattern(u.dot(axis)));
}

// normalize(axis x u) x u, or zero when axis and u are (nearly) parallel.
Vector3d polarisation(const Vector3d& axis, const Vector3d& u) {
  const Vector3d c = axis.cross(u);
  if (!(c.dot(c) > 1e-9)) return {0, 0, 0};
  return (c / c.length()).cross(u);
}

template <typename T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

}  // namespace

int32_t mwm_classify(double alpha, bool separating_floors, double thickness) {
  if (alpha > 1000) return kMwmConductor;
  if (separating_floors) return kMwmFloorSlab;
  if (std::exp(-alpha * thickness) < 0.83) return kMwmHeavyWall;
  return kMwmLightWall;
}

MwmAntennas MwmAntennas::from_signal(const Signal& signal, const CalcSettings& settings) {
  MwmAntennas a;
  a.tx_position = settings.tx_position;
  a.tx_gain_axis = signal.tx_gain_axis;
  a.rx_gain_axis = signal.rx_gain_axis;
  a.tx_axis = signal.tx_axis;
  a.rx_axis = signal.rx_axis;
  a.tx_isotropic = settings.tx_isotropic != 0;
  a.rx_isotropic = settings.rx_isotropic != 0;
  a.wavelength = settings.wavelength;
  return a;
}

double dipole_pattern(double c) {
  const double s = std::sqrt(1 - c * c);
  if (s >= 0.000001) return kDipoleMax * std::cos(c * std::numbers::pi / 2) / s;
  return 0;
}

bool mwm_point_loss(const MwmAntennas& a, const Vector3d& r, int32_t nh, int32_t nl, int32_t nf,
                    double* loss) {
  const Vector3d v = r - a.tx_position;
  const double d = v.length();
  if (d < 0.000001) return false;
  const Vector3d u = v / d;
  const double gt = pattern_db(u, a.tx_gain_axis);
  const double gr = pattern_db(-u, a.rx_gain_axis);
  double w = 1;
  if (!a.tx_isotropic && !a.rx_isotropic) {
    w = polarisation(a.tx_axis, u).dot(polarisation(a.rx_axis, -u));
  }
  const double l0 = 20 * std::log10(d) - 20 * std::log10(a.wavelength) + 21.98;
  const double floors =
      18.3 * std::pow(static_cast<double>(nf),
                      static_cast<double>(nf + 2) / static_cast<double>(nf + 1) - 0.46);
  double l = l0 - gt - gr - 20 * std::log10(std::fabs(w)) + 6.9 * nh + 3.4 * nl + floors;
  if (a.tx_isotropic) l += 2.15;
  if (a.rx_isotropic) l += 2.15;
  *loss = l;
  return true;
}

MwmResult mwm_run(MultiWallJob& job) {
  const auto start = std::chrono::steady_clock::now();
  job.error.clear();
  if (!job.settings || !job.signal) {
    job.error = "inconsistent data (mwm_run)\n";
    return MwmResult::kFailed;
  }
  const CalcSettings& settings = *job.settings;
  Signal& signal = *job.signal;
  const int32_t num = signal.num;
  if (num < 0 || static_cast<int64_t>(signal.mwm_loss_db.size()) != num ||
      static_cast<int64_t>(settings.rx_area_points.size()) != num) {
    job.error = "inconsistent data (mwm_run)\n";
    return MwmResult::kFailed;
  }
  MwmTriangles& tris = job.triangles;
  const size_t count = tris.triangle_count();
  if (count > 0 && (tris.materials.size() < count || tris.floor_flags.size() < count ||
                    tris.thicknesses.size() < count || !job.attenuation)) {
    job.error = "inconsistent data (mwm_run)\n";
    return MwmResult::kFailed;
  }

  std::vector<int32_t> classes;
  SegmentBvh bvh;
  try {
    classes.resize(count);
  } catch (const std::bad_alloc&) {
    job.error = "malloc error\n";
    return MwmResult::kFailed;
  }
  for (size_t k = 0; k < count; ++k) {
    const double alpha = job.attenuation(settings.wavelength, tris.materials[k]);
    classes[k] = mwm_classify(alpha, tris.floor_flags[k] != 0, tris.thicknesses[k]);
  }
  release(tris.materials);
  release(tris.floor_flags);
  release(tris.thicknesses);

  const float t[3] = {static_cast<float>(settings.tx_position.x),
                      static_cast<float>(settings.tx_position.y),
                      static_cast<float>(settings.tx_position.z)};
  double extent = 0;
  for (const Vector3d& p : settings.rx_area_points) {
    extent = std::max({extent, std::fabs(static_cast<double>(static_cast<float>(p.x))),
                       std::fabs(static_cast<double>(static_cast<float>(p.y))),
                       std::fabs(static_cast<double>(static_cast<float>(p.z)))});
  }
  if (!bvh.build(tris.vertices, t, extent, &job.error)) {
    release(tris.vertices);
    return MwmResult::kFailed;
  }
  release(tris.vertices);

  const MwmAntennas antennas = MwmAntennas::from_signal(signal, settings);
  // Runs of up to kRun neighbouring points of one grid row share one tree
  // traversal; each point then tests only the run's candidates.
  constexpr int32_t kRun = 16;
  const int32_t row = settings.numx > 0 ? settings.numx : 1;
  std::vector<int32_t> candidates;
  float run_points[kRun][3];
  int32_t run_end = 0;
  for (int32_t i = 0; i < num; ++i) {
    if (job.abort && job.abort->load(std::memory_order_relaxed)) return MwmResult::kAborted;
    if (job.progress) {
      job.progress->store(
          static_cast<uint8_t>(static_cast<double>(i) / static_cast<double>(num) * 100),
          std::memory_order_relaxed);
    }
    const Vector3d& point = settings.rx_area_points[static_cast<size_t>(i)];
    const float r[3] = {static_cast<float>(point.x), static_cast<float>(point.y),
                        static_cast<float>(point.z)};
    if (!job.brute_force && i >= run_end) {
      run_end = std::min({i + kRun, (i / row + 1) * row, num});
      for (int32_t k = i; k < run_end; ++k) {
        const Vector3d& q = settings.rx_area_points[static_cast<size_t>(k)];
        run_points[k - i][0] = static_cast<float>(q.x);
        run_points[k - i][1] = static_cast<float>(q.y);
        run_points[k - i][2] = static_cast<float>(q.z);
      }
      bvh.gather_candidates(run_points, run_end - i, &candidates);
    }
    MwmSegment segment;
    if (!bvh.make_segment(r, &segment)) continue;
    int32_t counts[5] = {0, 0, 0, 0, 0};
    if (job.brute_force) {
      bvh.count_hits(segment, classes.data(), counts, true);
    } else {
      bvh.count_hits_in(segment, candidates, classes.data(), counts);
    }
    const int32_t nh = counts[kMwmHeavyWall] / 2;
    const int32_t nl = counts[kMwmLightWall] / 2;
    const int32_t nf = counts[kMwmFloorSlab] / 2;
    const int32_t nc = counts[kMwmConductor] / 2;
    if (nc >= 1) {
      signal.mwm_loss_db[static_cast<size_t>(i)] = kNoSignalDb;
      continue;
    }
    double loss;
    const Vector3d rd{r[0], r[1], r[2]};
    if (mwm_point_loss(antennas, rd, nh, nl, nf, &loss)) {
      signal.mwm_loss_db[static_cast<size_t>(i)] = loss;
    }
  }
  if (job.progress) job.progress->store(100, std::memory_order_relaxed);
  job.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return MwmResult::kCompleted;
}

void mwm_report(const MultiWallJob& job, FILE* out) {
  std::fprintf(out, "mwm in %g s\n", job.elapsed);
  MinMax mm;
  if (job.signal) mm = job.signal->min_max_mwm_loss();
  std::fprintf(out, "Min signal loss: %g dB\n", mm.min);
  std::fprintf(out, "Max signal loss: %g dB\n", mm.max);
}

}  // namespace korvane
