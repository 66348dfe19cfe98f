/*
 * Turns loss grids into a printable coverage report in PDF, SVG or HTML. The path's extension
 * picks the format, build_document works out every text, table and map image, and then one of two
 * renderers lays out that same Document, so the formats agree in content. Output is gathered in a
 * string and written to the file only once drawing has succeeded. Failures come back as false with
 * a message in *error, which each step passes up unchanged. The floor planes and the per-floor
 * figures are worked out by separate functions that draw nothing.
 */
#include "calculation/coverage_report.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <openssl/evp.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <utility>

#include "calculation/building_region.h"
#include "calculation/network.h"
#include "engine/signal.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/wall.h"
#include "platform/atomic_file.h"

namespace korvane {

namespace {

// The lowest and highest z of an object's body in the world.
std::pair<double, double> world_z_range(const Box& box) {
  // All eight corners are transformed because under a rotation any of them can be the lowest. The
  // infinities let the first corner set both ends.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (int x = 0; x < 2; ++x) {
    for (int y = 0; y < 2; ++y) {
      for (int z = 0; z < 2; ++z) {
        const double wz = box.transform.transform_point(box.local_corner(x, y, z)).z;
        lo = std::min(lo, wz);
        hi = std::max(hi, wz);
      }
    }
  }
  return {lo, hi};
}

}  // namespace

// Gives each tagged floor a plane as far above its lowest wall bottom as the receiver is above the
// bottom of its own floor. With bottoms at 0 and 3 m and the receiver at 1.2 m, the planes lie at
// 1.2 and 4.2 m.
std::vector<ReportFloorPlane> report_floor_planes(const Scene& scene,
                                                  const CalcSettings& settings) {
  const double rx_z = settings.rx_position.z;
  std::map<int32_t, double> bottom;  // floor tag -> lowest wall bottom
  for (const auto& object : scene.objects) {
    // Only walls tagged 0 to 3 take part; other objects and tags have no say in where a floor
    // starts.
    if (object->kind != ObjectKind::kWall || object->floor < 0 || object->floor > 3) continue;
    const double lo = world_z_range(*object).first;
    auto [it, added] = bottom.emplace(object->floor, lo);
    if (!added) it->second = std::min(it->second, lo);
  }
  // With fewer than two floors there is nothing to shift, so the receiver's height is used as it
  // is. The tag -1 stands for a scene without tagged walls, and floor_name prints it as "Receiver
  // plane".
  if (bottom.size() < 2) return {{bottom.empty() ? -1 : bottom.begin()->first, rx_z}};
  // The receiver's own floor: the highest bottom at or below it, else the lowest floor.
  double own = std::numeric_limits<double>::infinity();
  // The lowest bottom is the fallback for a receiver below every floor; the next loop can only
  // raise it. With bottoms at 0 and 3 m and the receiver at 3.5 m, own becomes 3 and the lower
  // plane lands at 0.5 m.
  for (const auto& [tag, lo] : bottom) own = std::min(own, lo);
  for (const auto& [tag, lo] : bottom) {
    if (lo <= rx_z && lo > own) own = lo;
  }
  std::vector<ReportFloorPlane> planes;
  // The exact comparison with own works because own was copied from one of these values, not
  // computed. The receiver's floor thus gets rx_z itself, free of rounding.
  for (const auto& [tag, lo] : bottom)
    planes.push_back({tag, lo == own ? rx_z : rx_z + (lo - own)});
  // The map runs in tag order, which need not be the order of height. Planes at equal height stay
  // in tag order.
  std::stable_sort(
      planes.begin(), planes.end(),
      [](const ReportFloorPlane& a, const ReportFloorPlane& b) { return a.plane_z < b.plane_z; });
  return planes;
}

// Works out the coverage shares, the share without signal and the worst_points weakest points of
// one grid. The settings must be those the grid was computed with, since they turn an index back
// into a position.
ReportFigures report_figures(const std::vector<double>& loss_db, const CalcSettings& settings,
                             double tx_power_dbm, size_t worst_points) {
  ReportFigures f;
  f.summary = coverage_summary(loss_db, tx_power_dbm);
  std::vector<std::pair<double, int32_t>> with_signal;  // loss, index
  int64_t none = 0;
  for (size_t i = 0; i < loss_db.size(); ++i) {
    // NaN fails this test and counts as no signal, the same split coverage_summary makes.
    if (loss_db[i] < kNoSignalDb) {
      with_signal.emplace_back(loss_db[i], static_cast<int32_t>(i));
    } else {
      ++none;
    }
  }
  f.no_signal_share = loss_db.empty() ? 0 : static_cast<double>(none) / loss_db.size();
  // Weakest first: the largest loss, the lower index first among equals, as
  // the summary picks its worst point.
  const size_t n = std::min(worst_points, with_signal.size());
  // Only the first n entries end up sorted; the order of the rest is unspecified, so nothing may
  // read beyond n. The cap by with_signal.size() keeps the middle iterator in range when few
  // points have signal, down to n = 0.
  std::partial_sort(with_signal.begin(), with_signal.begin() + static_cast<ptrdiff_t>(n),
                    with_signal.end(), [](const auto& a, const auto& b) {
                      return a.first != b.first ? a.first > b.first : a.second < b.second;
                    });
  for (size_t k = 0; k < n; ++k) {
    f.worst.push_back(
        {settings.grid_point(with_signal[k].second), tx_power_dbm - with_signal[k].first});
  }
  return f;
}

// Reads the format from the extension, ignoring case. *format is written only when the result is
// true.
bool report_format_for(const std::string& path, ReportFormat* format) {
  const size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a directory: "out.d/report" has no
  // extension.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  // std::tolower is undefined for negative values other than EOF, which a plain char above 127 can
  // be, hence the detour through unsigned char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "pdf") {
    *format = ReportFormat::kPdf;
  } else if (ext == "svg") {
    *format = ReportFormat::kSvg;
  } else if (ext == "html" || ext == "htm") {
    *format = ReportFormat::kHtml;
  } else {
    return false;
  }
  return true;
}

namespace {

using Row = std::vector<std::string>;

// One table of the report: a title, a header row and its rows.
struct Table {
  std::string title;
  Row header;
  // The page writer draws no more cells of a row than the header has, so the header sets the
  // number of columns.
  std::vector<Row> rows;
};

// A map of one floor, drawn once and placed on the page or in the HTML.
struct FloorMap {
  std::string heading;
  std::vector<unsigned char> rgba;  // bottom row first
  int width = 0, height = 0;
  // Printed below the map in this order.
  std::vector<Table> tables;
};

// Everything the report says, in the order it says it.
struct Document {
  // The Document owns its strings and pixels and points to none of the inputs, and drawing does
  // not change it. The SVG path relies on that when it lays the same Document out twice.
  std::string title, subtitle;
  std::vector<std::string> lines;  // under the title: project, date, software
  Table settings;
  std::vector<FloorMap> floors;
  Table materials, antennas;
};

// The format string must contain exactly one conversion for a double; a result over 63 characters
// is cut.
std::string format(const char* f, double a) {
  char text[64];
  std::snprintf(text, sizeof text, f, a);
  return text;
}

std::string position_text(const Vector3d& p) {
  char text[96];
  std::snprintf(text, sizeof text, "(%.2f, %.2f, %.2f)", p.x, p.y, p.z);
  return text;
}

std::string degrees_text(const Vector3d& r) {
  char text[96];
  // Rotations are held in radians: 0.5236 prints as 30.0.
  const double k = 180 / std::numbers::pi;
  std::snprintf(text, sizeof text, "%.1f, %.1f, %.1f", r.x * k, r.y * k, r.z * k);
  return text;
}

// The WiFi band a carrier lies in.
std::string band_text(double ghz) {
  if (ghz >= 2.3 && ghz <= 2.6) return "2.4 GHz band";
  // The upper end is open, so 5.925 GHz itself falls in the 6 GHz band. A carrier between the
  // ranges, such as 3.5 GHz, drops through to the last line.
  if (ghz >= 5.1 && ghz < 5.925) return "5 GHz band";
  if (ghz >= 5.925 && ghz <= 7.2) return "6 GHz band";
  return "outside the WiFi bands";
}

std::string floor_name(const ReportFloorPlane& plane) {
  // Tags count from 0 and the printed names from 1: tag 0 is "Floor 1".
  return plane.floor < 0 ? std::string("Receiver plane")
                         : "Floor " + std::to_string(plane.floor + 1);
}

// The map titles of a network, as a planner names them.
std::string network_kind_title(const std::string& kind) {
  if (kind == "server") return "best server";
  if (kind == "best") return "best server signal";
  if (kind == "second") return "second strongest signal";
  if (kind == "sinr") return "SINR";
  if (kind == "rate") return "802.11ax data rate";
  if (kind == "count") return "access points above the primary level";
  // An unlisted kind is shown under its own identifier rather than failing the report.
  return kind;
}

std::string share_text(double share) {
  return format("%.1f %%", 100 * share);
}

// A floor of a network: its maps of every kind and every access point's
// received power, the requirement shares over the building's inside.
bool add_network_maps(const ReportInputs& in, const ReportFloor& floor, Document* doc,
                      std::string* error) {
  const CalcSettings& fs = *floor.settings;
  // All access points are checked before the first map is made, so a mismatch stops the floor
  // before any network map is added to the document. The floor's loss grid sets the expected
  // number of points.
  for (const NetworkApGrid& ap : floor.aps) {
    if (ap.loss_db == nullptr || ap.power_dbm == nullptr ||
        ap.loss_db->size() != floor.loss->size() || ap.power_dbm->size() != floor.loss->size()) {
      *error = "the grid of access point " + ap.ap.name + " does not match its floor's\n";
      return false;
    }
  }
  std::vector<ApRadio> radios;
  // The radios keep the order of floor.aps, which the picture inputs below use as well.
  for (const NetworkApGrid& ap : floor.aps) radios.push_back({ap.ap.channel, ap.power_dbm});
  const NetworkMaps maps = combine_network(radios, in.requirements, in.streams);
  // Only points inside the building count towards the shares, unlike the plain coverage table,
  // which takes the whole plane.
  const std::vector<uint8_t> counted = building_region(*in.scene, fs);
  const RequirementShares shares = requirement_shares(maps, in.requirements, counted);

  // These inputs hold the addresses of maps, counted and the floor's settings, so they may be used
  // only while those live, which is until this function returns.
  NetworkPictureInputs pictures;
  pictures.aps = floor.aps;
  pictures.maps = &maps;
  pictures.requirements = in.requirements;
  pictures.counted = &counted;
  pictures.grid = &fs;
  pictures.scene = in.scene;
  pictures.title = in.project + ", " + floor_name(floor.plane);
  pictures.use_inches = in.use_inches;
  std::vector<std::pair<std::string, std::string>> wanted;  // kind, access point
  for (const char* kind : kNetworkMapKinds) {
    // Power and loss belong to a single access point and so cannot be drawn for the network as a
    // whole. Power is added below once for each access point; loss is left out.
    if (std::string(kind) != "power" && std::string(kind) != "loss") wanted.emplace_back(kind, "");
  }
  for (const NetworkApGrid& ap : floor.aps) wanted.emplace_back("power", ap.ap.name);

  const Requirements& req = in.requirements;
  for (size_t k = 0; k < wanted.size(); ++k) {
    const auto& [kind, which] = wanted[k];
    std::vector<double> values;
    render::CoveragePicture picture;
    // A failure here or in the drawing ends the whole report; maps already added to doc are of no
    // use, as the caller gives up too.
    if (!network_picture(kind, which, pictures, &values, &picture, error)) return false;
    picture.underlay = floor.underlay != nullptr ? floor.underlay : in.underlay;
    FloorMap map;
    map.heading = floor_name(floor.plane) + ", network: " +
                  (kind == "power" ? "received power of " + which : network_kind_title(kind));
    if (!render::draw_coverage_picture(picture, &map.rgba, &map.width, &map.height, error))
      return false;
    // Requirements and access points are facts of the floor, not of one kind of map, so their
    // tables go under the first network map only.
    if (k == 0) {
      Table t;
      t.title = "Network requirements";
      t.header = {"Requirement", "Share of the building", "Target"};
      const std::string target = share_text(req.target_share);
      t.rows = {
          {"best server at or above " + format("%.0f dBm", req.primary_dbm),
           share_text(shares.primary), target},
          {"second strongest at or above " + format("%.0f dBm", req.secondary_dbm),
           share_text(shares.secondary), target},
          {"SINR at or above " + format("%.0f dB", req.sinr_db), share_text(shares.sinr), target},
          {"all met", shares.meets(req.target_share) ? "yes" : "no", "-"}};
      map.tables.push_back(std::move(t));
      Table aps;
      aps.title = "Access points";
      aps.header = {"Access point", "Position in m", "Band / channel", "Width", "Power"};
      for (const NetworkApGrid& ap : floor.aps) {
        aps.rows.push_back({ap.ap.name, position_text(ap.ap.position),
                            std::string(band_name(ap.ap.channel.band)) + " GHz / " +
                                std::to_string(ap.ap.channel.number),
                            std::to_string(ap.ap.channel.width_mhz) + " MHz",
                            format("%.1f dBm", ap.ap.power_dbm)});
      }
      map.tables.push_back(std::move(aps));
    }
    doc->floors.push_back(std::move(map));
  }
  return true;
}

// Fills the Document in printing order: settings, then each floor with its coverage map followed
// by its network maps, then materials and antennas. Returns false at the first floor whose grid or
// drawing fails, leaving *doc partly filled.
bool build_document(const ReportInputs& in, Document* doc, std::string* error) {
  const CalcSettings& s = *in.settings;
  // This one transmitter power, from the report's settings, is applied to the loss grids of all
  // floors.
  const double tx_dbm = watts_to_dbm(s.power);
  doc->title = "Coverage report";
  doc->subtitle = in.project;
  doc->lines = {"Date: " + in.date, "Made with " + in.software,
                "Scene fingerprint: " + std::to_string(in.scene->fingerprint)};

  doc->settings.title = "Settings";
  doc->settings.header = {"Setting", "Value"};
  const double ghz = s.frequency_ghz();
  doc->settings.rows = {{"Method", in.method},
                        {"Carrier", format("%.3f GHz", ghz) + " (" + band_text(ghz) + ")"},
                        {"Reflections and transmissions per path (depth)", std::to_string(s.depth)},
                        {"Paths dropped above", std::to_string(s.power_limit) + " dB of loss"},
                        {"Receiver grid", format("%.2f points per metre", s.ppm)},
                        {"Transmitter power", format("%.1f dBm", tx_dbm)},
                        {"Transmitter antenna", s.tx_isotropic ? "isotropic" : "half-wave dipole"},
                        {"Receiver antenna", s.rx_isotropic ? "isotropic" : "half-wave dipole"},
                        {"Floors", std::to_string(in.floors.size())}};

  for (const ReportFloor& floor : in.floors) {
    // Grid, area and transmitter position come from the floor's own settings, which must be set;
    // method, power and antenna kinds come from the report's.
    const CalcSettings& fs = *floor.settings;
    // The picture and the figures index the grid by numx and numy, so the sizes must agree. The
    // separate test for empty also turns down a 0 x 0 grid, which would otherwise match.
    if (floor.loss == nullptr ||
        floor.loss->size() != static_cast<size_t>(fs.numx) * static_cast<size_t>(fs.numy) ||
        floor.loss->empty()) {
      *error =
          "the loss grid of " + floor_name(floor.plane) + " does not match its receiver grid\n";
      return false;
    }
    FloorMap map;
    char heading[160];
    std::snprintf(heading, sizeof heading, "%s: receiver plane at %.2f m, %d x %d points",
                  floor_name(floor.plane).c_str(), floor.plane.plane_z, fs.numx, fs.numy);
    map.heading = heading;

    // Received power in dBm; no signal as NaN, the picture's own colour.
    std::vector<double> power(floor.loss->size());
    for (size_t i = 0; i < power.size(); ++i) {
      const double loss = (*floor.loss)[i];
      // 20 dBm with a loss of 85 dB gives -65 dBm.
      power[i] = loss < kNoSignalDb ? tx_dbm - loss : std::numeric_limits<double>::quiet_NaN();
    }
    render::CoveragePicture p;
    p.loss = &power;
    p.numx = fs.numx;
    p.numy = fs.numy;
    p.area_x = fs.rx_area_min.x;
    p.area_y = fs.rx_area_min.y;
    p.area_width = fs.rx_dimension[0];
    p.area_height = fs.rx_dimension[1];
    p.scale = render::PictureScale::kRising;
    // The range is fixed instead of taken from the data, so a colour means the same power on every
    // floor.
    p.range = {-100, -20};
    p.legend_title = "Received power in dBm";
    // Marks sit at the same levels as the rows of the requirements table. The cast is needed
    // because braces do not allow a non-constant int to narrow to double.
    for (int level : kCoverageLevelsDbm) p.marks.push_back({double(level), std::to_string(level)});
    // The walls are cut at this floor's plane, so each map shows the outline of its own storey.
    p.walls = render::floor_cut(*in.scene, floor.plane.plane_z);
    p.has_transmitter = true;
    p.transmitter = fs.tx_position;
    p.use_inches = in.use_inches;
    // A floor's own underlay takes precedence over the one shared by the report.
    p.underlay = floor.underlay != nullptr ? floor.underlay : in.underlay;
    p.caption.push_back(in.project + ", " + floor_name(floor.plane));
    if (!render::draw_coverage_picture(p, &map.rgba, &map.width, &map.height, error)) return false;

    // Takes the raw loss grid, not the power grid made for the picture, because it subtracts the
    // loss from the transmitter power itself.
    const ReportFigures f = report_figures(*floor.loss, fs, tx_dbm);
    Table figures;
    figures.title = "Requirements";
    figures.header = {"Received power", "Share of the plane"};
    for (size_t k = 0; k < kCoverageLevelsDbm.size(); ++k) {
      figures.rows.push_back({"at or above " + std::to_string(kCoverageLevelsDbm[k]) + " dBm",
                              format("%.1f %%", 100 * f.summary.fraction[k])});
    }
    figures.rows.push_back({"without signal", format("%.1f %%", 100 * f.no_signal_share)});
    map.tables.push_back(std::move(figures));
    Table worst;
    worst.title = "Worst points";
    worst.header = {"Point", "Position in m", "Received power"};
    for (size_t k = 0; k < f.worst.size(); ++k) {
      worst.rows.push_back({std::to_string(k + 1), position_text(f.worst[k].position),
                            format("%.2f dBm", f.worst[k].dbm)});
    }
    // Keeps the table from standing there with only a header when the grid has no signal at all.
    if (f.worst.empty()) worst.rows.push_back({"-", "no point has signal", "-"});
    map.tables.push_back(std::move(worst));
    doc->floors.push_back(std::move(map));
    // The network maps come right after the floor's coverage map, and only from two access points
    // up, since one has no second signal to compare with.
    if (floor.aps.size() >= 2 && !add_network_maps(in, floor, doc, error)) return false;
  }

  // The materials the building's walls and openings use, at the carrier.
  doc->materials.title = "Materials";
  doc->materials.header = {"Material", "Code",         "Walls",
                           "Openings", "Permittivity", "Conductivity (S/m)"};
  // An ordered map, so the table comes out sorted by material code.
  std::map<int32_t, std::pair<int, int>> used;  // code -> walls, openings
  for (const auto& object : in.scene->objects) {
    if (object->kind != ObjectKind::kWall) continue;
    const auto& w = static_cast<const Wall&>(*object);
    // The first wall of a material creates its entry with both counts at zero. Any subtype other
    // than kSubtypeWall is counted as an opening.
    auto& count = used[w.material];
    (w.subtype == kSubtypeWall ? count.first : count.second) += 1;
  }
  for (const auto& [code, count] : used) {
    const Material* m = in.catalogue->material_at(code);
    // A code the catalogue does not know keeps its row and its counts, with dashes for the
    // constants, so the table still accounts for each wall.
    Row row = {m != nullptr ? m->description : "unknown material",
               std::to_string(code),
               std::to_string(count.first),
               std::to_string(count.second),
               "-",
               "-"};
    if (m != nullptr) {
      // The constants depend on frequency, so they are taken at the wavelength of the report's
      // carrier.
      const MaterialConstants c = in.catalogue->constants_at(*m, s.wavelength);
      row[4] = format("%.2f", c.rel_permittivity);
      row[5] = format("%.4g", c.conductivity);
    }
    doc->materials.rows.push_back(std::move(row));
  }

  doc->antennas.title = "Antennas";
  doc->antennas.header = {"Antenna", "Position in m", "Rotation in degrees", "Kind", "Power"};
  doc->antennas.rows.push_back(
      {"Transmitter", position_text(s.tx_position), degrees_text(s.tx_orientation),
       s.tx_isotropic ? "isotropic" : "half-wave dipole", format("%.1f dBm", tx_dbm)});
  doc->antennas.rows.push_back({"Receiver", position_text(s.rx_position),
                                degrees_text(s.rx_orientation),
                                s.rx_isotropic ? "isotropic" : "half-wave dipole", "-"});
  for (const ReportFloor& floor : in.floors) {
    // The area gives the corner's x and y; z is replaced by the height of this floor's plane,
    // which for other floors differs from the receiver's.
    Vector3d corner = floor.settings->rx_area_min;
    corner.z = floor.plane.plane_z;
    char size[64];
    std::snprintf(size, sizeof size, "%.2f x %.2f m from ", floor.settings->rx_dimension[0],
                  floor.settings->rx_dimension[1]);
    doc->antennas.rows.push_back({"Receiver plane, " + floor_name(floor.plane),
                                  size + position_text(corner), degrees_text(s.rx_orientation),
                                  s.rx_isotropic ? "isotropic" : "half-wave dipole", "-"});
  }
  return true;
}

// ---------------------------------------------------------------------------
// Cairo pages

// A4 in points.
constexpr double kPageWidth = 595.0, kPageHeight = 842.0, kMargin = 48.0;

// Copies a map into a Cairo image, top row first. The caller destroys the result, even when it is
// in an error state: Cairo accepts such a surface, and the error surfaces later in the status of
// the context or of the PNG writer.
cairo_surface_t* rgba_surface(const FloorMap& map) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, map.width, map.height);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) return image;
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; y < map.height; ++y) {
    // The picture's rows run bottom first.
    const unsigned char* src = &map.rgba[static_cast<size_t>(map.height - 1 - y) * map.width * 4];
    // Rows are stepped by Cairo's stride in bytes, which may be larger than four times the width.
    auto* dst = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < map.width; ++x) {
      // RGB24 keeps a pixel in a native 32-bit word as 0x00RRGGBB, so building the word by shifts
      // works for either byte order. Alpha is dropped.
      dst[x] = (uint32_t{src[4 * x]} << 16) | (uint32_t{src[4 * x + 1]} << 8) | src[4 * x + 2];
    }
  }
  // Cairo has to be told when pixels were written behind its back, or it may go on using older
  // cached content.
  cairo_surface_mark_dirty(image);
  return image;
}

// Lays the document out top to bottom; with `paged` it starts a new page
// where the next piece would not fit, else it runs on as one long page.
class PageWriter {
 public:
  // The writer borrows the context and owns the layout made from it, so it must be destroyed
  // before the context is.
  PageWriter(cairo_t* cr, bool paged) : cr_(cr), paged_(paged) {
    layout_ = pango_cairo_create_layout(cr_);
    pango_layout_set_width(layout_, static_cast<int>((kPageWidth - 2 * kMargin) * PANGO_SCALE));
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
  }
  ~PageWriter() { g_object_unref(layout_); }
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // The page length needed for everything written so far, with the lower margin; the SVG path
  // takes its height from it.
  double bottom() const { return y_ + kMargin; }

  void new_page() {
    if (!paged_) {
      y_ += 24;
      return;
    }
    // Emits the finished page. The last page is not emitted here but by whoever owns the context.
    cairo_show_page(cr_);
    y_ = kMargin;
  }

  void text(const std::string& s, double size, bool bold, double space_after = 6,
            double x = kMargin, double width = kPageWidth - 2 * kMargin) {
    set_font(size, bold);
    // Set on every call because table() and row() leave other widths on the shared layout.
    pango_layout_set_width(layout_, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_text(layout_, s.c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_size(layout_, &w, &h);
    const double height = static_cast<double>(h) / PANGO_SCALE;
    // Must come before cairo_move_to, as it may start a page and so change y_.
    fit(height);
    cairo_set_source_rgb(cr_, 0.1, 0.1, 0.1);
    cairo_move_to(cr_, x, y_);
    pango_cairo_show_layout(cr_, layout_);
    y_ += height + space_after;
  }

  void table(const Table& t) {
    const double width = kPageWidth - 2 * kMargin;
    // Columns as wide as their longest cell asks, shrunk together to the page.
    std::vector<double> widths(t.header.size(), 0);
    auto measure = [&](const Row& row, bool bold) {
      for (size_t c = 0; c < row.size() && c < widths.size(); ++c) {
        set_font(9, bold);
        // A width of -1 turns wrapping off, so the size is that of the cell on one line. Of the 10
        // points added, row() takes 8 as padding; the other 2 keep rounding from wrapping a cell
        // that fits.
        pango_layout_set_width(layout_, -1);
        pango_layout_set_text(layout_, row[c].c_str(), -1);
        int w = 0, h = 0;
        pango_layout_get_size(layout_, &w, &h);
        widths[c] = std::max(widths[c], static_cast<double>(w) / PANGO_SCALE + 10);
      }
    };
    measure(t.header, true);
    for (const Row& r : t.rows) measure(r, false);
    double total = 0;
    for (double w : widths) total += w;
    // The usable width is 595 - 2 * 48 = 499 points. Columns that ask for 600 together shrink by
    // 499 / 600, so one of 120 becomes about 99.8 and its longer cells wrap in row().
    if (total > width) {
      for (double& w : widths) w *= width / total;
    }
    text(t.title, 12, true, 4);
    row(t.header, widths, true);
    for (const Row& r : t.rows) row(r, widths, false);
    y_ += 10;
  }

  void picture(const FloorMap& map) {
    cairo_surface_t* image = rgba_surface(map);
    const double width = kPageWidth - 2 * kMargin;
    // Room for the figures below the map on the same page.
    const double scale = std::min({1.0, width / map.width, 460.0 / map.height});
    // Maps are shrunk but never enlarged. One of 1000 x 800 pixels has the candidates 1, 0.499 and
    // 0.575, so it is drawn 499 points wide and 399.2 high.
    const double height = map.height * scale;
    fit(height);
    // Save and restore confine the scaling to the image; without them later text would shrink as
    // well. The translation comes first so that its offset is in page units, not scaled ones.
    cairo_save(cr_);
    cairo_translate(cr_, kMargin, y_);
    cairo_scale(cr_, scale, scale);
    cairo_set_source_surface(cr_, image, 0, 0);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(image);
    y_ += height + 10;
  }

 private:
  void set_font(double size, bool bold) {
    PangoFontDescription* font = pango_font_description_from_string("Liberation Sans");
    // An absolute size bypasses Pango's resolution scaling, so a size of 9 is 9 page units
    // whatever the font settings. The layout takes its own copy of the description, which is why
    // it is freed here.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout_, font);
    pango_font_description_free(font);
  }

  void fit(double height) {
    // The lower limit is 842 - 48 = 794 points: at y_ 780 a piece 20 high moves to the next page.
    // The last condition keeps a piece taller than a page from leaving an empty page before it; it
    // is drawn from the top and runs over.
    if (paged_ && y_ + height > kPageHeight - kMargin && y_ > kMargin) new_page();
  }

  // Goes over the cells twice: first to find the tallest once wrapped, then to draw them, since
  // the background and the page break need the row's height beforehand.
  void row(const Row& cells, const std::vector<double>& widths, bool bold) {
    double height = 0;
    std::vector<double> heights;
    for (size_t c = 0; c < cells.size() && c < widths.size(); ++c) {
      set_font(9, bold);
      pango_layout_set_width(layout_, static_cast<int>((widths[c] - 8) * PANGO_SCALE));
      pango_layout_set_text(layout_, cells[c].c_str(), -1);
      int w = 0, h = 0;
      pango_layout_get_size(layout_, &w, &h);
      height = std::max(height, static_cast<double>(h) / PANGO_SCALE);
    }
    // Three points above the text and three below; the text is drawn at y_ + 3.
    height += 6;
    // Done for the row as a whole, so its cells, shading and rule stay on one page.
    fit(height);
    // The header's shading is painted before its text, which it would otherwise cover.
    if (bold) {
      cairo_set_source_rgb(cr_, 0.91, 0.94, 0.97);
      double total = 0;
      for (double w : widths) total += w;
      cairo_rectangle(cr_, kMargin, y_, total, height);
      cairo_fill(cr_);
    }
    double x = kMargin;
    for (size_t c = 0; c < cells.size() && c < widths.size(); ++c) {
      set_font(9, bold);
      pango_layout_set_width(layout_, static_cast<int>((widths[c] - 8) * PANGO_SCALE));
      pango_layout_set_text(layout_, cells[c].c_str(), -1);
      cairo_set_source_rgb(cr_, 0.1, 0.1, 0.1);
      // Half of the 8 points taken off the column's width goes to the left of the text.
      cairo_move_to(cr_, x + 4, y_ + 3);
      pango_cairo_show_layout(cr_, layout_);
      x += widths[c];
    }
    cairo_set_source_rgb(cr_, 0.8, 0.83, 0.87);
    cairo_set_line_width(cr_, 0.5);
    // After the loop x is the right edge of the last column, so the rule spans exactly the drawn
    // cells.
    cairo_move_to(cr_, kMargin, y_ + height);
    cairo_line_to(cr_, x, y_ + height);
    cairo_stroke(cr_);
    y_ += height;
  }

  cairo_t* cr_;
  bool paged_;
  PangoLayout* layout_ = nullptr;
  // Top edge of the next piece, measured downwards from the top of the page, or of the whole
  // document when unpaged.
  double y_ = kMargin;
};

// Sets the order of pieces for both page formats. It depends on nothing but doc and the writer, so
// two unpaged runs end at the same height.
void draw_document(const Document& doc, PageWriter& w) {
  // Title page.
  w.text(doc.title, 28, true, 8);
  w.text(doc.subtitle, 18, false, 14);
  for (const std::string& line : doc.lines) w.text(line, 10, false, 3);
  // An empty layout still has the height of one line, so this adds blank space before the
  // settings.
  w.text("", 10, false, 10);
  w.table(doc.settings);
  for (const FloorMap& map : doc.floors) {
    // Each map begins a page with its heading and is followed by its tables, which may run on to
    // further pages.
    w.new_page();
    w.text(map.heading, 14, true, 8);
    w.picture(map);
    for (const Table& t : map.tables) w.table(t);
  }
  w.new_page();
  w.table(doc.materials);
  w.table(doc.antennas);
}

// Write callback for the PDF, SVG and PNG output; closure is the std::string to append to, which
// must outlive the surface.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

bool render_pages(const Document& doc, ReportFormat format, std::string* bytes,
                  std::string* error) {
  if (format == ReportFormat::kPdf) {
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(append_bytes, bytes, kPageWidth, kPageHeight);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE,
                                   (doc.title + ": " + doc.subtitle).c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Korvane");
    cairo_t* cr = cairo_create(surface);
    {
      // The block ends the writer's life, and with it the Pango layout, before the context is
      // destroyed.
      PageWriter w(cr, true);
      draw_document(doc, w);
    }
    // new_page() emits a page only when the next one begins, so the last is emitted here.
    cairo_show_page(cr);
    // A context keeps its first error, so one check after drawing covers all the calls before it.
    // It has to be read before the context is destroyed.
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    // Finishing writes the remaining output through append_bytes, so the bytes are complete only
    // now and the surface's status is asked for a second time.
    cairo_surface_finish(surface);
    const cairo_status_t finished = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS || finished != CAIRO_STATUS_SUCCESS) {
      *error = std::string("cannot draw the report: ") +
               cairo_status_to_string(status != CAIRO_STATUS_SUCCESS ? status : finished) + "\n";
      return false;
    }
    return true;
  }
  // SVG: one page as long as the document; a first pass on a recording
  // surface only measures that length (replaying an unbounded recording
  // would carry its far-off origin into the SVG).
  double height = 0;
  {
    // Null extents make the recording unbounded, so no page height has to be assumed for the
    // measurement.
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    cairo_t* rc = cairo_create(recording);
    {
      PageWriter w(rc, false);
      draw_document(doc, w);
      height = w.bottom();
    }
    cairo_destroy(rc);
    cairo_surface_destroy(recording);
  }
  // An SVG surface takes its size when it is created, which is why the height had to be known
  // first.
  cairo_surface_t* surface =
      cairo_svg_surface_create_for_stream(append_bytes, bytes, kPageWidth, height);
  cairo_t* cr = cairo_create(surface);
  // The white fill gives the page a background; without it the SVG would be transparent behind the
  // dark text.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  {
    PageWriter w(cr, false);
    draw_document(doc, w);
  }
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t finished = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS || finished != CAIRO_STATUS_SUCCESS) {
    *error = std::string("cannot draw the report: ") +
             cairo_status_to_string(status != CAIRO_STATUS_SUCCESS ? status : finished) + "\n";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// HTML

std::string escape_html(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  // Going byte by byte is fine for UTF-8, as all bytes of a multi-byte character are above 127 and
  // match none of the cases.
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // Quotes are replaced because headings also go into the alt attribute, which is delimited by
      // them.
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string html_table(const Table& t) {
  std::string out = "<h3>" + escape_html(t.title) + "</h3>\n<table>\n<tr>";
  for (const std::string& h : t.header) out += "<th>" + escape_html(h) + "</th>";
  out += "</tr>\n";
  for (const Row& r : t.rows) {
    out += "<tr>";
    for (const std::string& c : r) out += "<td>" + escape_html(c) + "</td>";
    out += "</tr>\n";
  }
  return out + "</table>\n";
}

// Encodes a map as PNG and then as base64 text for a data URI.
bool png_base64(const FloorMap& map, std::string* out, std::string* error) {
  cairo_surface_t* image = rgba_surface(map);
  std::string png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(image, append_bytes, &png);
  cairo_surface_destroy(image);
  if (status != CAIRO_STATUS_SUCCESS) {
    *error = std::string("cannot encode a map: ") + cairo_status_to_string(status) + "\n";
    return false;
  }
  // Four characters for every three bytes begun, plus one for the terminating NUL that
  // EVP_EncodeBlock writes: 10 bytes need 16 + 1. The returned length leaves out the NUL, and the
  // second resize cuts it off.
  out->resize(4 * ((png.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out->data()),
                                reinterpret_cast<const unsigned char*>(png.data()),
                                static_cast<int>(png.size()));
  out->resize(static_cast<size_t>(n));
  return true;
}

// Writes straight into *bytes, so after a failure it holds half a page that must be discarded.
bool render_html(const Document& doc, std::string* bytes, std::string* error) {
  std::string& h = *bytes;
  h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
      escape_html(doc.title + ": " + doc.subtitle) +
      "</title>\n<style>\n"
      "body { font-family: 'Liberation Sans', Arial, sans-serif; max-width: 60em; margin: 2em "
      "auto; "
      "color: #1a1a1a; }\n"
      "table { border-collapse: collapse; margin-bottom: 1em; }\n"
      "th, td { border-bottom: 1px solid #ccd3dd; padding: 0.2em 0.8em; text-align: left; }\n"
      "th { background: #e8eff7; }\nimg { max-width: 100%; }\n"
      "section { page-break-before: always; }\n</style>\n</head>\n<body>\n";
  h += "<h1>" + escape_html(doc.title) + "</h1>\n<h2>" + escape_html(doc.subtitle) + "</h2>\n";
  for (const std::string& line : doc.lines) h += "<p>" + escape_html(line) + "</p>\n";
  h += html_table(doc.settings);
  for (const FloorMap& map : doc.floors) {
    std::string data;
    if (!png_base64(map, &data, error)) return false;
    // The image is embedded in the page itself, so the report stays a single file that can be
    // moved or mailed.
    h += "<section>\n<h2>" + escape_html(map.heading) + "</h2>\n<img alt=\"" +
         escape_html("Received power map, " + map.heading) + "\" width=\"" +
         std::to_string(map.width) + "\" height=\"" + std::to_string(map.height) +
         "\" src=\"data:image/png;base64," + data + "\">\n";
    for (const Table& t : map.tables) h += html_table(t);
    h += "</section>\n";
  }
  h += "<section>\n" + html_table(doc.materials) + html_table(doc.antennas) + "</section>\n";
  h += "</body>\n</html>\n";
  return true;
}

}  // namespace

bool write_coverage_report(const std::string& path, const ReportInputs& inputs,
                           std::string* error) {
  // The format is settled first, so an unusable path fails before any map is drawn.
  ReportFormat format;
  if (!report_format_for(path, &format)) {
    *error = "a report is written as .pdf, .svg or .html, not " + path + "\n";
    return false;
  }
  if (inputs.scene == nullptr || inputs.catalogue == nullptr || inputs.settings == nullptr ||
      inputs.floors.empty()) {
    *error = "nothing to report\n";
    return false;
  }
  Document doc;
  if (!build_document(inputs, &doc, error)) return false;
  std::string bytes;
  const bool drawn = format == ReportFormat::kHtml ? render_html(doc, &bytes, error)
                                                   : render_pages(doc, format, &bytes, error);
  if (!drawn) return false;
  if (!write_user_output(path, bytes)) {
    *error = "cannot write the report (" + path + "): " + std::strerror(errno) + "\n";
    return false;
  }
  return true;
}

}  // namespace korvane
