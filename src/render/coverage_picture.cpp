/*
 * Draws a grid of values as a coloured map with Cairo, together with a caption, a floor plan
 * beneath, wall outlines, antenna marks, a scale bar and a legend; the legend, a row of buttons
 * and a table can also be drawn on their own. Each drawing function opens a Canvas, paints it in
 * pixels counted from the top left, and passes it to to_rgba, which turns the rows over for the
 * caller. coverage_layout decides where the map lies, and draw_coverage_picture places everything
 * from its result. floor_cut and the underlay loaders prepare inputs beforehand; the picture only
 * points to its grid, underlay and counted flags, so these must outlive the drawing.
 */
#include "render/coverage_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/multiwall.h"
#include "engine/signal.h"
#include "model/floorplan.h"
#include "model/materials.h"
#include "model/scene.h"
#include "persistence/project.h"
#include "render/image.h"

namespace korvane::render {

namespace {

constexpr double kMargin = 16;
constexpr double kCaptionLine = 19;
constexpr double kScaleRow = 34;
// Shared by the full picture and the legend strip. The lowest text baseline in draw_legend is 22 +
// 22 + 15 = 59 pixels below the legend's top, so lower text or taller swatches need a larger value
// here.
constexpr double kLegendHeight = 74;
constexpr double kNoSignalKey = 120;  // width of the legend's no-signal key
constexpr double kMetresPerFoot = 0.3048;

void set_colour(cairo_t* cr, const std::array<uint8_t, 3>& c) {
  cairo_set_source_rgb(cr, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
}

// Owns a Cairo surface and its context.
struct Canvas {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // A null check on each member lets a canvas that failed halfway through open_canvas be destroyed
  // like a complete one.
  ~Canvas() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
};

// A canvas of w x h pixels painted in `background`, its font the sans-serif of `weight`; false
// with "<what> malloc error" when cairo finds no room for it.
bool open_canvas(Canvas& canvas, int w, int h, const char* what,
                 const std::array<double, 3>& background, cairo_font_weight_t weight,
                 std::string* error) {
  // Cairo reports a failed creation through the surface's status, not a null pointer. The canvas
  // owns even the failed surface, and its destructor releases it.
  canvas.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(canvas.surface) != CAIRO_STATUS_SUCCESS) {
    *error = std::string(what) + " malloc error\n";
    return false;
  }
  canvas.cr = cairo_create(canvas.surface);
  cairo_set_source_rgb(canvas.cr, background[0], background[1], background[2]);
  cairo_paint(canvas.cr);
  cairo_select_font_face(canvas.cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, weight);
  return true;
}

// A one-pixel canvas for measuring texts in the bold sans-serif of `size`.
void open_scratch(Canvas& scratch, double size) {
  // Text can be measured only through a context, and callers need the widths before they can size
  // the real canvas. Font and size must match those used for drawing later, or the boxes will not
  // fit their texts.
  scratch.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  scratch.cr = cairo_create(scratch.surface);
  cairo_select_font_face(scratch.cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(scratch.cr, size);
}

std::string number_text(double v) {
  char text[32];
  // %g gives at most six significant digits and drops trailing zeros, so 20.0 reads "20" and 0.5
  // reads "0.5".
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The palette entry of a value where more is better: the range's low end
// darkest, its high end brightest.
int rising_entry(double v, const SignalRange& range) {
  const double span = range.high - range.low;
  // Written as a negation so that a NaN span is caught along with an empty or reversed range; such
  // a range gives the brightest entry.
  if (!(span > 0)) return 255;
  // The range is cut into 256 equal steps: from -90 to -50, a value of -70 gives 0.5 * 256 = 128.
  // The top value itself would give 256, one past the palette, so the clamp is needed even for
  // values inside the range.
  return static_cast<int>(std::clamp((v - range.low) / span * 256, 0.0, 255.0));
}

// The legend below the map, its top at `ly`: title, 16 swatches (entry 240 - 16 i) with the 15
// levels at their inner edges, and the key of points without signal at the right.
void draw_legend(cairo_t* cr, const CoveragePicture& p, int w, double ly) {
  const Palette& palette = signal_palette();
  cairo_text_extents_t ext;
  cairo_set_font_size(cr, 13);
  cairo_move_to(cr, kMargin / 2, ly + 14);
  // The title is drawn in whatever colour the context has, so callers must set black first;
  // open_canvas leaves the background colour as the source.
  cairo_show_text(
      cr, p.legend_title.empty() ? "Path loss in dB (low loss bright)" : p.legend_title.c_str());
  // Sixteen swatches share the width left by both margins and the no-signal key: a picture 720
  // wide gives (720 - 32 - 120) / 16 = 35.5 pixels each.
  const double swatch_w = (w - 2 * kMargin - kNoSignalKey) / 16;
  const double sw_y = ly + 22, sw_h = 22;
  if (p.scale == PictureScale::kCategories) {
    // One swatch per access point with its name.
    double x = kMargin;
    cairo_set_font_size(cr, 11);
    for (size_t k = 0; k < p.categories.size(); ++k) {
      cairo_text_extents(cr, p.categories[k].c_str(), &ext);
      // Stops at the first name that would run into the no-signal key. Later categories are left
      // out too, even shorter ones, so the swatches shown are always an unbroken run from index 0.
      if (x + 24 + ext.x_advance > w - kMargin - kNoSignalKey) break;
      set_colour(cr, category_colour(static_cast<int32_t>(k)));
      cairo_rectangle(cr, x, sw_y, 18, sw_h);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_set_line_width(cr, 1);
      cairo_rectangle(cr, x + 0.5, sw_y + 0.5, 17, sw_h - 1);
      cairo_stroke(cr);
      cairo_move_to(cr, x + 22, sw_y + 15);
      cairo_show_text(cr, p.categories[k].c_str());
      // The name starts 22 pixels after its swatch's left edge, so a step of 34 plus the name's
      // width leaves 12 pixels before the next swatch.
      x += 34 + ext.x_advance;
    }
  } else if (p.scale == PictureScale::kRising) {
    // Dark to bright from left to right, the levels under the swatches'
    // edges and the requirement levels marked above them.
    for (int k = 0; k < 16; ++k) {
      // The middle entry of each band of 16: entry 8 for the first swatch, 248 for the last.
      set_colour(cr, palette[16 * k + 8]);
      cairo_rectangle(cr, kMargin + k * swatch_w, sw_y, swatch_w, sw_h);
      cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, kMargin + 0.5, sw_y + 0.5, 16 * swatch_w - 1, sw_h - 1);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 11);
    for (int j = 0; j < 15; ++j) {
      // Rounded to one decimal first, so that %g prints a short label: -67.25 becomes -67.3, and
      // -70 stays without a decimal.
      const std::string label = number_text(std::round(p.range.level(j + 1) * 10) / 10);
      cairo_text_extents(cr, label.c_str(), &ext);
      // Taking off half the ink width and the bearing centres the visible glyphs, not their
      // advance box, under the edge between two swatches.
      cairo_move_to(cr, kMargin + (j + 1) * swatch_w - ext.width / 2 - ext.x_bearing,
                    sw_y + sw_h + 15);
      cairo_show_text(cr, label.c_str());
    }
    const double span = p.range.high - p.range.low;
    for (const LegendMark& m : p.marks) {
      // A mark outside the range has no place on the bar and is skipped; an empty range skips them
      // all, which also keeps the division below from dividing by zero.
      if (!(span > 0) || m.value < p.range.low || m.value > p.range.high) continue;
      // Linear along the bar, matching rising_entry: in a range from 0 to 40, a requirement of 10
      // lands a quarter of the way, at the right edge of the fourth swatch.
      const double x = kMargin + (m.value - p.range.low) / span * 16 * swatch_w;
      cairo_set_source_rgb(cr, 0.85, 0, 0);
      cairo_set_line_width(cr, 3);
      cairo_move_to(cr, x, sw_y - 3);
      cairo_line_to(cr, x, sw_y + sw_h + 3);
      cairo_stroke(cr);
      cairo_set_font_size(cr, 11);
      cairo_text_extents(cr, m.label.c_str(), &ext);
      // A label near the right end is pulled left so that it ends where the no-signal key's area
      // begins.
      cairo_move_to(cr, std::min(x + 4, w - kMargin - kNoSignalKey - ext.x_advance), sw_y - 5);
      cairo_show_text(cr, m.label.c_str());
    }
  } else {
    for (int k = 0; k < 16; ++k) {
      set_colour(cr, palette[240 - 16 * k]);
      cairo_rectangle(cr, kMargin + k * swatch_w, sw_y, swatch_w, sw_h);
      cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, kMargin + 0.5, sw_y + 0.5, 16 * swatch_w - 1, sw_h - 1);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 11);
    for (int j = 0; j < 15; ++j) {
      const std::string label = legend_label(p.range, j);
      cairo_text_extents(cr, label.c_str(), &ext);
      cairo_move_to(cr, kMargin + (j + 1) * swatch_w - ext.width / 2 - ext.x_bearing,
                    sw_y + sw_h + 15);
      cairo_show_text(cr, label.c_str());
    }
  }
  // Drawn for every scale, as each has points without signal. The text below uses font size 11,
  // which each branch above leaves set.
  const double key_x = w - kMargin - kNoSignalKey + 14;
  set_colour(cr, kNoSignalColour);
  cairo_rectangle(cr, key_x, sw_y, 26, sw_h);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, key_x + 0.5, sw_y + 0.5, 25, sw_h - 1);
  cairo_stroke(cr);
  cairo_move_to(cr, key_x + 32, sw_y + 15);
  cairo_show_text(cr, "no signal");
}

// The surface's RGB24 pixels as RGBA, bottom row first as the writer takes them.
void to_rgba(cairo_surface_t* surface, int w, int h, std::vector<unsigned char>* rgba) {
  // Cairo may hold drawing back, so it must be flushed before the pixels are read directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  rgba->assign(static_cast<size_t>(w) * h * 4, 0);
  for (int y = 0; y < h; ++y) {
    // Rows are stepped by the stride, since Cairo may pad them beyond w * 4 bytes. An RGB24 pixel
    // is one native-endian 32-bit word with red in bits 16 to 23; its top byte is undefined, which
    // is why alpha is written as 255 instead of copied.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    unsigned char* out = &(*rgba)[static_cast<size_t>(h - 1 - y) * w * 4];
    for (int x = 0; x < w; ++x) {
      out[4 * x] = static_cast<unsigned char>(row[x] >> 16);
      out[4 * x + 1] = static_cast<unsigned char>(row[x] >> 8);
      out[4 * x + 2] = static_cast<unsigned char>(row[x]);
      out[4 * x + 3] = 255;
    }
  }
}

}  // namespace

// Needs a non-null loss grid and an index inside it; neither is checked here. NaN is tested before
// the scale is looked at, so it never reaches a palette index or the cast to an integer category.
std::array<uint8_t, 3> coverage_point_colour(const CoveragePicture& p, size_t index) {
  const double v = (*p.loss)[index];
  std::array<uint8_t, 3> c = kNoSignalColour;
  const Palette& palette = signal_palette();
  if (std::isnan(v)) {
  } else if (p.scale == PictureScale::kLoss) {
    // Loss at or above kNoSignalDb, infinity included, keeps the no-signal colour.
    if (v < kNoSignalDb) c = palette[palette_entry(v, p.range)];
  } else if (p.scale == PictureScale::kRising) {
    c = palette[rising_entry(v, p.range)];
  } else {
    c = category_colour(static_cast<int32_t>(v));
  }
  // Flags are optional, and a point beyond the end of a short list counts as inside. Fading moves
  // each channel three fifths of the way to 255, no-signal points included: 168 becomes 168 + 87 *
  // 3 / 5 = 220.
  if (p.counted != nullptr && index < p.counted->size() && (*p.counted)[index] == 0) {
    // Outside the counted region: faded towards white.
    for (auto& k : c) k = static_cast<uint8_t>(k + (255 - k) * 3 / 5);
  }
  return c;
}

bool draw_choice_strip(const std::vector<std::string>& labels, size_t chosen,
                       std::vector<unsigned char>* rgba, int* out_width, int* out_height,
                       std::vector<std::array<int, 2>>* boxes, std::string* error) {
  constexpr double kPad = 10, kGap = 6, kHeight = 30;
  // The labels' widths first, on a scratch surface.
  std::vector<double> widths;
  {
    Canvas scratch;
    open_scratch(scratch, 13);
    for (const std::string& label : labels) {
      cairo_text_extents_t ext;
      cairo_text_extents(scratch.cr, label.c_str(), &ext);
      widths.push_back(std::ceil(ext.x_advance));
    }
  }
  double total = kGap;
  // A gap before the first box and one after each: a single label 40 wide gives 6 + 40 + 20 + 6 =
  // 72 pixels. Without labels a strip of one gap remains, with no boxes.
  for (double w : widths) total += w + 2 * kPad + kGap;
  const int w = std::max(1, static_cast<int>(total)), h = static_cast<int>(kHeight);
  Canvas canvas;
  if (!open_canvas(canvas, w, h, "map selector", {0.16, 0.17, 0.2}, CAIRO_FONT_WEIGHT_BOLD, error))
    return false;
  cairo_t* cr = canvas.cr;
  cairo_set_font_size(cr, 13);
  boxes->clear();
  double x = kGap;
  for (size_t k = 0; k < labels.size(); ++k) {
    const double bw = widths[k] + 2 * kPad;
    // The half-pixel offsets centre the one-pixel outline on whole pixels, so it stays sharp.
    cairo_rectangle(cr, x + 0.5, 4.5, bw - 1, kHeight - 9);
    // An index past the last label fills no box, which is how a caller can show no choice.
    if (k == chosen) {
      cairo_set_source_rgb(cr, 0.2, 0.55, 0.95);
      cairo_fill_preserve(cr);
    }
    cairo_set_source_rgb(cr, 0.55, 0.6, 0.7);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, x + kPad, kHeight / 2 + 5);
    cairo_show_text(cr, labels[k].c_str());
    // The edges cover the whole button but not the gap, so a position between two buttons belongs
    // to neither. With a first label 40 wide, its box is {6, 66}.
    boxes->push_back({static_cast<int>(x), static_cast<int>(x + bw)});
    x += bw + kGap;
  }
  to_rgba(canvas.surface, w, h, rgba);
  *out_width = w;
  *out_height = h;
  return true;
}

bool draw_table_panel(const TablePanel& table, std::vector<unsigned char>* rgba, int* out_width,
                      int* out_height, TableLayout* layout, std::string* error) {
  constexpr double kPad = 8, kRow = 22, kTitle = 26;
  // A row may have more cells than the header. The count is the longest of them all, because the
  // measuring and drawing below index widths and layout columns by cell.
  size_t columns = table.header.size();
  for (const auto& row : table.rows) columns = std::max(columns, row.size());
  // Column widths from the widest text, measured on a scratch surface.
  std::vector<double> widths(columns, 0);
  {
    Canvas scratch;
    open_scratch(scratch, 12);
    auto measure = [&](const std::vector<std::string>& row) {
      for (size_t c = 0; c < row.size(); ++c) {
        cairo_text_extents_t ext;
        cairo_text_extents(scratch.cr, row[c].c_str(), &ext);
        widths[c] = std::max(widths[c], std::ceil(ext.x_advance));
      }
    };
    measure(table.header);
    for (const auto& row : table.rows) measure(row);
  }
  double total = kPad;
  for (double w : widths) total += w + 2 * kPad;
  const int w = std::max(160, static_cast<int>(total));
  // Title, header row, table rows and a bottom pad: three rows give 26 + 22 * 4 + 8 = 122 pixels.
  const int h = static_cast<int>(kTitle + kRow * static_cast<double>(table.rows.size() + 1) + kPad);
  Canvas canvas;
  if (!open_canvas(canvas, w, h, "table", {0.16, 0.17, 0.2}, CAIRO_FONT_WEIGHT_BOLD, error))
    return false;
  cairo_t* cr = canvas.cr;
  cairo_set_font_size(cr, 13);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, kPad, 18);
  cairo_show_text(cr, table.title.c_str());
  // The columns must be in the layout before any row is drawn, since draw_row takes each cell's
  // left edge from there.
  layout->columns.clear();
  layout->rows.clear();
  double x = kPad;
  for (double cw : widths) {
    layout->columns.push_back({static_cast<int>(x), static_cast<int>(x + cw + 2 * kPad)});
    x += cw + 2 * kPad;
  }
  cairo_set_font_size(cr, 12);
  auto draw_row = [&](const std::vector<std::string>& row, double top, bool header, size_t r) {
    for (size_t c = 0; c < row.size(); ++c) {
      CellLook look = CellLook::kPlain;
      // The looks may be shorter than the table in either direction, so both indices are checked.
      // Header cells never take a look, as their row number 0 would otherwise pick up the first
      // data row's.
      if (!header && r < table.looks.size() && c < table.looks[r].size()) look = table.looks[r][c];
      switch (look) {
        case CellLook::kGood:
          cairo_set_source_rgb(cr, 0.45, 0.9, 0.45);
          break;
        case CellLook::kFailing:
          cairo_set_source_rgb(cr, 1.0, 0.42, 0.38);
          break;
        case CellLook::kOff:
          cairo_set_source_rgb(cr, 0.5, 0.52, 0.56);
          break;
        default:
          if (header) {
            cairo_set_source_rgb(cr, 0.7, 0.75, 0.85);
          } else {
            cairo_set_source_rgb(cr, 1, 1, 1);
          }
      }
      cairo_move_to(cr, layout->columns[c][0] + kPad, top + 15);
      cairo_show_text(cr, row[c].c_str());
    }
  };
  draw_row(table.header, kTitle, true, 0);
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const double top = kTitle + kRow * static_cast<double>(r + 1);
    // Painted before the row's text so that the text stays on top; the default -1 matches no row.
    if (static_cast<int>(r) == table.selected) {
      cairo_set_source_rgb(cr, 0.2, 0.4, 0.7);
      cairo_rectangle(cr, 2, top, w - 4, kRow);
      cairo_fill(cr);
    }
    draw_row(table.rows[r], top, false, r);
    // The header is not recorded, so entry r of the layout is row r of the table; the first spans
    // pixels 48 to 70.
    layout->rows.push_back({static_cast<int>(top), static_cast<int>(top + kRow)});
  }
  to_rgba(canvas.surface, w, h, rgba);
  *out_width = w;
  *out_height = h;
  return true;
}

bool draw_coverage_legend(const CoveragePicture& p, int width, std::vector<unsigned char>* rgba,
                          int* out_width, int* out_height, std::string* error) {
  // The strip can come out wider than asked, so callers must use the returned width.
  const int w = std::max(width, 480);
  const int h = static_cast<int>(kLegendHeight) - 8;
  Canvas canvas;
  if (!open_canvas(canvas, w, h, "coverage legend", {1, 1, 1}, CAIRO_FONT_WEIGHT_NORMAL, error))
    return false;
  cairo_set_source_rgb(canvas.cr, 0, 0, 0);
  draw_legend(canvas.cr, p, w, 2);
  to_rgba(canvas.surface, w, h, rgba);
  *out_width = w;
  *out_height = h;
  return true;
}

UnderlayLoad load_floorplan_underlay(const std::string& path, const Scene& scene,
                                     Underlay* underlay) {
  if (scene.floorplan == nullptr) return UnderlayLoad::kNoFloorplan;
  return load_floorplan_underlay(path, *scene.floorplan, underlay);
}

FloorplanPictures floorplan_pictures(const std::string& folder, const Project& project) {
  FloorplanPictures pictures;
  // Folder and file name are joined as they are, with no separator put between them.
  for (int32_t floor = 0; floor < 4; ++floor)
    pictures[static_cast<size_t>(floor)] = folder + project.floorplan_file(floor);
  return pictures;
}

UnderlayLoad load_floor_underlay(const FloorplanPictures& pictures, const Scene& scene,
                                 int32_t floor, Underlay* underlay, std::string* tried) {
  // The plan shown may belong to another floor than the one asked for, so the picture file is
  // chosen by the plan's own floor tag. That tag is checked against 0 to 3 before it indexes the
  // four paths, and the kind is checked before the downcast.
  const uint32_t i = scene.floorplan_shown_on(floor);
  const Box* shown = i != kNoIndex ? scene.object_at(i) : nullptr;
  if (shown == nullptr || shown->kind != ObjectKind::kFloorplan || shown->floor < 0 ||
      shown->floor > 3)
    return UnderlayLoad::kNoFloorplan;
  const std::string& path = pictures[static_cast<size_t>(shown->floor)];
  // Set before reading, so a caller can name the file even when loading fails; it stays unchanged
  // when no floor plan is found.
  if (tried != nullptr) *tried = path;
  return load_floorplan_underlay(path, static_cast<const Floorplan&>(*shown), underlay);
}

UnderlayLoad load_floorplan_underlay(const std::string& path, const Floorplan& plan,
                                     Underlay* underlay) {
  int w = 0, h = 0;
  GLenum internal_format = 0, pixel_format = 0;
  unsigned char* pixels = nullptr;
  if (!read_png(path, w, h, internal_format, pixel_format, pixels)) return UnderlayLoad::kNoPicture;
  // The pixels are copied at four bytes each and the reader's buffer is then released with free.
  // The underlay is left as it was when the picture cannot be read.
  underlay->rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  std::free(pixels);
  underlay->width = w;
  underlay->height = h;
  const Vector3d& d = plan.dimension;
  // Three corners in world coordinates carry the plan's position, rotation and size, so the
  // drawing needs no access to the scene.
  underlay->origin = plan.transform.transform_point({0, 0, 0});
  underlay->right = plan.transform.transform_point({d.x, 0, 0});
  underlay->up = plan.transform.transform_point({0, 0, d.z});
  return UnderlayLoad::kLoaded;
}

// Each triangle is cut by itself: the signed heights of its corners above the plane are compared
// edge by edge, and two distinct crossing points make a segment. Triangles flagged as floor are
// passed over. Segments come in triangle order and are not joined.
std::vector<CutSegment> floor_cut(const Scene& scene, double z) {
  const MwmTriangles t = mwm_triangles_from_scene(scene);
  std::vector<CutSegment> out;
  for (size_t k = 0; k < t.triangle_count(); ++k) {
    if (t.floor_flags[k] != 0) continue;
    const float* v = &t.vertices[9 * k];
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = v[3 * i + 2] - z;
    // The points where the edges cross the plane (a vertex on it counts once).
    double px[2], py[2];
    int n = 0;
    for (int i = 0; i < 3 && n < 2; ++i) {
      const int j = (i + 1) % 3;
      const double a = d[i], b = d[j];
      // The ends lie strictly on opposite sides. The crossing is found by linear interpolation:
      // heights -1 and 3 give s = -1 / -4 = 0.25, a quarter of the way from the first end.
      if ((a < 0 && b > 0) || (a > 0 && b < 0)) {
        const double s = a / (a - b);
        px[n] = v[3 * i] + s * (v[3 * j] - v[3 * i]);
        py[n] = v[3 * i + 1] + s * (v[3 * j + 1] - v[3 * i + 1]);
        ++n;
      } else if (a == 0 && b != 0) {
        const int other = (i + 2) % 3;  // the vertex counts when the triangle spans the plane
        // A corner on the plane counts only when the other two lie on opposite sides; the edge
        // between those supplies the second point. A triangle that just touches the plane, or has
        // a whole edge in it, yields nothing, so a wall whose base is exactly at z leaves no
        // outline.
        if ((d[other] < 0) != (b < 0) && d[other] != 0) {
          px[n] = v[3 * i];
          py[n] = v[3 * i + 1];
          ++n;
        }
      }
    }
    // Equal points would make a segment of no length, which the round line caps would still draw
    // as a dot.
    if (n == 2 && (px[0] != px[1] || py[0] != py[1])) {
      out.push_back({px[0], py[0], px[1], py[1], material_is_transparent(t.materials[k])});
    }
  }
  return out;
}

std::array<uint8_t, 3> category_colour(int32_t index) {
  static constexpr std::array<uint8_t, 3> kColours[12] = {
      {230, 25, 75},   {60, 180, 75},  {0, 130, 200},  {245, 130, 48},
      {145, 30, 180},  {70, 200, 200}, {240, 50, 230}, {210, 245, 60},
      {250, 190, 212}, {0, 128, 128},  {170, 110, 40}, {255, 225, 25},
  };
  // Negative indices are raised to 0 before the cast, which would otherwise turn them into huge
  // numbers. Index 14 wraps to entry 2.
  return kColours[static_cast<size_t>(std::max(index, 0)) % 12];
}

int coverage_cell_size(int32_t numx, int32_t numy) {
  // Integer division keeps cells a whole number of pixels: 200 x 150 points give 960 / 200 = 4,
  // while beyond 960 points a side the quotient is 0 and is raised to 1. The inner max avoids
  // dividing by zero for an empty grid.
  return std::max(1, 960 / std::max<int32_t>(1, std::max(numx, numy)));
}

double scale_bar_length(double at_most) {
  // The largest power of ten not above the limit: for 37.5 it is 10, then 50 is too long and 20 is
  // returned.
  double power = std::pow(10.0, std::floor(std::log10(at_most)));
  for (double m : {5.0, 2.0, 1.0}) {
    // The small tolerance lets a limit such as 5 keep its full length when rounding puts it a hair
    // below.
    if (m * power <= at_most * (1 + 1e-9)) return m * power;
  }
  // Reached only if rounding in the logarithm gave a power just above the limit; half of it is 5
  // times the next lower power.
  return power / 2;
}

// Callers can use this to map picture pixels back to the grid without drawing. For 200 x 150
// points and two caption lines, the map is 800 x 600 at left 16 and top 16 + 38 + 6 = 60, in a
// picture of 832 x 776.
CoverageLayout coverage_layout(const CoveragePicture& p) {
  const int cell = coverage_cell_size(p.numx, p.numy);
  CoverageLayout l;
  l.map_width = static_cast<double>(p.numx) * cell;
  l.map_height = static_cast<double>(p.numy) * cell;
  l.width = static_cast<int>(std::max(l.map_width + 2 * kMargin, 720.0));
  l.top =
      kMargin + kCaptionLine * static_cast<double>(p.caption.size()) + (p.caption.empty() ? 0 : 6);
  l.height = static_cast<int>(l.top + l.map_height + kScaleRow + kLegendHeight + kMargin / 2);
  // Rounded down so that cells start on whole pixels.
  l.left = std::floor((l.width - l.map_width) / 2);
  return l;
}

bool draw_coverage_picture(const CoveragePicture& p, std::vector<unsigned char>* rgba, int* width,
                           int* height, std::string* error) {
  // The null test must come before the size test. The areas are tested as negations so that NaN is
  // refused too, since to_px divides by them.
  if (p.loss == nullptr || p.numx <= 0 || p.numy <= 0 ||
      p.loss->size() != static_cast<size_t>(p.numx) * static_cast<size_t>(p.numy) ||
      !(p.area_width > 0) || !(p.area_height > 0)) {
    *error = "the map has no grid to draw\n";
    return false;
  }
  const int cell = coverage_cell_size(p.numx, p.numy);
  const CoverageLayout layout = coverage_layout(p);
  const double map_w = layout.map_width, map_h = layout.map_height;
  const int w = layout.width, h = layout.height;
  const double top = layout.top, left = layout.left;

  Canvas canvas;
  if (!open_canvas(canvas, w, h, "coverage picture", {1, 1, 1}, CAIRO_FONT_WEIGHT_NORMAL, error))
    return false;
  cairo_t* cr = canvas.cr;

  // World x, y to picture pixels: north up, x to the right.
  auto to_px = [&](double x, double y) {
    // World y grows upwards and picture y downwards, hence the 1 minus: the area's lowest y lands
    // on the map's bottom edge, its highest on the top.
    return std::array<double, 2>{left + (x - p.area_x) / p.area_width * map_w,
                                 top + (1 - (y - p.area_y) / p.area_height) * map_h};
  };

  // Caption.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_font_size(cr, 13);
  for (size_t i = 0; i < p.caption.size(); ++i) {
    cairo_move_to(cr, kMargin, kMargin + kCaptionLine * static_cast<double>(i) + 11);
    cairo_show_text(cr, p.caption[i].c_str());
  }

  // The floor plan under the map, clipped to it.
  const bool underlay =
      p.underlay != nullptr && p.underlay->width > 0 && p.underlay->height > 0 &&
      p.underlay->rgba.size() >= static_cast<size_t>(p.underlay->width) * p.underlay->height * 4;
  if (underlay) {
    const Underlay& u = *p.underlay;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, u.width, u.height);
    // If this surface cannot be made, only the floor plan is left out and the rest of the picture
    // is still drawn.
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
      unsigned char* data = cairo_image_surface_get_data(image);
      const int stride = cairo_image_surface_get_stride(image);
      for (int y = 0; y < u.height; ++y) {
        // The underlay has its bottom row first and Cairo its top row first, so the rows are read
        // in reverse.
        const unsigned char* in = &u.rgba[static_cast<size_t>(u.height - 1 - y) * u.width * 4];
        auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < u.width; ++x) {
          const uint32_t a = in[4 * x + 3];
          // ARGB32 expects colours already multiplied by alpha. Adding 127 rounds to the nearest
          // value: 200 at alpha 128 becomes 100.
          auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
          out[x] = a << 24 | pre(in[4 * x]) << 16 | pre(in[4 * x + 1]) << 8 | pre(in[4 * x + 2]);
        }
      }
      // Tells Cairo that the pixels were changed behind its back, so that it does not use stale
      // contents.
      cairo_surface_mark_dirty(image);
      const auto o = to_px(u.origin.x, u.origin.y), r = to_px(u.right.x, u.right.y),
                 t = to_px(u.up.x, u.up.y);
      cairo_save(cr);
      cairo_rectangle(cr, left, top, map_w, map_h);
      cairo_clip(cr);
      cairo_matrix_t m;
      // Maps image pixels to the picture: (0, 0) goes to the top-left corner t, a full width adds
      // r - o, and a full height adds o - t, ending at o. Rotated plans need no special case.
      cairo_matrix_init(&m, (r[0] - o[0]) / u.width, (r[1] - o[1]) / u.width,
                        (o[0] - t[0]) / u.height, (o[1] - t[1]) / u.height, t[0], t[1]);
      cairo_transform(cr, &m);
      cairo_set_source_surface(cr, image, 0, 0);
      // Edge pixels reach the picture's border instead of fading out.
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      cairo_rectangle(cr, 0, 0, u.width, u.height);
      cairo_fill(cr);
      cairo_restore(cr);
    }
    cairo_surface_destroy(image);
  }

  // The map: north up, a point without signal in its own colour; over a
  // floor plan the map lets it show through.
  const double alpha = underlay ? 0.6 : 1.0;
  // Without antialiasing each pixel belongs to one cell, so translucent neighbours neither overlap
  // nor leave seams.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (int32_t i = 0; i < p.numy; ++i) {
    for (int32_t j = 0; j < p.numx; ++j) {
      const size_t index = static_cast<size_t>(i) * p.numx + j;
      const std::array<uint8_t, 3> c = coverage_point_colour(p, index);
      cairo_set_source_rgba(cr, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, alpha);
      // Grid row 0 has the lowest y, so it is drawn at the bottom: with 150 rows of 4-pixel cells
      // it starts 596 pixels below the map's top.
      cairo_rectangle(cr, left + j * cell, top + (p.numy - 1 - i) * cell, cell, cell);
      cairo_fill(cr);
    }
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);

  // The walls of the cut floor: a dark outline, glass in blue.
  cairo_save(cr);
  cairo_rectangle(cr, left, top, map_w, map_h);
  cairo_clip(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, std::clamp(cell / 4.0, 1.5, 3.0));
  // Two passes, opaque walls first, so glass stays visible where both meet. Each pass collects its
  // segments into one path and strokes it once in one colour.
  for (const bool glass : {false, true}) {
    for (const CutSegment& s : p.walls) {
      if (s.glass != glass) continue;
      const auto a = to_px(s.x0, s.y0), b = to_px(s.x1, s.y1);
      cairo_move_to(cr, a[0], a[1]);
      cairo_line_to(cr, b[0], b[1]);
    }
    if (glass) {
      cairo_set_source_rgb(cr, 0.1, 0.45, 0.95);
    } else {
      cairo_set_source_rgb(cr, 0.08, 0.08, 0.1);
    }
    cairo_stroke(cr);
  }

  // An antenna's mark: a disc in its colour (white without one) with a dark ring and centre, its
  // name beside it, outlined in white so it reads over any map colour.
  const auto mark = [&](double x, double y, int32_t category, const std::string& label) {
    const auto t = to_px(x, y);
    cairo_arc(cr, t[0], t[1], 7, 0, 2 * M_PI);
    if (category >= 0) {
      set_colour(cr, category_colour(category));
    } else {
      cairo_set_source_rgb(cr, 1, 1, 1);
    }
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    cairo_arc(cr, t[0], t[1], 2.5, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_font_size(cr, 13);
    cairo_move_to(cr, t[0] + 10, t[1] - 8);
    cairo_text_path(cr, label.c_str());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 3);
    // The path is kept so that the black fill lands inside the white outline just drawn; filling
    // first would let the outline eat into the letters.
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
  };
  // The access points in their colours; a lone transmitter as "Tx" in white.
  for (const MapSite& site : p.sites)
    mark(site.position.x, site.position.y, site.category, site.label);
  if (p.has_transmitter && p.sites.empty()) mark(p.transmitter.x, p.transmitter.y, -1, "Tx");
  cairo_restore(cr);

  // Frame of the map.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  // Half a pixel outside the map, so the line covers none of its cells. It must come after the
  // restore, or the clip would cut it away.
  cairo_rectangle(cr, left - 0.5, top - 0.5, map_w + 1, map_h + 1);
  cairo_stroke(cr);

  cairo_text_extents_t ext;
  // Scale bar below the map's left corner, in metres or feet.
  const double unit = p.use_inches ? kMetresPerFoot : 1.0;
  const double px_per_unit = map_w / (p.area_width / unit);
  // The bar takes at most a quarter of the map's width: 30 m gives a limit of 7.5 and so a 5 m
  // bar, which on an 800-pixel map is 133 pixels long. The lower bound keeps the limit above zero
  // for tiny areas.
  const double bar_units = scale_bar_length(std::max(p.area_width / unit / 4, 1e-6));
  const double bar = bar_units * px_per_unit;
  const double sy = top + map_h + 14;
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, left, sy - 5);
  cairo_line_to(cr, left, sy);
  cairo_line_to(cr, left + bar, sy);
  cairo_line_to(cr, left + bar, sy - 5);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 12);
  const std::string scale_text = number_text(bar_units) + (p.use_inches ? " ft" : " m");
  cairo_move_to(cr, left + bar + 8, sy + 4);
  cairo_show_text(cr, scale_text.c_str());
  const std::string north = "north up, x to the right";
  cairo_text_extents(cr, north.c_str(), &ext);
  cairo_move_to(cr, left + map_w - ext.x_advance, sy + 4);
  cairo_show_text(cr, north.c_str());

  draw_legend(cr, p, w, top + map_h + kScaleRow);
  cairo_surface_flush(canvas.surface);

  to_rgba(canvas.surface, w, h, rgba);
  *width = w;
  *height = h;
  return true;
}

bool write_coverage_picture(const std::string& path, const CoveragePicture& picture,
                            std::string* error) {
  std::vector<unsigned char> rgba;
  int w = 0, h = 0;
  // Nothing is written if drawing fails, and the drawing's own message is passed on.
  if (!draw_coverage_picture(picture, &rgba, &w, &h, error)) return false;
  // A picture the user asked for: a new file gets the user's umask.
  if (!write_png(path, w, h, rgba.data(), NewFileMode::kUserUmask)) {
    *error = "cannot write picture (" + path + ")\n";
    return false;
  }
  return true;
}

}  // namespace korvane::render
