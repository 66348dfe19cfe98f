// korvane-cli scene FILE|- [--tessellate] [--write OUT] [--json]
//
// Reads a scene file, optionally re-tessellates every wall, builds and trims
// the diffraction edges and prints the scene's counts, fingerprint and bounds.
// --write writes the scene back (with the surfaces it then holds, before the
// edges are built).
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "command.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "model/wall.h"

namespace {

// Filled by the option parser, then read by run_scene once parsing has finished. An empty out
// means that no scene is written back.
struct Arguments {
  std::string file, out;
  bool tessellate = false;
  bool json = false;
};

// Returns 0 after printing the figures and 1 when the scene cannot be read or written back.
// Nothing goes to standard output in the second case, because both checks return before the first
// print.
int run_scene(const Arguments& args) {
  const std::string& file = args.file;
  const std::string& out = args.out;
  const bool tessellate = args.tessellate;
  // Declared ahead of the scene, which is given its address, so that it is also destroyed after
  // it.
  korvane::SceneProject project;
  // The reader takes a path, so "-" becomes the device path of standard input. Messages below
  // still name the file as the user typed it.
  project.architecture = file == "-" ? "/dev/stdin" : file;
  korvane::Scene scene(&project);
  const korvane::SceneReadResult& status = scene.read_status();
  if (!status.ok()) {
    std::fputs(korvane::cli::naming_file(status.message, file).c_str(), stderr);
    return 1;
  }
  std::fputs(status.message.c_str(), stderr);  // walls tessellated by the read
  // New surfaces replace those the read left, so the bounds are worked out again before anything
  // is written or printed.
  if (tessellate) {
    scene.tessellate_all();
    scene.update_bounds();
  }
  // This has to stay ahead of the edge steps below, so that the written scene holds its surfaces
  // as read or re-tessellated but no edges built here.
  if (!out.empty()) {
    std::string error;
    if (!korvane::write_scene(out, scene, &error)) {
      std::fputs(error.c_str(), stderr);
      return 1;
    }
  }
  // The order matters: old edges are dropped so that none are counted twice, the full set is
  // built, and trimming then works on that set. The edge count below is therefore the count after
  // trimming.
  scene.clear_edges_all();
  scene.build_edges_all();
  scene.trim_edges_all();
  scene.update_fingerprint();

  size_t walls = 0, windows = 0, doors = 0, floorplans = 0, holes = 0, surfaces = 0, triangles = 0,
         edges = 0;
  // Windows and doors are wall objects told apart by subtype, and any other subtype counts as a
  // plain wall. Holes, surfaces, triangles and edges are summed over all three. With one floor
  // plan, four plain walls, a window and a door, objects is 7, walls 4, windows 1, doors 1 and
  // floorplans 1, while surfaces adds up six objects. An object of another kind shows up only in
  // the objects figure.
  for (const auto& o : scene.objects) {
    if (o->kind == korvane::ObjectKind::kFloorplan) ++floorplans;
    if (o->kind != korvane::ObjectKind::kWall) continue;
    // The kind test above is what makes this unchecked cast valid.
    const auto& w = static_cast<const korvane::Wall&>(*o);
    if (w.subtype == korvane::kSubtypeWindow) {
      ++windows;
    } else if (w.subtype == korvane::kSubtypeDoor) {
      ++doors;
    } else {
      ++walls;
    }
    holes += w.holes.size();
    surfaces += w.surface_count();
    triangles += w.triangle_count();
    edges += w.edges.size();
  }
  // Rounding in turned walls leaves values like -1e-17; print them as 0.
  auto clean = [](double v) { return std::fabs(v) < 5e-7 ? 0.0 : v; };
  // The limit of 5e-7 is half of the sixth decimal, the last one printed. A value of -3e-7 would
  // otherwise come out as -0.000000.
  const korvane::Vector3d lo{clean(scene.bounds_min.x), clean(scene.bounds_min.y),
                             clean(scene.bounds_min.z)};
  const korvane::Vector3d hi{clean(scene.bounds_max.x), clean(scene.bounds_max.y),
                             clean(scene.bounds_max.z)};
  if (args.json) {
    // Six decimals, as the text has them.
    auto rounded = [](double v) { return std::round(v * 1e6) / 1e6 + 0.0; };
    // The ordered type keeps the keys in the order listed here. Bounds are rounded as numbers, not
    // as text: 2.34567891 becomes 2345678.91, then 2345679, then 2.345679.
    const nlohmann::ordered_json document = {
        {"objects", scene.objects.size()},
        {"walls", walls},
        {"windows", windows},
        {"doors", doors},
        {"floorplans", floorplans},
        {"holes", holes},
        {"surfaces", surfaces},
        {"triangles", triangles},
        {"edges", edges},
        {"fingerprint", scene.fingerprint},
        {"bounds_min", {rounded(lo.x), rounded(lo.y), rounded(lo.z)}},
        {"bounds_max", {rounded(hi.x), rounded(hi.y), rounded(hi.z)}}};
    std::printf("%s\n", document.dump(2).c_str());
    return 0;
  }
  std::printf("objects: %zu\n", scene.objects.size());
  std::printf("walls: %zu\n", walls);
  std::printf("windows: %zu\n", windows);
  std::printf("doors: %zu\n", doors);
  std::printf("floorplans: %zu\n", floorplans);
  std::printf("holes: %zu\n", holes);
  std::printf("surfaces: %zu\n", surfaces);
  std::printf("triangles: %zu\n", triangles);
  std::printf("edges: %zu\n", edges);
  std::printf("fingerprint: %u\n", scene.fingerprint);
  std::printf("bounds_min: %.6f %.6f %.6f\n", lo.x, lo.y, lo.z);
  std::printf("bounds_max: %.6f %.6f %.6f\n", hi.x, hi.y, hi.z);
  return 0;
}

void add_scene(CLI::App& app) {
  // Shared because the parser writes into these fields, and the callback reads them, after
  // add_scene has returned. The callback's copy of the pointer keeps them alive until then.
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand(
      "scene",
      "Reads a scene file and prints its objects, surfaces, triangles, diffraction edges, "
      "fingerprint (the 32-bit change detector snapshots compare) and bounds in metres.");
  command->add_option("FILE", args->file, "The scene file (XML); - reads it from standard input.")
      ->required();
  command->add_flag("--tessellate", args->tessellate,
                    "Re-tessellate every wall from its outline and holes instead of using the "
                    "surfaces stored in the file.");
  command->add_option("--write", args->out, "Write the scene back to OUT (after --tessellate).")
      ->type_name("OUT");
  command->add_flag("--json", args->json,
                    "The counts, fingerprint and bounds as one JSON document on standard output.");
  command->callback([args] { korvane::cli::exit_code() = run_scene(*args); });
}

// Constructed during static initialisation, before main() runs, which is how the command gets
// registered without being named there.
const korvane::cli::Registration reg{add_scene};

}  // namespace
