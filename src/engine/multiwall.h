// Multi-wall model: the path loss from the transmitter to every receiver grid
// point, from the free-space loss, the gains of the two dipoles and the walls
// and floor slabs the straight line between them crosses, each crossed
// element weighted by its class (COST 231 constants: 3.4 dB light wall,
// 6.9 dB heavy wall, 18.3 dB and b = 0.46 for floors; conductors block).
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "model/geometry.h"
#include "model/settings.h"

namespace korvane {
class MaterialCatalogue;
class Scene;
}  // namespace korvane

namespace korvane {

// Triangle classes.
enum : int32_t {
  kMwmHeavyWall = 1,
  kMwmLightWall = 2,
  kMwmFloorSlab = 3,
  kMwmConductor = 4,
};

// The obstacle triangles of a scene, one flat array each over all wall
// objects in scene order (the scene's obstacle exports).
struct MwmTriangles {
  std::vector<float> vertices;       // three vertices of three f32 world coordinates per triangle
  std::vector<int32_t> materials;    // the wall's material code, per triangle
  std::vector<int32_t> floor_flags;  // the wall's separating_floors flag, per triangle
  std::vector<double> thicknesses;   // the wall's size along its local y axis, per triangle
  size_t triangle_count() const { return vertices.size() / 9; }
};

// The scene's obstacle triangles with their materials, floor flags and
// thicknesses (empty when the scene has no walls).
MwmTriangles mwm_triangles_from_scene(const Scene& scene);

// Field attenuation constant (Np/m) of a material code at a wavelength; the
// material catalogue's attenuation_constant.
using AttenuationFn = std::function<double(double wavelength, int32_t material_code)>;

// Loss in dB of a wall of a material and thickness crossed at normal incidence, as one layer
// with its internal reflections, at a wavelength (the losses by material).
using LayerLossFn =
    std::function<double(double wavelength, int32_t material_code, double thickness)>;

// Class of a triangle with attenuation constant alpha: conductor above
// 1000 Np/m, else floor slab when the flag is set, else heavy wall when
// exp(-alpha * thickness) < 0.83, else light wall.
int32_t mwm_classify(double alpha, bool separating_floors, double thickness);

// The antennas of a run.
struct MwmAntennas {
  Vector3d tx_position;
  Vector3d tx_gain_axis, rx_gain_axis;  // zero for an isotropic antenna
  Vector3d tx_axis, rx_axis;            // from the orientations, also when isotropic
  bool tx_isotropic = false;
  bool rx_isotropic = false;

  void set_wavelength(double lambda) {
    wavelength_ = lambda;
    offset_ = 21.98 - 20 * std::log10(lambda);
  }
  double wavelength() const { return wavelength_; }
  // The free-space loss less 20 log10(d): 21.98 - 20 log10(wavelength).
  double free_space_offset() const { return offset_; }

  // The run's antennas: positions, dipole axes and patterns from the settings.
  static MwmAntennas from_settings(const CalcSettings& settings);

 private:
  double wavelength_ = 0.1225;
  double offset_ = 21.98 - 20 * std::log10(0.1225);
};

// Loss in dB at grid point r with nh heavy walls, nl light walls and nf floor
// slabs crossed (counts already halved); false when r is closer than
// 0.000001 m to the transmitter (the point keeps its value).
bool mwm_point_loss(const MwmAntennas& antennas, const Vector3d& r, int32_t nh, int32_t nl,
                    int32_t nf, double* loss);

// The walls a run crosses: their triangles with the material constants by code.
struct MwmGeometry {
  MwmTriangles triangles;
  AttenuationFn attenuation;  // material code -> alpha; required when there are triangles
  // With settings' mwm_losses by material: each crossed wall or floor slab costs its layer
  // loss instead of its class's; conductors still block. Required then.
  LayerLossFn layer_loss;
};

// The scene's walls with the catalogue's attenuation constants and layer
// losses (the catalogue must outlive the geometry).
MwmGeometry mwm_geometry_from_scene(const Scene& scene, const MaterialCatalogue& catalogue);

// How the model finds the crossed walls; the losses are the same bit for bit.
struct MultiWallOptions {
  bool brute_force = false;  // test every triangle instead of using the hierarchy
  int lanes = 0;             // lanes of the candidate test (4, 8, 16); 0: the widest there is
};

// "mwm in %g s\n", then "Min signal loss: %g dB\n" and "Max signal loss: %g dB\n"
// over the values below 1000 (both 1000 when there is none).
void mwm_report(double seconds, const std::vector<double>& loss_db, FILE* out = stdout);

}  // namespace korvane
