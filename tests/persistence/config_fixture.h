// A configuration with projects and snapshots of every method, for the tests.
#pragma once

#include <string>

#include "persistence/config.h"

namespace korvane::test {

// Gives nearly every field its own value, so that swapped or dropped fields show up in a
// comparison. The method number is cast without a range check.
inline Snapshot make_snapshot(int32_t method, int32_t number) {
  Snapshot s;
  s.method = static_cast<Method>(method);
  s.file_name = "snapshot_" + std::to_string(number) + ".png";
  // Mixes non-ASCII letters with characters special to XML; "]]>" would end a CDATA section early.
  s.description = "Run " + std::to_string(number) + " – Süd ]]> <&>";
  s.date = "05 Mar 2026 02:15 PM";
  s.min_db = 47.5;
  s.max_db = 118.25;
  s.floor_state = {1, 0, 1, 0};
  s.wavelength = 0.05995849;
  s.rx_area_dimension[0] = 12.5;
  s.rx_area_dimension[1] = 9.75;
  s.rx_area_rotation = {0, 0, 0.5};
  s.rx_area_translation = {-1.5, -0.5, 1.25};
  s.numx = 38;
  s.numy = 29;
  s.tx_position = {6, 4, 1.2};
  s.tx_orientation = {0.1, 0.2, 0.3};
  s.rx_position = {2, 2, 1};
  s.rx_orientation = {0, 1.5707963, 0};
  s.isotropic = 0;
  s.power = 0.1;
  s.depth = 5;
  s.accumulate = 7;
  s.power_limit = 120;
  s.resolution = 1024;
  // Larger than INT32_MAX, so it survives only in an unsigned or wider field.
  s.surfaces = 4000000000u;
  s.interactions = 1234;
  s.ray_time = 1.5;
  s.mwm_time = 0.25;
  s.rx_radius = 0.016;
  s.edge_radius = 0.032;
  s.icosahedron_depth = 9;
  s.icosahedron_step = 40962;
  s.random_steps = 16;
  s.random_step_depth = 6;
  s.max_taps = 10000;
  s.bloom_k = 7;
  s.bloom_m = 123456789;
  s.preproc_time = 0.125;
  s.gpu_time = 2.5;
  s.min_db_loss = 40.125;
  s.max_db_loss = 150;
  s.mac = 0xdeadbeef;
  // Runs last, once the fields it may draw on are set.
  s.update_derived();
  return s;
}

inline Config make_config(int projects, int snapshots_each) {
  Config c;
  c.settings.width = 1280;
  c.settings.height = 900;
  c.settings.pos_x = 10;
  c.settings.pos_y = 20;
  // Selects the second project when there is one, otherwise -1.
  c.settings.history_ind = projects > 1 ? 1 : -1;
  c.settings.project_offset = 2;
  c.settings.contours = 0;
  c.settings.info = 0;
  c.settings.use_inches = 1;
  c.settings.help = 0x1f0;
  // One counter numbers projects and snapshots alike, so file names never repeat. Two projects
  // with three snapshots each give scene_1, snapshot_2 to 4, scene_5, snapshot_6 to 8, and
  // file_cnt ends at 8.
  int32_t number = 0;
  for (int i = 0; i < projects; ++i) {
    auto p = std::make_unique<Project>();
    p->description = i == 0 ? "Büro 3 – Süd" : (i == 1 ? "a]]>b" : "Project " + std::to_string(i));
    p->architecture = "scene_" + std::to_string(++number) + ".xml";
    p->eye = {3.25, -4.5, 12};
    p->edit_mode = 1;
    p->edited_box = 7;
    p->min_db = 50;
    p->max_db = 110;
    p->floor_state() = {0, 1, 0, 1};
    CalcSettings& s = p->settings();
    s.method = static_cast<Method>(i % 3);
    s.depth = 30;
    s.pixels = 255;
    // The largest 32-bit unsigned value.
    s.power_limit = 4294967295u;
    s.all_sides = 1;
    s.tx_isotropic = 1;
    s.bloom_m = 99;
    // Three or more snapshots cover methods 0, 1 and 2.
    for (int k = 0; k < snapshots_each; ++k) p->snapshots.push_back(make_snapshot(k % 3, ++number));
    // Ownership passes to the history here, so p must not be used afterwards.
    c.history.push_back(std::move(p));
  }
  c.settings.file_cnt = number;
  return c;
}

}  // namespace korvane::test
