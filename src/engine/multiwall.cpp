#include "engine/multiwall.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>

#include "engine/engine.h"
#include "engine/polarisation.h"
#include "engine/segment_bvh.h"
#include "engine/signal.h"
#include "model/materials.h"
#include "model/scene.h"

namespace korvane {
namespace {

// Polarisation mismatch of the two dipoles for direction u: p_t . p_r with
// p_t = normalize(a_t x u) x u and p_r = normalize(a_r x (-u)) x (-u), each
// zero when its cross product's squared length is not above 1e-9. As
// (A x B) . (C x D) = (A . C)(B . D) - (A . D)(B . C) and both normalised
// crosses are perpendicular to u, this is (c_t . c_r) / (|c_t| |c_r|) with
// c = a x u.
double polarisation_mismatch(const Vector3d& a_t, const Vector3d& a_r, const Vector3d& u) {
  const Vector3d ct = a_t.cross(u);
  const double lt = ct.dot(ct);
  if (a_r == a_t) {
    // Parallel dipoles: c_r is c_t, so c_t . c_r is lt and the root is
    // sqrt(lt * lt), which is lt itself (the square root of a correctly
    // rounded square gives the number back in binary arithmetic): the same
    // value bit for bit, without the second cross product and the root.
    if (!(lt > 1e-9)) return 0;
    return lt * u.dot(u) / lt;
  }
  const Vector3d cr = a_r.cross(u);
  const double lr = cr.dot(cr);
  if (!(lt > 1e-9) || !(lr > 1e-9)) return 0;
  return ct.dot(cr) * u.dot(u) / std::sqrt(lt * lr);
}

template <typename T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

}  // namespace

MwmTriangles mwm_triangles_from_scene(const Scene& scene) {
  MwmTriangles t;
  t.vertices = scene.gather_obstacle_triangles();
  t.materials = scene.gather_triangle_materials();
  t.floor_flags = scene.gather_triangle_floor_flags();
  t.thicknesses = scene.gather_triangle_thicknesses();
  return t;
}

MwmGeometry mwm_geometry_from_scene(const Scene& scene, const MaterialCatalogue& catalogue) {
  MwmGeometry job;
  job.triangles = mwm_triangles_from_scene(scene);
  job.attenuation = [&catalogue](double wavelength, int32_t code) {
    return catalogue.attenuation_constant(wavelength, code);
  };
  job.layer_loss = [&catalogue](double wavelength, int32_t code, double thickness) {
    const Material* m = catalogue.material_at(code);
    if (m == nullptr || !(thickness > 0)) return 0.0;
    const MaterialConstants c = catalogue.constants_at(*m, wavelength);
    double beta = 0, alpha = 0;
    lossy_medium_constants(wavelength, c.rel_permittivity, c.rel_permeability, c.conductivity, beta,
                           alpha);
    const double k0 = kOmegaTimesWavelength / wavelength * std::sqrt(kMu0Epsilon0);
    const SlabCoefficients layer = slab(Complex(beta, alpha) / k0, 1.0, k0 * thickness);
    return -20 * std::log10(std::abs(layer.t_s));
  };
  return job;
}

int32_t mwm_classify(double alpha, bool separating_floors, double thickness) {
  if (alpha > 1000) return kMwmConductor;
  if (separating_floors) return kMwmFloorSlab;
  if (std::exp(-alpha * thickness) < 0.83) return kMwmHeavyWall;
  return kMwmLightWall;
}

MwmAntennas MwmAntennas::from_settings(const CalcSettings& settings) {
  MwmAntennas a;
  a.tx_position = settings.tx_position;
  a.tx_axis = dipole_axis(settings.tx_orientation);
  a.rx_axis = dipole_axis(settings.rx_orientation);
  a.tx_gain_axis = dipole_gain_axis(a.tx_axis, settings.tx_isotropic != 0);
  a.rx_gain_axis = dipole_gain_axis(a.rx_axis, settings.rx_isotropic != 0);
  a.tx_isotropic = settings.tx_isotropic != 0;
  a.rx_isotropic = settings.rx_isotropic != 0;
  a.set_wavelength(settings.wavelength);
  return a;
}

bool mwm_point_loss(const MwmAntennas& a, const Vector3d& r, int32_t nh, int32_t nl, int32_t nf,
                    double* loss) {
  const Vector3d v = r - a.tx_position;
  const double d = v.length();
  if (d < 0.000001) return false;
  const Vector3d u = v / d;
  // Amplitude patterns of both ends and the polarisation mismatch.
  // The image method's patterns: an isotropic end (zero gain axis) has exactly
  // the 2.15 dB added back below, so two isotropic antennas give the
  // free-space loss itself.
  const double gt = dipole_pattern(a.tx_gain_axis, u);
  // Two ends with the same gain axis (the usual pair of upright dipoles) see
  // one pattern value: towards -u the cosine is exactly -c (negation is exact
  // and rounds symmetrically), 1 - c^2 and the sine are the same, and the
  // cosine of -x is that of x, so the second evaluation would repeat the
  // first bit for bit.
  const double gr = a.rx_gain_axis == a.tx_gain_axis ? gt : dipole_pattern(a.rx_gain_axis, -u);
  double w = 1;
  if (!a.tx_isotropic && !a.rx_isotropic) {
    w = polarisation_mismatch(a.tx_axis, a.rx_axis, u);
  }
  // L0 - Gt - Gr - 20 log10 |w| with the four logarithms of the distance,
  // the two gains and the mismatch taken as one: 20 log10(d / (gt gr |w|))
  // (infinite when a pattern or the mismatch is zero).
  const double path = 20 * std::log10(d / (gt * gr * std::fabs(w)));
  const double floors =
      nf == 0 ? 0.0
              : 18.3 * std::pow(static_cast<double>(nf),
                                static_cast<double>(nf + 2) / static_cast<double>(nf + 1) - 0.46);
  double l = path + a.free_space_offset() + 6.9 * nh + 3.4 * nl + floors;
  if (a.tx_isotropic) l += 2.15;
  if (a.rx_isotropic) l += 2.15;
  *loss = l;
  return true;
}

namespace {

enum class MwmResult {
  kCompleted,
  kAborted,  // stopped between two points; values already written stay
  kFailed,   // job.error says why; the grid is untouched
};

// One run of the model over the settings' grid points into `loss` (num values).
struct MultiWallJob {
  MwmGeometry geometry;  // consumed by the run (freed as it goes)
  const CalcSettings* settings = nullptr;
  MultiWallOptions options;
  std::atomic<uint8_t>* progress = nullptr;  // 0..100, written between points (optional)
  const std::atomic<bool>* abort = nullptr;  // polled between points (optional)
  int threads = 0;  // workers sharing the grid; 0: one per hardware thread (fewer on a small grid)
  std::vector<double>* loss = nullptr;
  double elapsed = 0;  // seconds the run took, 0 until it completes
  std::string error;   // why the run gave up, when it did
};

MwmResult mwm_run(MultiWallJob& job) {
  const auto start = std::chrono::steady_clock::now();
  const CalcSettings& settings = *job.settings;
  std::vector<double>& loss_db = *job.loss;
  const int32_t num = settings.num;
  if (num < 0 || static_cast<int64_t>(loss_db.size()) != num ||
      static_cast<int64_t>(settings.rx_area_points.size()) != num) {
    job.error = "inconsistent data (mwm_run)\n";
    return MwmResult::kFailed;
  }
  MwmTriangles& tris = job.geometry.triangles;
  const size_t count = tris.triangle_count();
  const bool by_material = settings.mwm_losses == kMwmLossesMaterials;
  if (count > 0 && (tris.materials.size() < count || tris.floor_flags.size() < count ||
                    tris.thicknesses.size() < count || !job.geometry.attenuation ||
                    (by_material && !job.geometry.layer_loss))) {
    job.error = "inconsistent data (mwm_run)\n";
    return MwmResult::kFailed;
  }

  std::vector<int32_t> classes;
  // By material: every kind of wall (material and thickness) other than a conductor counts
  // under its own class, kMwmKinds + its position here, with its layer loss.
  constexpr int32_t kMwmKinds = 5;
  struct Kind {
    int32_t code;
    double thickness;
    double loss_db;
  };
  std::vector<Kind> kinds;
  SegmentBvh bvh;
  try {
    classes.resize(count);
  } catch (const std::bad_alloc&) {
    job.error = "malloc error\n";
    return MwmResult::kFailed;
  }
  // A wall's triangles follow each other and share its material: its
  // constant is looked up once per run of them.
  int32_t last_code = 0;
  double alpha = 0;
  for (size_t k = 0; k < count; ++k) {
    if (k == 0 || tris.materials[k] != last_code) {
      last_code = tris.materials[k];
      alpha = job.geometry.attenuation(settings.wavelength, last_code);
    }
    classes[k] = mwm_classify(alpha, tris.floor_flags[k] != 0, tris.thicknesses[k]);
    if (!by_material || classes[k] == kMwmConductor) continue;
    const double thickness = tris.thicknesses[k];
    size_t kind = 0;
    while (kind < kinds.size() &&
           (kinds[kind].code != last_code || kinds[kind].thickness != thickness)) {
      ++kind;
    }
    if (kind == kinds.size()) {
      kinds.push_back({last_code, thickness,
                       job.geometry.layer_loss(settings.wavelength, last_code, thickness)});
    }
    classes[k] = kMwmKinds + static_cast<int32_t>(kind);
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
  // The tree is built on the run's threads too (the same tree for any number).
  const int build_threads =
      job.threads > 0 ? job.threads : static_cast<int>(std::thread::hardware_concurrency());
  if (!bvh.build(tris.vertices, t, extent, &job.error, build_threads)) {
    release(tris.vertices);
    return MwmResult::kFailed;
  }
  release(tris.vertices);
  if (job.options.lanes > 0) bvh.set_lanes(job.options.lanes);

  const MwmAntennas antennas = MwmAntennas::from_settings(settings);
  // Tiles of kTileW x kTileH neighbouring grid points share one tree
  // traversal; each point then tests only its tile's candidates. The grid is
  // cut into bands of kTileH rows.
  constexpr int32_t kTileW = 16, kTileH = 8;
  const bool grid = settings.numx > 0 && settings.numy > 0 &&
                    static_cast<int64_t>(settings.numx) * settings.numy == num;
  const int32_t numx = grid ? settings.numx : std::max(num, 1);
  const int32_t tiles = (numx + kTileW - 1) / kTileW;
  const int32_t rows = (num + numx - 1) / numx;
  const int32_t bands = (rows + kTileH - 1) / kTileH;
  int workers =
      job.threads > 0 ? job.threads : static_cast<int>(std::thread::hardware_concurrency());
  // One per core: a worker costs more to start than a few thousand points
  // take, so a small grid gets fewer.
  constexpr int32_t kPointsPerWorker = 4096;
  if (job.threads <= 0) workers = std::min(workers, std::max(1, num / kPointsPerWorker));
  workers = std::clamp(workers, 1, std::max(1, bands * tiles));
  // Each worker's candidate lists, one per tile of its current band.
  std::vector<std::vector<SegmentCandidates>> candidates;
  try {
    candidates.resize(static_cast<size_t>(workers));
    if (!job.options.brute_force) {
      for (auto& c : candidates) c.resize(static_cast<size_t>(tiles));
    }
  } catch (const std::bad_alloc&) {
    job.error = "malloc error\n";
    return MwmResult::kFailed;
  }

  // The units the workers take in turn: a band of rows cut across into runs
  // of tiles, enough of them for every worker to take several, so that no
  // worker waits long for the last one on a small grid.
  const int32_t chunks = std::clamp((8 * workers + bands - 1) / bands, 1, tiles);
  const int32_t chunk_tiles = (tiles + chunks - 1) / chunks;
  const int32_t units = bands * chunks;
  std::atomic<int32_t> next_unit{0};
  std::atomic<int64_t> done_points{0};
  std::atomic<bool> stopped{false};
  auto work = [&](std::vector<SegmentCandidates>& band) {
    float tile_points[kTileW * kTileH][3];
    std::vector<int32_t> counts(kMwmKinds + kinds.size());
    for (;;) {
      const int32_t u = next_unit.fetch_add(1, std::memory_order_relaxed);
      if (u >= units) return;
      const int32_t b = u / chunks;
      const int32_t t0 = (u % chunks) * chunk_tiles;
      const int32_t t1 = std::min(t0 + chunk_tiles, tiles);
      if (t0 >= t1) continue;
      const int32_t row = b * kTileH;
      const int32_t x0 = t0 * kTileW, x1 = std::min(t1 * kTileW, numx);
      if (!job.options.brute_force) {
        for (int32_t t = t0; t < t1; ++t) {
          int32_t n = 0;
          for (int32_t y = 0; y < kTileH; ++y) {
            for (int32_t x = t * kTileW; x < std::min((t + 1) * kTileW, numx); ++x) {
              const int64_t k = static_cast<int64_t>(row + y) * numx + x;
              if (k >= num) continue;
              const Vector3d& q = settings.rx_area_points[static_cast<size_t>(k)];
              tile_points[n][0] = static_cast<float>(q.x);
              tile_points[n][1] = static_cast<float>(q.y);
              tile_points[n][2] = static_cast<float>(q.z);
              ++n;
            }
          }
          bvh.gather_candidates(tile_points, n, &band[static_cast<size_t>(t)]);
        }
      }
      int64_t points = 0;
      for (int32_t y = row; y < row + kTileH; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
          const int64_t k = static_cast<int64_t>(y) * numx + x;
          if (k >= num) break;
          const auto i = static_cast<int32_t>(k);
          ++points;
          if (stopped.load(std::memory_order_relaxed)) return;
          if (job.abort && job.abort->load(std::memory_order_relaxed)) {
            stopped.store(true, std::memory_order_relaxed);
            return;
          }
          const Vector3d& point = settings.rx_area_points[static_cast<size_t>(i)];
          const float r[3] = {static_cast<float>(point.x), static_cast<float>(point.y),
                              static_cast<float>(point.z)};
          MwmSegment segment;
          if (!bvh.make_segment(r, &segment)) continue;
          std::fill(counts.begin(), counts.end(), 0);
          if (job.options.brute_force) {
            bvh.count_hits(segment, classes.data(), counts.data(), true);
          } else {
            bvh.count_hits_in(segment, band[static_cast<size_t>(x / kTileW)], classes.data(),
                              counts.data());
          }
          const int32_t nh = counts[kMwmHeavyWall] / 2;
          const int32_t nl = counts[kMwmLightWall] / 2;
          const int32_t nf = counts[kMwmFloorSlab] / 2;
          const int32_t nc = counts[kMwmConductor] / 2;
          if (nc >= 1) {
            loss_db[static_cast<size_t>(i)] = kNoSignalDb;
            continue;
          }
          double loss;
          const Vector3d rd{r[0], r[1], r[2]};
          if (by_material) {
            // Each wall has two faces: a wall counts when both are crossed.
            double walls = 0;
            for (size_t m = 0; m < kinds.size(); ++m) {
              walls += (counts[kMwmKinds + m] / 2) * kinds[m].loss_db;
            }
            if (mwm_point_loss(antennas, rd, 0, 0, 0, &loss)) {
              loss_db[static_cast<size_t>(i)] = loss + walls;
            }
          } else if (mwm_point_loss(antennas, rd, nh, nl, nf, &loss)) {
            loss_db[static_cast<size_t>(i)] = loss;
          }
        }
      }
      // Progress only grows, whichever worker reports.
      const int64_t done = done_points.fetch_add(points, std::memory_order_relaxed) + points;
      if (job.progress) {
        const auto pct =
            static_cast<uint8_t>(static_cast<double>(done) / static_cast<double>(num) * 100);
        uint8_t seen = job.progress->load(std::memory_order_relaxed);
        while (seen < pct &&
               !job.progress->compare_exchange_weak(seen, pct, std::memory_order_relaxed)) {
        }
      }
    }
  };
  if (job.progress) job.progress->store(0, std::memory_order_relaxed);
  std::vector<std::thread> pool;
  for (int w = 1; w < workers; ++w) {
    try {
      pool.emplace_back(work, std::ref(candidates[static_cast<size_t>(w)]));
    } catch (const std::system_error&) {
      break;  // the workers already started share the bands
    }
  }
  work(candidates[0]);
  for (std::thread& t : pool) t.join();
  if (stopped.load()) return MwmResult::kAborted;
  if (job.progress) job.progress->store(100, std::memory_order_relaxed);
  job.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return MwmResult::kCompleted;
}

}  // namespace

void mwm_report(double seconds, const std::vector<double>& loss_db, FILE* out) {
  std::fprintf(out, "mwm in %g s\n", seconds);
  const MinMax mm = min_max_below_no_signal(loss_db);
  std::fprintf(out, "Min signal loss: %g dB\n", mm.min);
  std::fprintf(out, "Max signal loss: %g dB\n", mm.max);
}

EngineResult MultiWallEngine::run(const EngineInputs& in) {
  EngineResult out;
  const CalcSettings& settings = *in.settings;
  if (settings.num <= 0 || static_cast<int64_t>(settings.rx_area_points.size()) != settings.num) {
    out.message = "empty receiver grid\n";
    return out;
  }
  MultiWallJob job;
  try {
    out.loss_db.assign(static_cast<size_t>(settings.num), 0.0);
    job.geometry = geometry_ ? *geometry_ : mwm_geometry_from_scene(*in.scene, *in.catalogue);
  } catch (const std::bad_alloc&) {
    out.loss_db.clear();
    out.message = "signal malloc error (mwm_loss_db)\n";
    return out;
  }
  job.settings = &settings;
  job.options = options_;
  job.progress = in.progress;
  job.abort = in.abort;
  job.threads = in.threads;
  job.loss = &out.loss_db;
  const MwmResult result = mwm_run(job);
  if (in.before_report) in.before_report();
  if (in.log != nullptr) {
    if (result == MwmResult::kCompleted) mwm_report(job.elapsed, out.loss_db, in.log);
    std::fflush(in.log);
  }
  out.status = result == MwmResult::kCompleted ? EngineStatus::kCompleted
               : result == MwmResult::kAborted ? EngineStatus::kAborted
                                               : EngineStatus::kFailed;
  out.message = job.error;
  out.seconds = job.elapsed;
  return out;
}

}  // namespace korvane
