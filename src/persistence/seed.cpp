/*
 * Prepares the user folder for a session and reports in a SeedReport what was done. The order
 * counts: stale temporary files go first, then project files outside the history are moved aside,
 * missing defaults are copied, the material catalogue is upgraded and an empty history gets its
 * sample project. The defaults come before the sample because its thumbnail is copied from the
 * project_add.png of the user folder.
 */
#include "persistence/seed.h"

#include <ctime>

#include "model/materials.h"
#include "persistence/temporary_files.h"
#include "platform/atomic_file.h"

namespace korvane {

int upgrade_user_catalogue(const std::string& user_path, const std::string& shipped_path) {
  std::string user, shipped;
  if (!read_file(user_path, user) || !read_file(shipped_path, shipped)) return 0;
  int upgraded = 0;
  const std::string text = upgrade_catalogue_text(user, shipped, &upgraded);
  // With nothing upgraded the file is left unwritten. A failed write also gives 0, since the
  // counted records did not reach the disk.
  if (upgraded == 0 || !atomic_write_file(user_path, text)) return 0;
  return upgraded;
}

SeedReport seed_user_folder(ProjectStore& store, const std::string& resources_folder) {
  SeedReport report;
  report.swept = sweep_temporary_files(store.user_folder, std::time(nullptr));
  // Without the configuration every project file would look orphaned.
  if (file_exists(store.config_path())) {
    // Names that must stay in place. All four floor pictures of a project are listed without
    // asking whether they exist, as a surplus name does no harm here.
    std::vector<std::string> listed;
    for (const auto& p : store.config.history) {
      listed.push_back(p->architecture);
      listed.push_back(p->thumbnail_file());
      for (int32_t floor = 0; floor < 4; ++floor) listed.push_back(p->floorplan_file(floor));
      for (const Snapshot& s : p->snapshots) {
        listed.push_back(s.file_name);
        listed.push_back(s.dump_file());
      }
    }
    report.orphans = move_orphan_files(store.user_folder, listed, std::time(nullptr));
  }
  const std::string defaults = resources_folder + "defaults/";
  for (const char* name :
       {"materials.xml", "textures.xml", "help.xml", "project_add.png", "snapshot_add.png"}) {
    const std::string from = defaults + name, to = store.user_folder + name;
    if (!file_exists(from) || file_exists(to)) continue;
    if (copy_file_if_missing(from, to)) report.copied.push_back(name);
  }
  report.materials_upgraded =
      upgrade_user_catalogue(store.user_folder + "materials.xml", defaults + "materials.xml");
  Config& config = store.config;
  const std::string sample = defaults + "sample_office.xml";
  if (!config.history.empty() || !file_exists(sample)) return report;

  auto p = std::make_unique<Project>();
  int32_t number;
  // A number whose scene file is already in the folder is passed over, so a scene left there is
  // not taken for the sample: with scene_7.xml present, drawing 7 leads to another draw. Running
  // out of numbers ends the seeding.
  do {
    number = store.next_file_number();
    if (number < 0) return report;
    p->architecture.clear();
    append_format(p->architecture, "scene_%i.xml", number);
  } while (file_exists(store.user_folder + p->architecture));
  if (!copy_file_if_missing(sample, store.user_folder + p->architecture)) return report;
  // The result is not looked at: the sample is added even when its thumbnail cannot be copied.
  copy_file_if_missing(store.user_folder + "project_add.png",
                       store.user_folder + p->thumbnail_file());
  p->description = kSampleProjectName;
  CalcSettings& s = p->settings();
  s = CalcSettings::defaults(config.settings.use_inches != 0);
  s.tx_position = {6, 4, 1.2};
  s.rx_position = {2, 2, 1.2};
  // An overview from the south-west that shows the whole 24 m x 16 m building in the window's
  // 28 degree field of view.
  p->eye = {-30, -46, 44};
  p->center = {12, 8, 1.5};
  p->edited_box = kNoIndex;
  config.history.insert(config.history.begin(), std::move(p));
  config.settings.history_ind = 0;
  store.save();
  report.sample_added = true;
  return report;
}

}  // namespace korvane
