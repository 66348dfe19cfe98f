#pragma once

// Ray launcher of the ray-tracing server: rays leave the transmitter in the
// directions of a subdivided icosahedron (method 0) or in random directions
// (method 1), reflect on the scene's wall surfaces and pass through walls up to
// `depth` interactions, and are received by spheres around the grid points.
// Ray-triangle queries go through Embree on the CPU.
//
// Reception model. A ray does not carry a field of its own: it finds paths.
// When a ray passes within the reception radius of a grid point, the sequence
// of surfaces it met (with the kind of each interaction) names a geometric
// path from the transmitter to that point. The path is then rebuilt exactly
// for that point through the mirrored and shifted transmitter images of its
// surfaces, checked against the geometry (every crossing on the surface it
// names, every leg free of other walls) and evaluated with the same field
// computation as the image method: dipole patterns, polarisation, Fresnel
// coefficients, phase and absorption. A Bloom filter per grid point (`bloom_k`
// hash functions over `bloom_m` bits) remembers the paths already counted
// there, so the many rays that find one path add it once. The estimate is
// therefore the exact specular field of the paths found, and it converges to
// the exact field as soon as the rays are dense enough to find every path: the
// reception radius is `rx_radius`, widened to the rays' spacing at the
// unfolded distance travelled (neighbouring directions of a subdivided
// icosahedron of depth n are at most about 1.45 / 2^n radians apart, and a
// sphere of that gap over sqrt(3) covers its triangular lattice), so no path within
// reach of the rays is missed; a widened sphere costs time, never accuracy.
//
// Diffraction (bit 8 of `accumulate`, with a depth of at least 1) is found by
// the rays too. A ray leg that passes within the capture radius of one of the
// walls' diffraction edges (`edge_radius`, widened to the rays' spacing as the
// reception radius is) spawns a fan of diffracted rays on the edge's Keller
// cone (the cone about the edge whose half-angle is the incident ray's angle
// with it), over the wedge's exterior, at most two degrees apart. The fan's
// rays go on through the launcher as any other ray does, reflected and
// transmitted up to `depth` interactions in all, so that paths such as
// reflection-diffraction and diffraction-reflection are found; a path holds
// one diffraction. One fan is spawned per path and stretch of edge (10 cm, or
// the rays' spacing there when longer), and a diffracted ray's reception
// radius covers that stretch as the cone spreads it, plus the fan's spacing.
// A received diffracted path is rebuilt exactly as the specular ones are: the
// diffraction point is where the transmitter's image through the
// interactions before the edge and the receiver's image back through those
// after it make equal angles with the edge; both parts are checked against
// the geometry; the image method's field code carries the wave to the edge,
// the uniform theory of diffraction wedge coefficient diffracts it with the
// spreading of a spherical wave from its (image) source, and the field code
// carries it on to the point. The Bloom filter counts each diffracted path
// once per point like any other.
//
// The wedge coefficient accounts for the wall's material: a conducting wall
// is the perfectly conducting wedge (soft for the field along the edge, hard
// across it); a dielectric one weighs the two reflected-wave terms of the
// coefficient with the Fresnel reflection coefficients of its two faces, each
// at its own angle of incidence (the incident ray's on face 0, the diffracted
// ray's on face n), the perpendicular one for soft and the parallel one for
// hard. This keeps the total field continuous across both faces' reflection
// boundaries, where the reflected waves (weighted by the same coefficients)
// end; the wave transmitted through the wall is not part of the
// coefficient. A square wall corner is a wedge of exterior angle 3 pi / 2; a
// wall thinner than 1 cm diffracts as a screen (a half-plane).

#include <cstdint>
#include <memory>

#include "engine/engine.h"
#include "model/geometry.h"

namespace korvane {

// The server's engine (engine.h): inputs.settings' method (rtx or random) and
// grid, whose counts, power-limit amplitudes and, for the filters, Bloom
// sizing are set (a `bloom_k` of 0 or a `bloom_m` below 32 sizes them for a
// depth of at least 1). The result holds the loss per grid point, 1000 where
// nothing arrived; the impulse response of grid point 0 when the grid is a
// single point; the rays' counts; `interactions` their reflections,
// transmissions and diffractions (at most INT32_MAX); `seconds` the tracing
// time. Failed with the message when Embree or the per-point filters cannot
// be set up, aborted within one small block of rays of the abort flag.
//
// With `rows` it receives at a band of the grid's rows only (every `step`-th
// row from `first`; one tile of a prediction split over several requests):
// the launch is the whole one (every ray is traced, as a tile cannot know
// which rays reach its rows before they are traced), but reception tests,
// path rebuilding, Bloom filters and the loss values are kept for the band's
// points alone, and a leg whose reach misses the band is not tested against
// points at all. Each point meets the same paths in the same ray order as in
// a run over the whole grid, so on one thread a band's values are those of
// the same rows of the whole run, bit for bit. `loss_db` then holds the
// band's points, row by row. A band without a row of the grid fails.
class RayLauncherEngine final : public Engine {
 public:
  explicit RayLauncherEngine(GridRows rows = {}) : rows_(rows) {}
  EngineResult run(const EngineInputs& inputs) override;

 private:
  GridRows rows_;
};

// Number of rays of a method: the icosahedron's directions, or random_steps
// times those of the random step depth's.
uint64_t launch_ray_count(const CalcSettings& settings);

// Directions of the subdivided icosahedron of depth n: 10 * 4^n + 2 unit
// vectors, each listed once (the 12 corners, the points inside the 30 edges,
// the points inside the 20 faces), projected on the unit sphere.
uint64_t icosahedron_count(int depth);
Vector3d icosahedron_direction(int depth, uint64_t index);
// A uniformly distributed direction, a pure function of seed and index.
Vector3d random_direction(uint64_t seed, uint64_t index);

struct LaunchScene;

// The floor a launcher's cost is measured against (the benchmarks): the
// scene the launcher builds from the same inputs, queried with plain
// closest hits from the transmitter, no shading.
class LaunchFloor {
 public:
  explicit LaunchFloor(const EngineInputs& inputs);
  ~LaunchFloor();
  LaunchFloor(const LaunchFloor&) = delete;
  LaunchFloor& operator=(const LaunchFloor&) = delete;

  // Hits of `count` queries in icosahedron directions of `depth`.
  int64_t closest_hits(uint64_t count, int depth) const;

 private:
  std::unique_ptr<LaunchScene> scene_;
};

}  // namespace korvane
