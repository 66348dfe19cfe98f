/*
 * Translates between access point indices and scene objects, and carries out the copy, deletion
 * and replacement of access points. An edit first asks edit_starting whether it may run, clears
 * the selection, alters the project's network and then goes through network_changed, which brings
 * scene, view and saved state into line. The selection is set again only after that, because the
 * scene's antennas are matched to the network there.
 */
#include "app/access_points.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/editing.h"
#include "app/shell.h"
#include "model/access_points.h"
#include "model/antenna.h"
#include "model/scene.h"

namespace korvane::app {
namespace {

// The next channel of the band's plan after `c` (1, 5, 9, 13 on 2.4 GHz; the
// next block otherwise).
Channel next_channel(const Channel& c) {
  // A channel qualifies when it is valid, does not overlap the current one and is the lowest 20
  // MHz channel of its block: a block from 5170 to 5210 MHz is entered by channel 36 (centre
  // 5180), not by 40 (centre 5200).
  std::vector<int32_t> candidates;
  for (const int32_t n : band_channels(c.band)) {
    const Channel t{c.band, n, c.width_mhz};
    if (channel_problem(t).empty() && spectral_overlap(c, t) == 0 &&
        channel_spectrum(t).low_mhz == channel_centre_mhz(c.band, n) - 10) {
      candidates.push_back(n);
    }
  }
  // The first candidate above the current number is taken; past the last one the choice wraps to
  // the front of the list, and without candidates the channel stays as it was.
  for (const int32_t n : candidates) {
    if (n > c.number) return {c.band, n, c.width_mhz};
  }
  return candidates.empty() ? c : Channel{c.band, candidates.front(), c.width_mhz};
}

// After a change of the network: the antennas follow it, the scene is drawn again and the
// change becomes one undo step; the project record is saved with it.
void network_changed(Shell& s) {
  // The antennas are synchronised first, so the view, the undo step and the saved state are all
  // taken from a scene that matches the network.
  s.open.scene->sync_access_points();
  s.edit.scene_modified = true;
  if (s.scene_view) s.scene_view->scene_edited(true);
  building_changed(s);
  s.save_state();
  s.request_redraw();
}

}  // namespace

std::optional<size_t> access_point_of_object(const Shell& s, uint32_t object) {
  const Box* box = s.open.scene ? s.open.scene->object_at(object) : nullptr;
  if (box == nullptr) return std::nullopt;
  if (box->kind == ObjectKind::kTransmitter) return 0;
  if (box->kind == ObjectKind::kAccessPoint)
    return static_cast<const Antenna*>(box)->access_point() + 1;
  return std::nullopt;
}

uint32_t object_of_access_point(size_t index) {
  // Object 1 is no access point, so index 1 is object 2 and index 3 is object 4.
  return index == 0 ? 0 : static_cast<uint32_t>(index + 1);
}

std::optional<size_t> selected_access_point(const Shell& s) {
  return access_point_of_object(s, s.open.selected_box);
}

bool copy_access_point(Shell& s, size_t index) {
  if (!edit_starting(s)) return false;
  Project& project = *s.open.project;
  Network& network = project.model.network;
  if (network.others.size() >= kMaxAccessPoints) {
    std::printf("Network: %zu access points is the most a project holds\n", kMaxAccessPoints + 1);
    return false;
  }
  const std::vector<AccessPoint> all = network.all(project.model.settings);
  if (index >= all.size()) return false;
  AccessPoint ap = all[index];
  ap.position.x = std::min(ap.position.x + 2, 500.0);
  ap.channel = next_channel(ap.channel);
  ap.enabled = true;
  // Numbering starts one above the present count: with three access points AP 4 is tried first,
  // then AP 5, until a name is free.
  for (size_t n = all.size() + 1;; ++n) {
    ap.name = "AP " + std::to_string(n);
    if (std::none_of(all.begin(), all.end(),
                     [&](const AccessPoint& a) { return a.name == ap.name; }))
      break;
  }
  select(s, kNoIndex, kNoIndex);
  network.others.push_back(ap);
  network_changed(s);
  std::printf("Network: added %s at (%.2f, %.2f, %.2f) m, %s GHz channel %d\n", ap.name.c_str(),
              ap.position.x, ap.position.y, ap.position.z, band_name(ap.channel.band),
              ap.channel.number);
  // After the push the size of the further list equals the new access point's index, as index 0 is
  // the transmitter.
  select(s, kNoIndex, object_of_access_point(network.others.size()));
  return true;
}

bool delete_access_point(Shell& s, size_t index) {
  if (index == 0 || !edit_starting(s)) return false;
  Network& network = s.open.project->model.network;
  if (index - 1 >= network.others.size()) return false;
  const std::string name = network.others[index - 1].name;
  // The selection goes before the erase, since the access points behind the deleted one move down
  // by one object number.
  select(s, kNoIndex, kNoIndex);
  network.others.erase(network.others.begin() + static_cast<std::ptrdiff_t>(index - 1));
  network_changed(s);
  std::printf("Network: deleted %s\n", name.c_str());
  return true;
}

bool change_access_point(Shell& s, size_t index, const AccessPoint& ap) {
  if (!edit_starting(s)) return false;
  Project& project = *s.open.project;
  Network& network = project.model.network;
  // An index equal to the size is still valid, because the list leaves out the transmitter.
  if (index > network.others.size()) return false;
  network.set(index, ap, project.model.settings);
  // The transmitter's antenna follows its settings; the further ones are made again.
  if (index == 0) {
    if (Box* tx = s.open.scene->object_at(0); tx != nullptr && tx->kind == ObjectKind::kTransmitter)
      static_cast<Antenna*>(tx)->follow_settings();
  }
  const uint32_t selected = s.open.selected_box;
  const uint32_t opening = s.open.selected_hole;
  select(s, kNoIndex, kNoIndex);
  network_changed(s);
  // Replacing an access point shifts no indices, so the old selection is restored by number if
  // that object still exists.
  if (selected != kNoIndex && s.open.scene->object_at(selected) != nullptr) {
    select(s, opening, selected);
  }
  return true;
}

}  // namespace korvane::app
