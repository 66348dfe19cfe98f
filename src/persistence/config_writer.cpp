// Writers of "config.xml": the global settings, the <project> blocks and their
// <snapshot> blocks. Descriptions and dates go into CDATA sections (a "]]>"
// inside is split across two sections); the other texts are escaped.
#include <cerrno>
#include <cstdio>

#include "persistence/config.h"
#include "platform/atomic_file.h"

namespace korvane {
namespace {

// Turns a Config into the text of the configuration file and stores it. The settings come first,
// then a block for each project with its own values, its network and its snapshots, all appended
// to one string with an indent handed down by the caller. Saving builds this whole text before the
// file is touched. Names and nesting have to match what ConfigReader admits, because it stops at
// an element it does not know. Real numbers carry eight decimals, so finer differences are lost
// between saving and loading.
void floor_state_line(std::string& out, const char* indent, const std::array<uint8_t, 4>& fs) {
  append_format(out, "%s\t<floor_state> ", indent);
  for (uint8_t f : fs) append_format(out, "%i ", f ? 1 : 0);
  out += "</floor_state>\n";
}

}  // namespace

void write_snapshot(std::string& out, const Snapshot& s, const char* I) {
  append_format(out, "%s<snapshot>\n", I);
  // The spaces around the text are only padding, which the reader trims.
  append_format(out, "%s\t<description> %s </description>\n", I, xml_cdata(s.description).c_str());
  append_format(out, "%s\t<file_name> %s </file_name>\n", I, xml_escape_text(s.file_name).c_str());
  append_format(out, "%s\t<min_db> %.8f </min_db>\n", I, s.min_db);
  append_format(out, "%s\t<max_db> %.8f </max_db>\n", I, s.max_db);
  floor_state_line(out, I, s.floor_state);
  append_format(out, "%s\t<date> %s </date>\n", I, xml_cdata(s.date).c_str());
  append_format(out, "%s\t<method> %i </method>\n", I, static_cast<int>(s.method));
  append_format(out, "%s\t<wavelength> %.8f </wavelength>\n", I, s.wavelength);
  append_format(out, "%s\t<rx_area_dimension> %.8f %.8f </rx_area_dimension>\n", I,
                s.rx_area_dimension[0], s.rx_area_dimension[1]);
  append_format(out, "%s\t<rx_area_rotation> %.8f %.8f %.8f </rx_area_rotation>\n", I,
                s.rx_area_rotation.x, s.rx_area_rotation.y, s.rx_area_rotation.z);
  append_format(out, "%s\t<rx_area_translation> %.8f %.8f %.8f </rx_area_translation>\n", I,
                s.rx_area_translation.x, s.rx_area_translation.y, s.rx_area_translation.z);
  append_format(out, "%s\t<rx_area_numx> %i </rx_area_numx>\n", I, s.numx);
  append_format(out, "%s\t<rx_area_numy> %i </rx_area_numy>\n", I, s.numy);
  // Pairs each element name with a reference into s, so nothing is copied; the references are used
  // only while s is alive.
  const struct {
    const char* name;
    const Vector3d& v;
  } vectors[] = {{"tx_position", s.tx_position},
                 {"tx_orientation", s.tx_orientation},
                 {"rx_position", s.rx_position},
                 {"rx_orientation", s.rx_orientation}};
  for (const auto& v : vectors) {
    // The name is passed twice, for the opening and the closing tag, so the two cannot differ.
    append_format(out, "%s\t<%s> %.8f %.8f %.8f </%s>\n", I, v.name, v.v.x, v.v.y, v.v.z, v.name);
  }
  append_format(out, "%s\t<isotropic> %i </isotropic>\n", I, s.isotropic ? 1 : 0);
  append_format(out, "%s\t<power> %.8f </power>\n", I, s.power);
  append_format(out, "%s\t<depth> %i </depth>\n", I, s.depth);
  // Printed as signed: a mask with the top bit set comes out negative, 4294967295 as -1, and
  // as_u32 in the reader turns it back into the same bits.
  append_format(out, "%s\t<accumulate> %i </accumulate>\n", I, static_cast<int>(s.accumulate));
  append_format(out, "%s\t<power_limit> %u </power_limit>\n", I, s.power_limit);
  // A method that is none of the three tested here gets neither block, only the common values.
  if (s.method == Method::kLocal) {
    append_format(out, "%s\t<resolution> %i </resolution>\n", I, s.resolution);
    append_format(out, "%s\t<surfaces> %u </surfaces>\n", I, s.surfaces);
    append_format(out, "%s\t<interactions> %i </interactions>\n", I, s.interactions);
    append_format(out, "%s\t<ray_time> %.8f </ray_time>\n", I, s.ray_time);
    append_format(out, "%s\t<mwm_time> %.8f </mwm_time>\n", I, s.mwm_time);
  } else if (s.method == Method::kRtx || s.method == Method::kRandom) {
    append_format(out, "%s\t<rx_radius> %.8f </rx_radius>\n", I, s.rx_radius);
    append_format(out, "%s\t<edge_radius> %.8f </edge_radius>\n", I, s.edge_radius);
    // The two ray launching variants share radii, taps, bloom and timing values and differ only in
    // how the rays are chosen: kRtx has the icosahedron values, kRandom the random steps.
    if (s.method == Method::kRtx) {
      append_format(out, "%s\t<icosahedron_depth> %i </icosahedron_depth>\n", I,
                    s.icosahedron_depth);
      append_format(out, "%s\t<icosahedron_step> %i </icosahedron_step>\n", I, s.icosahedron_step);
    } else {
      append_format(out, "%s\t<random_steps> %i </random_steps>\n", I, s.random_steps);
      append_format(out, "%s\t<random_step_depth> %i </random_step_depth>\n", I,
                    s.random_step_depth);
    }
    append_format(out, "%s\t<max_taps> %u </max_taps>\n", I, s.max_taps);
    append_format(out, "%s\t<bloom_k> %u </bloom_k>\n", I, s.bloom_k);
    append_format(out, "%s\t<bloom_m> %u </bloom_m>\n", I, s.bloom_m);
    append_format(out, "%s\t<preproc_time> %.8f </preproc_time>\n", I, s.preproc_time);
    append_format(out, "%s\t<gpu_time> %.8f </gpu_time>\n", I, s.gpu_time);
  }
  append_format(out, "%s\t<min_db_loss> %.8f </min_db_loss>\n", I, s.min_db_loss);
  append_format(out, "%s\t<max_db_loss> %.8f </max_db_loss>\n", I, s.max_db_loss);
  append_format(out, "%s\t<mac> %u </mac>\n", I, s.mac);
  // Written only when it differs from kWallsSingle, and mwm_losses likewise, so a snapshot with
  // the usual models has neither element.
  if (s.wall_model != kWallsSingle)
    append_format(out, "%s\t<walls> %i </walls>\n", I, s.wall_model);
  if (s.mwm_losses != kMwmLossesClasses) {
    append_format(out, "%s\t<mwm_losses> %i </mwm_losses>\n", I, s.mwm_losses);
  }
  append_format(out, "%s</snapshot>\n", I);
}

namespace {

// The network block, only for a project that has one: the first access point
// (the transmitter) with its name and channel, the others in full, then the
// requirements.
void write_network(std::string& out, const Network& n, const char* I) {
  // Without the block, the reader leaves the network of the new project untouched. With it, the
  // reader first empties the network and then fills it from the elements.
  if (n.is_default()) return;
  append_format(out, "%s\t<network>\n", I);
  // Writes the five values that all access points share. They are also the only ones the reader
  // admits for the first access point, so a value added here has to be added to both of its lists.
  auto channel = [&](const std::string& name, const Channel& c, bool enabled) {
    append_format(out, "%s\t\t\t<name> %s </name>\n", I, xml_cdata(name).c_str());
    // The band goes out as a word and comes back through parse_band, so the two functions have to
    // agree on the spelling.
    append_format(out, "%s\t\t\t<band> %s </band>\n", I, band_name(c.band));
    append_format(out, "%s\t\t\t<channel> %i </channel>\n", I, c.number);
    append_format(out, "%s\t\t\t<width> %i </width>\n", I, c.width_mhz);
    append_format(out, "%s\t\t\t<enabled> %i </enabled>\n", I, enabled ? 1 : 0);
  };
  // Written even when disabled, because the reader goes by position: the first <access_point> is
  // the transmitter. Without it, the first of the others would take that place and its <position>
  // would be refused.
  append_format(out, "%s\t\t<access_point>\n", I);
  channel(n.first_name, n.first_channel, n.first_enabled);
  append_format(out, "%s\t\t</access_point>\n", I);
  // The order of the list is kept, since the reader appends the entries as they come.
  for (const AccessPoint& ap : n.others) {
    append_format(out, "%s\t\t<access_point>\n", I);
    channel(ap.name, ap.channel, ap.enabled);
    append_format(out, "%s\t\t\t<position> %.8f %.8f %.8f </position>\n", I, ap.position.x,
                  ap.position.y, ap.position.z);
    append_format(out, "%s\t\t\t<orientation> %.8f %.8f %.8f </orientation>\n", I, ap.orientation.x,
                  ap.orientation.y, ap.orientation.z);
    append_format(out, "%s\t\t\t<isotropic> %i </isotropic>\n", I, ap.isotropic);
    // The reader takes only -30 to 60 here, so the value has to be in that range already when the
    // project is saved; otherwise the next load stops at this line.
    append_format(out, "%s\t\t\t<power_dbm> %.8f </power_dbm>\n", I, ap.power_dbm);
    append_format(out, "%s\t\t</access_point>\n", I);
  }
  // Part of the network block, so requirements are saved only together with a network that is not
  // the default.
  const Requirements& r = n.requirements;
  append_format(out, "%s\t\t<requirements>\n", I);
  append_format(out, "%s\t\t\t<primary_dbm> %.8f </primary_dbm>\n", I, r.primary_dbm);
  append_format(out, "%s\t\t\t<secondary_dbm> %.8f </secondary_dbm>\n", I, r.secondary_dbm);
  append_format(out, "%s\t\t\t<sinr_db> %.8f </sinr_db>\n", I, r.sinr_db);
  append_format(out, "%s\t\t\t<noise_dbm> %.8f </noise_dbm>\n", I, r.noise_dbm);
  append_format(out, "%s\t\t\t<target_share> %.8f </target_share>\n", I, r.target_share);
  append_format(out, "%s\t\t</requirements>\n", I);
  append_format(out, "%s\t</network>\n", I);
}

}  // namespace

// Appends one project in the nesting the reader's contexts expect: direct values, then
// user_interface, transmitter, receivers, raytracing, an optional network, and the snapshots. Each
// sub-block sits one tab deeper than the last.
void write_project(std::string& out, const Project& p, const char* I) {
  const CalcSettings& c = p.settings();
  append_format(out, "%s<project>\n", I);
  append_format(out, "%s\t<description> %s </description>\n", I, xml_cdata(p.description).c_str());
  // Escaped instead of wrapped in CDATA, so characters such as & and < appear as entities and the
  // parser restores them.
  append_format(out, "%s\t<architecture> %s </architecture>\n", I,
                xml_escape_text(p.architecture).c_str());
  append_format(out, "%s\t<user_interface>\n", I);
  append_format(out, "%s\t\t<eye> %.8f %.8f %.8f </eye>\n", I, p.eye.x, p.eye.y, p.eye.z);
  append_format(out, "%s\t\t<center> %.8f %.8f %.8f </center>\n", I, p.center.x, p.center.y,
                p.center.z);
  append_format(out, "%s\t\t<edit_mode> %i </edit_mode>\n", I, p.edit_mode);
  append_format(out, "%s\t\t<edited_box> %u </edited_box>\n", I, p.edited_box);
  append_format(out, "%s\t\t<edited_hole> %u </edited_hole>\n", I, p.edited_hole);
  append_format(out, "%s\t\t<min_db> %.8f </min_db>\n", I, p.min_db);
  append_format(out, "%s\t\t<max_db> %.8f </max_db>\n", I, p.max_db);
  // Spelled out here because this line sits one tab deeper than the one floor_state_line writes.
  // The flags are separated by spaces: {1, 0, 1, 1} becomes "1 0 1 1 ".
  append_format(out, "%s\t\t<floor_state> ", I);
  for (uint8_t f : p.floor_state()) append_format(out, "%i ", f ? 1 : 0);
  out += "</floor_state>\n";
  append_format(out, "%s\t</user_interface>\n", I);
  append_format(out, "%s\t<transmitter>\n", I);
  append_format(out, "%s\t\t<wavelength> %.8f </wavelength>\n", I, c.wavelength);
  append_format(out, "%s\t\t<position> %.8f %.8f %.8f </position>\n", I, c.tx_position.x,
                c.tx_position.y, c.tx_position.z);
  // Comments like this one are for people who open the file. They are not elements, so they never
  // reach start_element and need no entry in its lists.
  append_format(out, "%s\t\t<!--half-wave dipole orientation-->\n", I);
  append_format(out, "%s\t\t<orientation> %.8f %.8f %.8f </orientation>\n", I, c.tx_orientation.x,
                c.tx_orientation.y, c.tx_orientation.z);
  append_format(out, "%s\t\t<!--simulate isotropic transmit-->\n", I);
  append_format(out, "%s\t\t<isotropic> %i </isotropic>\n", I, c.tx_isotropic ? 1 : 0);
  append_format(out, "%s\t\t<power> %.8f </power>\n", I, c.power);
  append_format(out, "%s\t</transmitter>\n", I);
  append_format(out, "%s\t<receivers>\n", I);
  append_format(out, "%s\t\t<!--points per meter-->\n", I);
  append_format(out, "%s\t\t<ppm> %.8f </ppm>\n", I, c.ppm);
  append_format(out, "%s\t\t<position> %.8f %.8f %.8f </position>\n", I, c.rx_position.x,
                c.rx_position.y, c.rx_position.z);
  append_format(out, "%s\t\t<!--half-wave dipole orientation-->\n", I);
  append_format(out, "%s\t\t<orientation> %.8f %.8f %.8f </orientation>\n", I, c.rx_orientation.x,
                c.rx_orientation.y, c.rx_orientation.z);
  append_format(out, "%s\t\t<!--simulate isotropic reception-->\n", I);
  append_format(out, "%s\t\t<isotropic> %i </isotropic>\n", I, c.rx_isotropic ? 1 : 0);
  append_format(out, "%s\t</receivers>\n", I);
  append_format(out, "%s\t<raytracing>\n", I);
  append_format(out, "%s\t\t<method> %i </method>\n", I, static_cast<int>(c.method));
  append_format(out, "%s\t\t<depth> %i </depth>\n", I, c.depth);
  append_format(out,
                "%s\t\t<!--bitmask specifying accumulated fields: "
                "1-LOS,2-reflection,4-transmission,8-diffraction-->\n",
                I);
  // The bits add up: 5 is 1 + 4, which by the comment written above it means LOS and transmission.
  append_format(out, "%s\t\t<accumulate> %u </accumulate>\n", I, c.accumulate);
  append_format(out, "%s\t\t<power_limit> %u </power_limit>\n", I, c.power_limit);
  append_format(out, "%s\t\t<!--renderbuffer resolution, should be a power of 2-->\n", I);
  append_format(out, "%s\t\t<resolution> %i </resolution>\n", I, c.resolution);
  append_format(
      out, "%s\t\t<!--minimum number of rendered pixels for surface to be valid, 1-255-->\n", I);
  append_format(out, "%s\t\t<pixels> %i </pixels>\n", I, c.pixels);
  append_format(out, "%s\t\t<!--0 limits reflection surfaces to the two major sides of a wall-->\n",
                I);
  append_format(out, "%s\t\t<all_sides> %i </all_sides>\n", I, c.all_sides ? 1 : 0);
  // Unlike a snapshot, a project saves the parameters of every method, whichever one is selected,
  // so they are still there after the user changes the method.
  append_format(out, "%s\t\t<!--RTX parameters-->\n", I);
  append_format(out, "%s\t\t<rx_radius> %.8f </rx_radius>\n", I, c.rx_radius);
  append_format(out, "%s\t\t<edge_radius> %.8f </edge_radius>\n", I, c.edge_radius);
  append_format(out, "%s\t\t<icosahedron_depth> %i </icosahedron_depth>\n", I, c.icosahedron_depth);
  // The reader checks this number but does not store it, so a loaded project has the step that
  // CalcSettings::defaults gives.
  append_format(out, "%s\t\t<icosahedron_step> %i </icosahedron_step>\n", I, c.icosahedron_step);
  append_format(out, "%s\t\t<random_steps> %i </random_steps>\n", I, c.random_steps);
  append_format(out, "%s\t\t<random_step_depth> %i </random_step_depth>\n", I, c.random_step_depth);
  append_format(out, "%s\t\t<max_taps> %u </max_taps>\n", I, static_cast<unsigned>(c.max_taps));
  append_format(out, "%s\t\t<bloom_k> %u </bloom_k>\n", I, c.bloom_k);
  append_format(out, "%s\t\t<bloom_m> %u </bloom_m>\n", I, c.bloom_m);
  // Written only when not the defaults: a project that never chose them stays as it was.
  if (c.wall_model != kWallsSingle) {
    append_format(out, "%s\t\t<!--walls: 0 an interface at each face, 1 layers-->\n", I);
    append_format(out, "%s\t\t<walls> %i </walls>\n", I, c.wall_model);
  }
  if (c.mwm_losses != kMwmLossesClasses) {
    append_format(out, "%s\t\t<!--multi-wall losses: 0 by class, 1 by material-->\n", I);
    append_format(out, "%s\t\t<mwm_losses> %i </mwm_losses>\n", I, c.mwm_losses);
  }
  // 0 stands for one worker per core and is also what the reader falls back to, so it needs no
  // element.
  if (c.threads != 0) {
    append_format(out, "%s\t\t<!--workers of the local engines, 0 one per core-->\n", I);
    append_format(out, "%s\t\t<threads> %i </threads>\n", I, c.threads);
  }
  append_format(out, "%s\t</raytracing>\n", I);
  write_network(out, p.model.network, I);
  append_format(out, "%s\t<snapshots>\n", I);
  // Snapshots sit two levels below <project>. With the two tabs that config_to_xml passes, their
  // tag is indented by four tabs and their values by five. The string is kept in a variable
  // because the loop uses its c_str() pointer.
  const std::string inner = std::string(I) + "\t\t";
  // The surrounding <snapshots> element is written even for an empty list, which the reader
  // accepts as a container without children.
  for (const Snapshot& s : p.snapshots) write_snapshot(out, s, inner.c_str());
  append_format(out, "%s\t</snapshots>\n", I);
  append_format(out, "%s</project>\n", I);
}

// Settings must come before the projects: on reading, use_inches decides the defaults each project
// starts from.
std::string config_to_xml(const Config& config) {
  const GlobalSettings& g = config.settings;
  std::string out;
  // Only a starting size that saves reallocations: three projects reserve 4096 + 3 * 4096 = 16384
  // bytes, and the string still grows when they need more.
  out.reserve(4096 + config.history.size() * 4096);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<!--wifi planner global configuration with history-->\n";
  out += "<config>\n";
  append_format(out, "\t<version> %s </version>\n", xml_escape_text(g.version).c_str());
  out += "\t<!--global settings-->\n";
  out += "\t<settings>\n";
  append_format(out, "\t\t<width> %i </width>\n", g.width);
  append_format(out, "\t\t<height> %i </height>\n", g.height);
  append_format(out, "\t\t<pos_x> %i </pos_x>\n", g.pos_x);
  append_format(out, "\t\t<pos_y> %i </pos_y>\n", g.pos_y);
  append_format(out, "\t\t<fullscreen> %i </fullscreen>\n", g.fullscreen);
  append_format(out, "\t\t<history_ind> %i </history_ind>\n", g.history_ind);
  append_format(out, "\t\t<project_offset> %i </project_offset>\n", g.project_offset);
  // Both byte flags, contours and use_inches, go out as 0 or 1 whatever nonzero value they hold.
  append_format(out, "\t\t<contours> %i </contours>\n", g.contours ? 1 : 0);
  append_format(out, "\t\t<info> %i </info>\n", g.info);
  append_format(out, "\t\t<use_inches> %i </use_inches>\n", g.use_inches ? 1 : 0);
  append_format(out, "\t\t<file_cnt> %i </file_cnt>\n", g.file_cnt);
  append_format(out, "\t\t<help> %i </help>\n", g.help);
  out += "\t</settings>\n";
  out += "\t<!--history-->\n";
  out += "\t<projects>\n";
  // The order of the history is kept, so history_ind still points at the same project after a
  // reload. Each entry is dereferenced unchecked, so the list must not hold a null pointer.
  for (const auto& p : config.history) write_project(out, *p, "\t\t");
  out += "\t</projects>\n";
  out += "</config>\n";
  return out;
}

// The error text is optional, but errno is set for the caller on every failure.
bool save_config(const std::string& path, const Config& config, std::string* error) {
  if (atomic_write_file(path, config_to_xml(config))) return true;
  // Copied at once, because building the message below may allocate and change errno.
  const int why = errno;
  if (error != nullptr) {
    // append_format adds to the end, so whatever the caller's string held has to go first.
    error->clear();
    append_format(*error, "Error! Configuration file cannot be opened: (%s)\n", path.c_str());
    *error += disk_full_line(path, why);
  }
  // Puts the reason for the failed write back, in case the formatting above replaced it.
  errno = why;
  return false;
}

}  // namespace korvane
