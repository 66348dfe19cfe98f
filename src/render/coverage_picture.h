// The coverage map as a picture a planner reads on paper: the loss grid in the
// signal map's palette and range, points without signal in a colour of their
// own, the walls of the floor the receiver plane cuts as a top-view outline,
// the transmitter, a scale bar, the legend and a caption; optionally over the
// project's floor-plan picture. Drawn with Cairo, written as PNG.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/geometry.h"
#include "render/signal_map.h"

namespace korvane {
class Floorplan;
class Scene;
struct Project;
}  // namespace korvane

namespace korvane::render {

// One piece of the outline: where a wall surface crosses the cutting plane,
// in world x, y.
struct CutSegment {
  double x0, y0, x1, y1;
  bool glass;  // a transparent material (windows, glass walls)
};

// The outline of the walls at height `z`: every wall triangle that crosses
// the horizontal plane gives a segment (openings leave gaps). Floor slabs and
// surfaces lying in the plane give none.
std::vector<CutSegment> floor_cut(const Scene& scene, double z);

// The colour of points without signal: a blue grey that no entry of the
// palette has.
inline constexpr std::array<uint8_t, 3> kNoSignalColour{168, 180, 204};

// A picture drawn under the map, placed by three world points: where its
// bottom-left corner, its bottom-right corner and its top-left corner lie.
struct Underlay {
  std::vector<unsigned char> rgba;  // bottom row first
  int width = 0, height = 0;
  Vector3d origin, right, up;
};

enum class UnderlayLoad : uint8_t { kLoaded, kNoFloorplan, kNoPicture };
// The floor plan's picture (a PNG) placed by the scene's floor-plan object:
// the picture spans the plan's local x (left to right) and z (bottom to top).
UnderlayLoad load_floorplan_underlay(const std::string& path, const Scene& scene,
                                     Underlay* underlay);
// The same for the floor plan `plan` and its picture `path`.
UnderlayLoad load_floorplan_underlay(const std::string& path, const Floorplan& plan,
                                     Underlay* underlay);
// The picture files of the floor plans of floor tags 0 to 3.
using FloorplanPictures = std::array<std::string, 4>;
// The pictures of `project`'s floor plans in its user folder `folder`.
FloorplanPictures floorplan_pictures(const std::string& folder, const Project& project);
// The picture under the map of `floor` (a floor tag, -1 for a building without floor tags),
// the one the plan view shows for that floor: the floor's own floor plan, or the first
// floor's for a floor without one. `tried`, when given, gets the picture file read.
UnderlayLoad load_floor_underlay(const FloorplanPictures& pictures, const Scene& scene,
                                 int32_t floor, Underlay* underlay, std::string* tried = nullptr);

// How the values of a picture map to colours.
enum class PictureScale : uint8_t {
  kLoss,        // path loss in dB: low loss bright (the signal map's palette and range)
  kRising,      // a quantity where more is better (dBm, dB, Mbit/s, a count): high bright
  kCategories,  // an index into `categories` (the serving access point), each its own colour
};

// A requirement level marked on the legend.
struct LegendMark {
  double value = 0;
  std::string label;
};

// An access point drawn on the map with its name.
struct MapSite {
  Vector3d position;
  std::string label;
  int32_t category = -1;  // its colour on a categories map; -1: none
};

// The colour of category `index` (distinct hues, repeating after twelve).
std::array<uint8_t, 3> category_colour(int32_t index);

struct CoveragePicture {
  const std::vector<double>* loss = nullptr;  // numx * numy, row by row, x fastest
  int32_t numx = 0, numy = 0;
  // The receiver area: the world position of its corner and its side lengths
  // (axis-aligned, x to the right, y up).
  double area_x = 0, area_y = 0, area_width = 0, area_height = 0;
  SignalRange range;
  std::vector<CutSegment> walls;
  bool has_transmitter = false;
  Vector3d transmitter;
  bool use_inches = false;             // the scale bar in feet
  std::vector<std::string> caption;    // lines above the map
  const Underlay* underlay = nullptr;  // optional

  // Other maps than path loss. With kRising the range runs from `range.low`
  // (darkest) to `range.high` (brightest); NaN is no signal in every scale.
  PictureScale scale = PictureScale::kLoss;
  std::string legend_title;                       // empty: path loss's
  std::vector<LegendMark> marks;                  // kRising: requirement levels on the legend
  std::vector<std::string> categories;            // kCategories: a name per index
  std::vector<MapSite> sites;                     // drawn instead of the transmitter when given
  const std::vector<uint8_t>* counted = nullptr;  // zero: outside the counted region, dimmed
};

// The picture's size for a grid: cells of max(1, 960 / max(numx, numy))
// pixels; the map centred in a picture at least 720 pixels wide.
int coverage_cell_size(int32_t numx, int32_t numy);

// Where the map lies in the picture (pixels from the top left) and the
// picture's size.
struct CoverageLayout {
  int width = 0, height = 0;
  double left = 0, top = 0, map_width = 0, map_height = 0;
};
CoverageLayout coverage_layout(const CoveragePicture& picture);

// The colour the picture gives grid point `index` (its scale, range and counted region).
std::array<uint8_t, 3> coverage_point_colour(const CoveragePicture& picture, size_t index);
// The picture's legend alone (title, swatches, levels, requirement marks, the no-signal key) as
// a strip at least 480 pixels wide, RGBA bottom row first, for a map drawn elsewhere.
bool draw_coverage_legend(const CoveragePicture& picture, int width,
                          std::vector<unsigned char>* rgba, int* out_width, int* out_height,
                          std::string* error);

// A row of choices drawn as buttons (the network map selector): each label in its box on a dark
// strip, the chosen one filled; `boxes` gets each choice's left and right edge in pixels.
bool draw_choice_strip(const std::vector<std::string>& labels, size_t chosen,
                       std::vector<unsigned char>* rgba, int* out_width, int* out_height,
                       std::vector<std::array<int, 2>>* boxes, std::string* error);

// A small table drawn as a window panel (the access point list, the requirement figures per
// floor): a title, a header row and the rows, each cell in plain, good (green), failing (red)
// or off (grey) text; the selected row highlighted.
enum class CellLook : uint8_t { kPlain, kGood, kFailing, kOff };
struct TablePanel {
  std::string title;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<CellLook>> looks;  // per cell; missing entries are plain
  int selected = -1;
};
// Where the drawn table's rows and columns are: pixels from the picture's top and left.
struct TableLayout {
  std::vector<std::array<int, 2>> rows;     // top and bottom of each row
  std::vector<std::array<int, 2>> columns;  // left and right of each column
};
bool draw_table_panel(const TablePanel& table, std::vector<unsigned char>* rgba, int* out_width,
                      int* out_height, TableLayout* layout, std::string* error);

// Draws the picture into RGBA pixels, bottom row first. False with a message
// when the surface cannot be made or the inputs do not form a grid.
bool draw_coverage_picture(const CoveragePicture& picture, std::vector<unsigned char>* rgba,
                           int* width, int* height, std::string* error);
// Draws and writes it; the message names the path when it cannot be written.
bool write_coverage_picture(const std::string& path, const CoveragePicture& picture,
                            std::string* error);

// The scale bar's length: 1, 2 or 5 times a power of ten units, the largest
// not above `at_most` units (at_most > 0).
double scale_bar_length(double at_most);

}  // namespace korvane::render
