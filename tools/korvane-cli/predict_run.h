// What korvane-cli predict and korvane-cli plan share: the building and
// settings they compute over (a scene file or a project of the user folder),
// one prediction of one transmitter through the calculation library (local
// engines or the ray-tracing server), and the parsing of their arguments.
// The plan command computes each access point exactly as predict computes a
// transmitter alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "calculation/local_calculation.h"
#include "calculation/remote_run.h"
#include "calculation/snapshot_handover.h"
#include "engine/signal.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "persistence/config.h"
#include "predict_outputs.h"
#include "predict_remote.h"

namespace korvane::cli {

// "1.5" as a finite number; false otherwise.
bool parse_double(const std::string& text, double* out);
// "X,Y,Z".
bool parse_vector(const std::string& text, Vector3d* out);
// CLI11 checks: three numbers; three numbers within the model's extent.
std::string vector_check(const std::string& text);
std::string position_check(const std::string& text);

// Where the building comes from.
struct ModelSource {
  std::string scene;     // a scene file, or
  int64_t project = -1;  // a project of the user folder
  std::string user_folder;
  std::string materials;  // empty: the project's user folder's, else the installed one
  bool tessellate = false;
  bool floorplan = false;  // the floor-plan picture under the map pictures
  // With --ppm 0 the single receiver point is the receiver's position (--rx), not the centre
  // of the area over the building.
  bool single_point_at_receiver = false;
};

// The building, its settings and its materials, ready for a calculation once
// the settings' overrides are applied and prepare() has run. Not movable: the
// scene points at `model`.
struct ModelInputs {
  SceneProject model;
  Config config;
  std::string folder;          // the user folder with --project, ending with '/'
  Project* project = nullptr;  // in `config`, with --project
  std::string description;     // the project's or the scene file's name
  std::string materials_path;
  PictureInputs picture;
  MaterialCatalogue catalogue;
  std::unique_ptr<Scene> scene;
  PreparedRun run;  // the calculation's preparation of model.settings, by prepare_model()

  ModelInputs() = default;
  ModelInputs(const ModelInputs&) = delete;
  ModelInputs& operator=(const ModelInputs&) = delete;
};

// Reads the project (its scene and settings) or takes the scene file with
// default settings; exit code 0, else it printed why.
int open_model(const ModelSource& source, const std::string& command, ModelInputs* in);

// With the settings final: reads the materials and the scene and prepares the
// calculation of model.settings into `run` as the window prepares one
// (calculation/prepare.h: walls, bounds, fingerprint, the receiver grid placed
// and checked, the derived values). Exit code 0, else it printed why.
int prepare_model(const ModelSource& source, const std::string& command, ModelInputs* in);

// The local engines by the method's name: mwm, image or local (both).
LocalEngines local_engines(const std::string& method);

// One local prediction of a prepared run over the scene, with the progress
// line; the loss grid in `*signal`. Exit code 0, else it printed why (an
// interrupt gives exit_code_for_interrupt()). `threads`: the engines'
// workers (0: the run's settings, `threads`, where 0 is one per core).
int predict_local(const std::string& method, const ModelInputs& in, const PreparedRun& run,
                  FILE* log, std::unique_ptr<Signal>* signal, ResultHeader* header,
                  int threads = 0);

// The picture of a new snapshot of the project (the front of its list): the
// map of `result` with the building from the project's view, drawn off screen
// as the window draws it.
SnapshotPictureWriter snapshot_picture_writer(const ModelInputs& in, const Signal& result);

}  // namespace korvane::cli
