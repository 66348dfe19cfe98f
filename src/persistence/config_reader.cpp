// Reader of "config.xml": a state machine on element nesting over the
// streaming parser. Every element must stand where the layout puts it; a value
// that does not convert stops the parse.
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "persistence/config.h"

namespace korvane {
namespace {

// Fills a Config from XML by pairing a stack of contexts with the parser's start and end events.
// On a start event the top of the stack decides whether the element may stand there; the project,
// snapshot or further access point it opens is created and its context pushed. On an end event the
// context is popped, and the text of a value element goes to the handler of the enclosing context,
// which converts it into the newest entry of the list concerned. A false from either callback ends
// the read, after which finish builds the ReadStatus and drops what was read so far. Containers
// therefore have to be open before their values arrive.
enum Context {
  kDocument,
  kConfig,
  kSettings,
  kProjects,
  kProject,
  kUserInterface,
  kTransmitter,
  kReceivers,
  kRaytracing,
  kSnapshots,
  kSnapshot,
  kNetwork,
  kAccessPoint,
  kRequirements,
  kValue,
};

// Exact, case-sensitive comparison. The lists passed in decide which names get through, and
// several value handlers rely on that by treating the last remaining name as a given field.
bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// The number is read as a double and any nonzero value counts as set, so 0.5 and 2 both give 1.
// When the text does not convert, out keeps its old value.
bool flag(const std::string& text, uint8_t& out) {
  double v;
  if (!scan_f64(text, v)) return false;
  out = v != 0 ? 1 : 0;
  return true;
}

// The numbers pass through a local array, so a text that does not convert leaves the target vector
// whole instead of partly overwritten.
bool vec3(const std::string& text, Vector3d& out) {
  double v[3];
  if (!scan_f64_n(text, v, 3)) return false;
  out = {v[0], v[1], v[2]};
  return true;
}

// Each of the four numbers is reduced to 0 or 1: "1 0 5 0" becomes {1, 0, 1, 0}. As in vec3, the
// target changes only after all four have converted.
bool floors(const std::string& text, std::array<uint8_t, 4>& out) {
  int32_t v[4];
  if (!scan_i32_n(text, v, 4)) return false;
  for (size_t i = 0; i < 4; ++i) out[i] = v[i] != 0 ? 1 : 0;
  return true;
}

// Reads a signed number and converts it modulo 2^32, so -1 becomes 4294967295.
bool as_u32(const std::string& text, uint32_t& out) {
  int32_t v;
  if (!scan_i32(text, v)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Serves one parse of one document. It writes straight into the caller's Config, which must
// outlive it and which holds a partial result until the parse ends.
class ConfigReader : public XmlElementHandler {
 public:
  // With kDocument at the bottom, the stack has a top element when the first event arrives, and a
  // root other than "config" is refused by the same switch as any misplaced element.
  explicit ConfigReader(Config& config) : config_(config) { stack_.push_back(kDocument); }

  // A message exists only when fail was called. Otherwise finish falls back on the parser's own
  // error text and line.
  bool fatal() const { return !fatal_message_.empty(); }
  const std::string& fatal_message() const { return fatal_message_; }

  // Every return of true has pushed exactly one context, which end_element pops again; a new case
  // must keep this balance. Attributes are not looked at.
  bool start_element(std::string_view name, const char**) override {
    switch (stack_.back()) {
      case kDocument:
        return name == "config" && push(kConfig);
      case kConfig:
        if (name == "version") return leaf();
        if (name == "settings") return push(kSettings);
        if (name == "projects") return push(kProjects);
        return false;
      case kSettings:
        return one_of(name,
                      {"width", "height", "pos_x", "pos_y", "fullscreen", "vfov", "use_inches",
                       "history_ind", "project_offset", "contours", "info", "file_cnt", "help"}) &&
               leaf();
      case kProjects:
        if (name != "project") return false;
        config_.history.push_back(std::make_unique<Project>());
        // The defaults depend on use_inches, so <settings> has to stand before <projects> for the
        // flag to count here. config_to_xml writes them in that order.
        config_.history.back()->settings() =
            CalcSettings::defaults(config_.settings.use_inches != 0);
        return push(kProject);
      case kProject:
        // Of these names only description and architecture are stored; the other three must hold a
        // number, which is then dropped.
        if (one_of(name,
                   {"description", "architecture", "coloring", "signal_exists", "checklist_off"})) {
          return leaf();
        }
        if (name == "user_interface") return push(kUserInterface);
        if (name == "transmitter") return push(kTransmitter);
        if (name == "receivers") return push(kReceivers);
        if (name == "raytracing") return push(kRaytracing);
        if (name == "snapshots") return push(kSnapshots);
        if (name == "network") {
          // A project that names its network starts from an empty list.
          project().model.network = Network{};
          // The count belongs to one network. Without the reset, the first access point of a
          // second project would be taken for an additional one instead of the transmitter.
          access_points_ = 0;
          return push(kNetwork);
        }
        return false;
      case kNetwork:
        if (name == "requirements") return push(kRequirements);
        if (name != "access_point") return false;
        // The test sees the count before the increment. The first access point finds 0 and adds no
        // entry; the second finds 1 and is appended. The size is checked before appending, so the
        // list holds at most kMaxAccessPoints entries besides the transmitter.
        if (access_points_++ > 0) {
          if (project().model.network.others.size() >= kMaxAccessPoints) {
            return fail("Too many access points in a project...\n");
          }
          project().model.network.others.emplace_back();
          // A provisional name, replaced when a <name> element follows. The count is already
          // incremented, so the first entry of others is called "AP 2".
          project().model.network.others.back().name = "AP " + std::to_string(access_points_);
        }
        return push(kAccessPoint);
      case kAccessPoint:
        // The first access point is the transmitter: its radio lives in <transmitter>.
        if (access_points_ == 1) {
          return one_of(name, {"name", "band", "channel", "width", "enabled"}) && leaf();
        }
        return one_of(name, {"name", "band", "channel", "width", "enabled", "position",
                             "orientation", "isotropic", "power_dbm"}) &&
               leaf();
      case kRequirements:
        return one_of(name,
                      {"primary_dbm", "secondary_dbm", "sinr_db", "noise_dbm", "target_share"}) &&
               leaf();
      case kUserInterface:
        return one_of(name,
                      {"eye", "center", "edit_mode", "edited_box", "edited_hole", "coloring",
                       "min_db", "max_db", "floor_state", "signal_exists", "checklist_off"}) &&
               leaf();
      case kTransmitter:
        return one_of(name, {"wavelength", "position", "orientation", "isotropic", "power"}) &&
               leaf();
      case kReceivers:
        return one_of(name, {"ppm", "position", "orientation", "isotropic"}) && leaf();
      case kRaytracing:
        return one_of(name, {"method",
                             "depth",
                             "accumulate",
                             "power_limit",
                             "resolution",
                             "pixels",
                             "all_sides",
                             "rx_radius",
                             "edge_radius",
                             "icosahedron_depth",
                             "icosahedron_step",
                             "random_steps",
                             "random_step_depth",
                             "max_taps",
                             "bloom_k",
                             "bloom_m",
                             "fan_out",
                             "walls",
                             "mwm_losses",
                             "threads"}) &&
               leaf();
      case kSnapshots:
        if (name != "snapshot") return false;
        // The snapshot is added when its element opens, and its values then go to the back of the
        // list. Values the file leaves out keep what a new Snapshot starts with.
        project().snapshots.emplace_back();
        return push(kSnapshot);
      case kSnapshot:
        // Two of these names, time and fan_out, have no field in snapshot_value: their number is
        // checked and dropped, so a document that holds them still loads.
        return one_of(name, {"file_name",
                             "description",
                             "min_db",
                             "max_db",
                             "floor_state",
                             "date",
                             "method",
                             "wavelength",
                             "rx_area_dimension",
                             "rx_area_rotation",
                             "rx_area_translation",
                             "rx_area_numx",
                             "rx_area_numy",
                             "tx_position",
                             "tx_orientation",
                             "rx_position",
                             "rx_orientation",
                             "isotropic",
                             "power",
                             "depth",
                             "accumulate",
                             "power_limit",
                             "resolution",
                             "surfaces",
                             "interactions",
                             "ray_time",
                             "mwm_time",
                             "rx_radius",
                             "edge_radius",
                             "icosahedron_depth",
                             "icosahedron_step",
                             "random_steps",
                             "random_step_depth",
                             "max_taps",
                             "bloom_k",
                             "bloom_m",
                             "preproc_time",
                             "gpu_time",
                             "min_db_loss",
                             "max_db_loss",
                             "mac",
                             "time",
                             "fan_out",
                             "walls",
                             "mwm_losses"}) &&
               leaf();
      case kValue:
        return false;  // value elements hold no children
    }
    return false;
  }

  // The closing element's own context is popped first. For a value, the new top is therefore the
  // element around it, and that selects the handler.
  bool end_element(std::string_view name, const std::string& text) override {
    const Context context = stack_.back();
    stack_.pop_back();
    if (context != kValue) {
      // Derived data is computed when the snapshot closes, because only then have all its values
      // been read, in whatever order they came.
      if (context == kSnapshot) project().snapshots.back().update_derived();
      // Band, number and width are judged together when the access point closes. Checked one by
      // one, a channel number that precedes its band would be compared with the wrong band.
      if (context == kAccessPoint) return access_point_done();
      return true;
    }
    // Every context from which start_element calls leaf needs a case here, otherwise its values
    // end in the default branch and stop the parse.
    switch (stack_.back()) {
      case kConfig:
        // The writer puts a space on either side of a text, as in "<version> 3.0 </version>", so
        // the padding has to be trimmed off again.
        config_.settings.version = trim_spaces_tabs(text);
        return true;
      case kSettings:
        return settings_value(name, text);
      case kProject:
        return project_value(name, text);
      case kUserInterface:
        return user_interface_value(name, text);
      case kTransmitter:
        return transmitter_value(name, text);
      case kReceivers:
        return receivers_value(name, text);
      case kRaytracing:
        return raytracing_value(name, text);
      case kSnapshot:
        return snapshot_value(name, text);
      case kAccessPoint:
        return access_point_value(name, text);
      case kRequirements:
        return requirements_value(name, text);
      default:
        return false;
    }
  }

 private:
  // Returns true so that it can close a condition: in "one_of(...) && leaf()" the context is
  // pushed only when the name was admitted.
  bool push(Context c) {
    stack_.push_back(c);
    return true;
  }
  bool leaf() { return push(kValue); }
  // Valid only after a <project> has opened, since back() on an empty vector is undefined. The
  // contexts that use it can only be reached from inside a project.
  Project& project() { return *config_.history.back(); }

  bool settings_value(std::string_view name, const std::string& text) {
    GlobalSettings& g = config_.settings;
    if (name == "width") return scan_i32(text, g.width);
    if (name == "height") return scan_i32(text, g.height);
    if (name == "pos_x") return scan_i32(text, g.pos_x);
    if (name == "pos_y") return scan_i32(text, g.pos_y);
    if (name == "fullscreen") return scan_i32(text, g.fullscreen);
    if (name == "history_ind") return scan_i32(text, g.history_ind);
    if (name == "project_offset") return scan_i32(text, g.project_offset);
    if (name == "file_cnt") return scan_i32(text, g.file_cnt);
    if (name == "help") return scan_i32(text, g.help);
    if (name == "use_inches") return flag(text, g.use_inches);
    if (name == "contours") return flag(text, g.contours);
    // The two remaining names share one conversion. For vfov the number only has to convert, as
    // GlobalSettings has no field for it.
    double v;
    if (!scan_f64(text, v)) return false;  // info and vfov
    // Goes through a double, so 2.7 is accepted and stored as 2.
    if (name == "info") g.info = truncate_to_i32(v);
    return true;
  }

  // Converting a double outside the int32_t range is undefined in C++, so such values are clamped
  // first. The lower bound lies one below INT32_MIN because -2147483648.5 still truncates to a
  // value that fits. The negated comparison also catches NaN, for which every ordering test is
  // false.
  static int32_t truncate_to_i32(double v) {
    if (!(v > -2147483649.0)) return v != v ? 0 : INT32_MIN;  // NaN gives 0
    if (!(v < 2147483648.0)) return INT32_MAX;
    return static_cast<int32_t>(v);
  }

  bool project_value(std::string_view name, const std::string& text) {
    Project& p = project();
    if (name == "description") {
      p.description = trim_spaces_tabs(text);
      return true;
    }
    if (name == "architecture") {
      p.architecture = trim_spaces_tabs(text);
      return true;
    }
    return ignored_value(name, text);
  }

  // The value is dropped but must still be a number, so a word in <coloring> stops the parse like
  // any other bad value.
  static bool ignored_value(std::string_view name, const std::string& text) {
    if (name == "coloring") {
      int32_t v;
      return scan_i32(text, v);
    }
    double v;  // signal_exists, checklist_off
    return scan_f64(text, v);
  }

  bool user_interface_value(std::string_view name, const std::string& text) {
    Project& p = project();
    if (name == "eye") return vec3(text, p.eye);
    if (name == "center") return vec3(text, p.center);
    if (name == "edit_mode") return scan_i32(text, p.edit_mode);
    if (name == "edited_box") return as_u32(text, p.edited_box);
    if (name == "edited_hole") return as_u32(text, p.edited_hole);
    if (name == "min_db") return scan_f64(text, p.min_db);
    if (name == "max_db") return scan_f64(text, p.max_db);
    // floor_state() gives access to the project's own array, which floors fills in place.
    if (name == "floor_state") return floors(text, p.floor_state());
    // Left over here are coloring, signal_exists and checklist_off.
    return ignored_value(name, text);
  }

  bool transmitter_value(std::string_view name, const std::string& text) {
    CalcSettings& c = project().settings();
    if (name == "wavelength") return scan_f64(text, c.wavelength);
    if (name == "power") return scan_f64(text, c.power);
    if (name == "position") return vec3(text, c.tx_position);
    if (name == "orientation") return vec3(text, c.tx_orientation);
    // Only isotropic is left, since start_element admits no other name. A name added to its list
    // needs a test of its own above, or its text would end up in this flag.
    return flag(text, c.tx_isotropic);
  }

  bool receivers_value(std::string_view name, const std::string& text) {
    CalcSettings& c = project().settings();
    if (name == "ppm") return scan_f64(text, c.ppm);
    if (name == "position") return vec3(text, c.rx_position);
    if (name == "orientation") return vec3(text, c.rx_orientation);
    int32_t v;  // isotropic, read as an integer here
    if (!scan_i32(text, v)) return false;
    c.rx_isotropic = v != 0 ? 1 : 0;
    return true;
  }

  bool raytracing_value(std::string_view name, const std::string& text) {
    CalcSettings& c = project().settings();
    // The two radii are the only real numbers of this block and must be taken before the integer
    // conversion that all the other names share.
    if (name == "rx_radius") return scan_f64(text, c.rx_radius);
    if (name == "edge_radius") return scan_f64(text, c.edge_radius);
    int32_t v;
    if (!scan_i32(text, v)) return false;
    if (name == "method") {
      c.method = static_cast<Method>(v);
    } else if (name == "depth") {
      // 30 passes and 31 stops the parse. Going through fail gives the caller this text instead of
      // the parser's error and line.
      if (v > 30) return fail("MAX_DEPTH exceeded...\n");
      c.depth = v;
    } else if (name == "pixels") {
      // Both ends are allowed: 1 and 255 pass, 0 and 256 stop the parse.
      if (v < 1 || v > 255) return fail("Pixels range should be 1-255...\n");
      c.pixels = v;
    } else if (name == "accumulate") {
      c.accumulate = static_cast<uint32_t>(v);
    } else if (name == "power_limit") {
      c.power_limit = static_cast<uint32_t>(v);
    } else if (name == "resolution") {
      c.resolution = v;
    } else if (name == "all_sides") {
      c.all_sides = v != 0 ? 1 : 0;
    } else if (name == "icosahedron_depth") {
      c.icosahedron_depth = v;
    } else if (name == "random_steps") {
      c.random_steps = v;
    } else if (name == "random_step_depth") {
      c.random_step_depth = v;
    } else if (name == "max_taps") {
      c.max_taps = v;
    } else if (name == "bloom_k") {
      c.bloom_k = static_cast<uint32_t>(v);
    } else if (name == "bloom_m") {
      c.bloom_m = static_cast<uint32_t>(v);
    } else if (name == "walls") {
      // Any number other than kWallsLayered falls back to kWallsSingle without an error, and
      // mwm_losses below is treated the same way.
      c.wall_model = v == kWallsLayered ? kWallsLayered : kWallsSingle;
    } else if (name == "mwm_losses") {
      c.mwm_losses = v == kMwmLossesMaterials ? kMwmLossesMaterials : kMwmLossesClasses;
    } else if (name == "threads") {
      // Out of range: one per core, as when it is not there.
      c.threads = v >= 0 && v <= kMostThreads ? v : 0;
    }
    // fan_out and icosahedron_step: accepted and ignored.
    return true;
  }

  // Texts are handled first, then tables that pair an element name with the address of its field.
  // The tables are built anew for each value because the addresses belong to the snapshot being
  // read and may change when the list grows.
  bool snapshot_value(std::string_view name, const std::string& text) {
    Snapshot& s = project().snapshots.back();
    if (name == "file_name") {
      s.file_name = trim_spaces_tabs(text);
      return true;
    }
    if (name == "description") {
      s.description = trim_spaces_tabs(text);
      return true;
    }
    if (name == "date") {
      s.date = trim_spaces_tabs(text);
      return true;
    }
    struct Real {
      std::string_view name;
      double* value;
    };
    const Real reals[] = {{"min_db", &s.min_db},
                          {"max_db", &s.max_db},
                          {"wavelength", &s.wavelength},
                          {"power", &s.power},
                          {"ray_time", &s.ray_time},
                          {"mwm_time", &s.mwm_time},
                          {"preproc_time", &s.preproc_time},
                          {"gpu_time", &s.gpu_time},
                          {"rx_radius", &s.rx_radius},
                          {"edge_radius", &s.edge_radius},
                          {"min_db_loss", &s.min_db_loss},
                          {"max_db_loss", &s.max_db_loss}};
    for (const Real& r : reals) {
      // A matching name returns at once, so a failed conversion is reported as such and is not
      // tried against the later tables.
      if (name == r.name) return scan_f64(text, *r.value);
    }
    if (name == "time") {
      double v;
      return scan_f64(text, v);
    }
    if (name == "rx_area_dimension") return scan_f64_n(text, s.rx_area_dimension, 2);
    if (name == "rx_area_rotation") return vec3(text, s.rx_area_rotation);
    if (name == "rx_area_translation") return vec3(text, s.rx_area_translation);
    if (name == "tx_position") return vec3(text, s.tx_position);
    if (name == "tx_orientation") return vec3(text, s.tx_orientation);
    if (name == "rx_position") return vec3(text, s.rx_position);
    if (name == "rx_orientation") return vec3(text, s.rx_orientation);
    if (name == "floor_state") return floors(text, s.floor_state);
    if (name == "isotropic") return flag(text, s.isotropic);
    if (name == "mac") return scan_u32(text, s.mac);
    struct Int {
      std::string_view name;
      int32_t* value;
    };
    // Read into a local integer because the field is a Method, which the int32_t pointers of the
    // table below cannot address.
    if (name == "method") {
      int32_t v = 0;
      if (!scan_i32(text, v)) return false;
      s.method = static_cast<Method>(v);
      return true;
    }
    // These are stored as read. Unlike raytracing_value, walls and mwm_losses are not folded to a
    // known value here.
    const Int ints[] = {{"rx_area_numx", &s.numx},
                        {"rx_area_numy", &s.numy},
                        {"depth", &s.depth},
                        {"resolution", &s.resolution},
                        {"interactions", &s.interactions},
                        {"icosahedron_depth", &s.icosahedron_depth},
                        {"icosahedron_step", &s.icosahedron_step},
                        {"random_steps", &s.random_steps},
                        {"random_step_depth", &s.random_step_depth},
                        {"walls", &s.wall_model},
                        {"mwm_losses", &s.mwm_losses}};
    for (const Int& i : ints) {
      if (name == i.name) return scan_i32(text, *i.value);
    }
    struct Unsigned {
      std::string_view name;
      uint32_t* value;
    };
    const Unsigned unsigneds[] = {{"accumulate", &s.accumulate}, {"power_limit", &s.power_limit},
                                  {"surfaces", &s.surfaces},     {"max_taps", &s.max_taps},
                                  {"bloom_k", &s.bloom_k},       {"bloom_m", &s.bloom_m}};
    for (const Unsigned& u : unsigneds) {
      if (name == u.name) return as_u32(text, *u.value);
    }
    int32_t v;  // fan_out
    return scan_i32(text, v);
  }

  // The access point being read: the first (the transmitter's name and
  // channel) or the last of the others.
  bool access_point_value(std::string_view name, const std::string& text) {
    Network& n = project().model.network;
    const bool first = access_points_ == 1;
    // Stands in for the transmitter, which has no AccessPoint of its own, and keeps back() from
    // being called on a possibly empty list. Nothing is stored in it: for the first access point
    // start_element admits only the five names that go to the first_* fields.
    AccessPoint scratch;
    AccessPoint& ap = first ? scratch : n.others.back();
    Channel& c = first ? n.first_channel : ap.channel;
    if (name == "name") {
      (first ? n.first_name : ap.name) = trim_spaces_tabs(text);
      return true;
    }
    if (name == "band") return parse_band(trim_spaces_tabs(text), &c.band);
    if (name == "channel") return scan_i32(text, c.number);
    if (name == "width") return scan_i32(text, c.width_mhz);
    if (name == "enabled") {
      uint8_t v = 0;
      if (!flag(text, v)) return false;
      (first ? n.first_enabled : ap.enabled) = v != 0;
      return true;
    }
    // The position is stored before its extent is checked. That does no harm, because a false
    // return ends the read and finish resets the whole Config.
    if (name == "position") return vec3(text, ap.position) && within_extent(ap.position);
    if (name == "orientation") return vec3(text, ap.orientation);
    if (name == "isotropic") return flag(text, ap.isotropic);
    // Only power_dbm is left. -30 and 60 themselves are accepted, and NaN fails both comparisons.
    return scan_f64(text, ap.power_dbm) && ap.power_dbm >= -30 && ap.power_dbm <= 60;
  }

  // A channel the band does not have stops the read, as any other bad value.
  bool access_point_done() {
    const Network& n = project().model.network;
    // Parts the file did not give keep their defaults and are checked along with the rest.
    const Channel& c = access_points_ == 1 ? n.first_channel : n.others.back().channel;
    if (!channel_problem(c).empty()) return fail("Unknown access point channel...\n");
    return true;
  }

  bool requirements_value(std::string_view name, const std::string& text) {
    Requirements& r = project().model.network.requirements;
    if (name == "primary_dbm") return scan_f64(text, r.primary_dbm);
    if (name == "secondary_dbm") return scan_f64(text, r.secondary_dbm);
    if (name == "sinr_db") return scan_f64(text, r.sinr_db);
    if (name == "noise_dbm") return scan_f64(text, r.noise_dbm);
    // Only target_share is left, by the same reliance on the list in start_element as in
    // transmitter_value.
    return scan_f64(text, r.target_share);
  }

  // Returns false so that a caller can record the message and stop the parse in one statement.
  bool fail(const char* message) {
    fatal_message_ = message;
    return false;
  }

  Config& config_;
  std::vector<Context> stack_;
  size_t access_points_ = 0;  // of the network being read
  std::string fatal_message_;
};

// Keeps the caller from ever seeing half a document: either the parse succeeded and config is
// complete, or it is reset to defaults.
ReadStatus finish(const XmlParseResult& parsed, const ConfigReader& reader, Config& config) {
  if (parsed.ok) return ReadStatus::success();
  ReadStatus status;
  status.code = ReadStatus::kFatal;
  if (reader.fatal()) {
    // A message set through fail takes precedence over the parser's error, which would only say
    // where the read stopped.
    status.message = reader.fatal_message();
    status.to_stdout = true;
  } else {
    append_format(status.message, "Config %s at line %lu\n", parsed.error_text.c_str(),
                  parsed.line);
  }
  // Discards the projects and settings read before the error.
  config = Config{};
  return status;
}

}  // namespace

ReadStatus load_config(const std::string& path, Config& config) {
  // Reset before the file is opened, so that a missing file also leaves defaults and an empty
  // history instead of the previous content.
  config = Config{};
  // Binary mode hands the parser the bytes as they are, without line-end translation on platforms
  // that have it.
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ReadStatus status;
    status.code = ReadStatus::kNotFound;
    append_format(status.message, "Error! Configuration file not found: (%s)\n", path.c_str());
    return status;
  }
  ConfigReader reader(config);
  XmlParseResult parsed = parse_xml_stream(file, reader, kXmlTextLimit);
  // Closed before the result is examined, so success and failure share the one close.
  std::fclose(file);
  return finish(parsed, reader, config);
}

// The same read from memory. Without a file to open, kNotFound cannot occur here.
ReadStatus load_config_from_buffer(const std::string& data, Config& config) {
  config = Config{};
  ConfigReader reader(config);
  XmlParseResult parsed = parse_xml_buffer(data, reader, kXmlTextLimit);
  return finish(parsed, reader, config);
}

}  // namespace korvane
