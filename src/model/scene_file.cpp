/*
 * Turns a scene XML document into walls, openings and floor plans appended to a Scene, and writes
 * a Scene back by asking each object for its XML. Both read functions feed parser events to a
 * SceneReader, whose stack of contexts decides which element may come next. A value element only
 * notes its field; its text is converted at the end tag and stored in the wall, hole or plan open
 * at that moment. A handler that returns false refuses the document. finish() has to follow the
 * parse, because it either completes walls without surfaces or takes back what the read appended.
 */
#include "model/scene_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "model/floorplan.h"
#include "model/scene.h"
#include "model/wall.h"
#include "platform/atomic_file.h"
#include "platform/xml_reader.h"

namespace korvane {

// Indent 2 gives two tabs and the terminator at out[2]. Outside 0 to 10 it returns false before
// touching `out`, which then must not be used as a string.
bool make_indent(int indent, char out[16]) {
  if (indent < 0 || indent > 10) return false;
  for (int i = 0; i < indent; ++i) out[i] = '\t';
  out[indent] = '\0';
  return true;
}

namespace {

// Longest value text; a value with more is refused.
constexpr size_t kTextLimit = 511;

// The element the reader is inside. One entry is pushed per accepted start tag and popped at its
// end tag, so the stack mirrors the nesting and kDocument stays at the bottom.
enum class Ctx {
  kDocument,
  kArchitecture,
  kScene,
  kWall,
  kHole,
  kSurfaces,
  kSurface,
  kEdges,
  kEdge,
  kFloorplan,
  kValue,
};

// Which value a value element carries.
enum class Field {
  kWallMaterial,
  kWallTexture,
  kWallTexHeight,
  kWallColor,
  kWallDimension,
  kWallRotation,
  kWallTranslation,
  kWallSeparatingFloors,
  kWallFloor,
  kHoleMaterial,
  kHoleDimension,
  kHoleRotation,
  kHoleTranslation,
  kSurfacePoint,
  kEdgeValue,
  kPlanVisible,
  kPlanDimension,
  kPlanRotation,
  kPlanTranslation,
  kPlanFloor,
};

struct Named {
  const char* name;
  Field field;
};

// Looked up by name, so these elements may stand in any order inside a wall; where the value is
// stored, a repeated element replaces the earlier one.
const Named kWallFields[] = {
    {"material", Field::kWallMaterial},
    {"texture", Field::kWallTexture},
    {"tex_height", Field::kWallTexHeight},
    {"color", Field::kWallColor},
    {"dimension", Field::kWallDimension},
    {"rotation", Field::kWallRotation},
    {"translation", Field::kWallTranslation},
    {"separating_floors", Field::kWallSeparatingFloors},
    {"floor", Field::kWallFloor},
};
const Named kHoleFields[] = {
    {"material", Field::kHoleMaterial},
    {"dimension", Field::kHoleDimension},
    {"rotation", Field::kHoleRotation},
    {"translation", Field::kHoleTranslation},
};
const Named kPlanFields[] = {
    {"visible", Field::kPlanVisible},   {"dimension", Field::kPlanDimension},
    {"rotation", Field::kPlanRotation}, {"translation", Field::kPlanTranslation},
    {"floor", Field::kPlanFloor},
};

// Linear search for the exact name. `*out` is written only on a match, so the result must be
// tested before the field is used.
template <size_t N>
bool find_field(const Named (&table)[N], std::string_view name, Field* out) {
  for (const Named& n : table) {
    if (name == n.name) {
      *out = n.field;
      return true;
    }
  }
  return false;
}

class SceneReader final : public XmlElementHandler {
 public:
  // Notes the object count and the floor plan pointer before anything is appended: this is the
  // state finish() goes back to when the read fails.
  SceneReader(Scene& scene, size_t max_parts)
      : scene_(scene), first_new_(scene.objects.size()), max_parts_(max_parts) {
    floorplan_before_ = scene.floorplan;
    stack_.assign(1, Ctx::kDocument);
  }
  SceneReader(const SceneReader&) = delete;
  SceneReader& operator=(const SceneReader&) = delete;

  // The result of the parse: on a failure every object this read appended is
  // removed again and the message names expat's error and its line.
  SceneReadResult finish(const XmlParseResult& parsed) {
    SceneReadResult result;
    if (parsed.ok) {
      // A wall written without its surfaces would be free space to every engine and invisible
      // in the window: its outline and openings give them.
      for (size_t i = first_new_; i < scene_.objects.size(); ++i) {
        Box& object = *scene_.objects[i];
        if (object.kind != ObjectKind::kWall) continue;
        auto& wall = static_cast<Wall&>(object);
        const Vector3d& size = wall.dimension;
        // Walls that brought surfaces keep them, and an outline without a positive size in all
        // three directions is skipped. The negated comparison would skip a NaN size too.
        if (wall.surface_count() != 0 || !(size.x > 0 && size.y > 0 && size.z > 0)) continue;
        wall.tessellate();
        wall.update_bounds();
        ++result.tessellated;
      }
      if (result.tessellated > 0) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "Architecture: %d wall%s without surfaces, tessellated from %s\n",
                      result.tessellated, result.tessellated == 1 ? "" : "s",
                      result.tessellated == 1 ? "its outline" : "their outlines");
        // The status stays kOk here although the message is not empty, so success has to be judged
        // by the status.
        result.message = buf;
      }
      return result;
    }
    char buf[256];
    // Hitting the part limit also reaches the parser as a plain refusal; over_ is what tells it
    // apart from a document that is wrong in itself.
    std::snprintf(buf, sizeof buf, "Architecture %s at line %lu\n",
                  over_ ? "too many objects" : parsed.error_text.c_str(), parsed.line);
    result.status = SceneReadResult::kMalformed;
    result.message = buf;
    // Shrinking the list destroys the objects of this read, as the list owns them. Those at
    // indices below first_new_ keep their places.
    if (scene_.objects.size() > first_new_) scene_.objects.resize(first_new_);
    // The pointer may refer to a plan destroyed just above, so it has to be put back together with
    // the list.
    scene_.floorplan = floorplan_before_;
    return result;
  }

 private:
  // One field_ is enough for the whole reader, because a value element accepts no children and so
  // no second value can open before this one closes.
  bool push_value(Field f) {
    field_ = f;
    stack_.push_back(Ctx::kValue);
    return true;
  }
  bool push(Ctx c) {
    stack_.push_back(c);
    return true;
  }

  // A value's text over the limit ends the read at once; text between
  // elements is not looked at.
  bool text_over_limit() override { return stack_.back() != Ctx::kValue; }

  bool start_element(std::string_view name, const char** atts) override {
    Field f;
    // Each child of the scene element is one part and each hole another, so a wall with two holes
    // uses up three. The check stands before the switch so that nothing is created once the limit
    // is reached.
    if ((stack_.back() == Ctx::kScene || name == "hole") && !count_part()) return false;
    switch (stack_.back()) {
      case Ctx::kDocument:
        return name == "architecture" && push(Ctx::kArchitecture);
      case Ctx::kArchitecture:
        return name == "scene" && push(Ctx::kScene);
      case Ctx::kScene: {
        int32_t subtype;
        if (name == "wall") {
          // Windows and doors are Wall objects too and differ only in subtype, so all three share
          // the kWall context with its fields, holes and surfaces.
          subtype = kSubtypeWall;
        } else if (name == "window") {
          subtype = kSubtypeWindow;
        } else if (name == "door") {
          subtype = kSubtypeDoor;
        } else if (name == "floorplan") {
          auto plan = std::make_unique<Floorplan>(&scene_);
          // Taken before the move. Ownership passes to the scene but the object stays where it is,
          // so the plain pointer remains good for the values that follow.
          plan_ = plan.get();
          scene_.append(std::move(plan));
          return push(Ctx::kFloorplan);
        } else {
          return false;
        }
        auto wall = std::make_unique<Wall>(&scene_);
        wall->subtype = subtype;
        wall_ = wall.get();
        scene_.append(std::move(wall));
        return push(Ctx::kWall);
      }
      case Ctx::kWall:
        if (find_field(kWallFields, name, &f)) return push_value(f);
        if (name == "hole") {
          // One hole above kMaxHoles refuses the whole document instead of dropping the extra
          // opening.
          if (wall_->holes.size() >= kMaxHoles) return false;
          wall_->holes.push_back(std::make_unique<Hole>(wall_));
          // Points at the heap object and not into the vector, so the vector may grow without
          // invalidating it.
          hole_ = wall_->holes.back().get();
          return push(Ctx::kHole);
        }
        if (name == "surfaces") return push(Ctx::kSurfaces);
        if (name == "edges") return push(Ctx::kEdges);
        return false;
      case Ctx::kHole:
        return find_field(kHoleFields, name, &f) && push_value(f);
      case Ctx::kSurfaces:
        return name == "surface" && push(Ctx::kSurface);
      case Ctx::kSurface:
        if (name != "point") return false;
        // Attributes come as name and value pairs ending in null. The flag `e` must be the first
        // one; a point without it is refused.
        if (atts == nullptr || atts[0] == nullptr || std::strcmp(atts[0], "e") != 0) return false;
        // The flag waits in point_flag_ until the end tag, when the coordinates are known and both
        // are stored together.
        if (std::sscanf(atts[1], "%i", &point_flag_) != 1) return false;
        return push_value(Field::kSurfacePoint);
      case Ctx::kEdges:
        if (name != "edge") return false;
        edge_parts_ = 0;
        return push(Ctx::kEdge);
      case Ctx::kEdge: {
        // An edge is two `point` elements followed by two `side` elements, in this order. With
        // edge_parts_ at 1 a point is still expected, at 2 a side, and at 4 anything more is
        // refused.
        const char* expected = edge_parts_ < 2 ? "point" : "side";
        if (edge_parts_ >= 4 || name != expected) return false;
        ++edge_parts_;
        return push_value(Field::kEdgeValue);
      }
      case Ctx::kFloorplan:
        return find_field(kPlanFields, name, &f) && push_value(f);
      case Ctx::kValue:
        // Elements that carry values hold no child elements.
        return false;
    }
    return false;
  }

  // Converts the text of the closing value element into the object still open. Too few numbers
  // fail, while text after the last one is ignored. "%i" also takes octal and hexadecimal, so
  // "010" reads as 8.
  bool read_value(const char* t) {
    double a, b, c;
    int i, j, k;
    switch (field_) {
      case Field::kWallMaterial:
        if (std::sscanf(t, "%i %i", &i, &j) != 2) return false;
        // Two numbers are packed into one material: "3 7" becomes 3 * 100 + 7 = 307. The product
        // is formed in 64 bits because a large first number would overflow an int.
        wall_->set_material(static_cast<int32_t>(static_cast<int64_t>(i) * 100 + j));
        return true;
      case Field::kWallTexture:
        if (std::sscanf(t, "%i", &i) != 1) return false;
        wall_->texture = i;
        return true;
      case Field::kWallTexHeight:
        if (std::sscanf(t, "%lf", &a) != 1) return false;
        wall_->tex_height = a;
        return true;
      case Field::kWallColor:
        // The three numbers must be there for the document to be accepted, but they are not
        // stored.
        return std::sscanf(t, "%i %i %i", &i, &j, &k) == 3;
      case Field::kWallDimension:
      case Field::kWallRotation:
      case Field::kWallTranslation:
      case Field::kPlanDimension:
      case Field::kPlanRotation:
      case Field::kPlanTranslation: {
        if (std::sscanf(t, "%lf %lf %lf", &a, &b, &c) != 3) return false;
        // The field tells which pointer is live: plan_ is null while a wall is open, and wall_ is
        // null while a floor plan is.
        Box* box = (field_ == Field::kWallDimension || field_ == Field::kWallRotation ||
                    field_ == Field::kWallTranslation)
                       ? static_cast<Box*>(wall_)
                       : static_cast<Box*>(plan_);
        const Vector3d v{a, b, c};
        // Sizes and positions beyond the model's extent (or infinite) are
        // refused like a value that does not convert; angles must be finite.
        const bool angles = field_ == Field::kWallRotation || field_ == Field::kPlanRotation;
        if (angles ? !(std::isfinite(a) && std::isfinite(b) && std::isfinite(c))
                   : !within_extent(v)) {
          return false;
        }
        if (field_ == Field::kWallDimension || field_ == Field::kPlanDimension) {
          box->dimension = v;
        } else if (field_ == Field::kWallRotation || field_ == Field::kPlanRotation) {
          box->rotation = v;
        } else {
          box->translation = v;
        }
        return true;
      }
      case Field::kWallSeparatingFloors:
        if (std::sscanf(t, "%i", &i) != 1) return false;
        wall_->separating_floors = i;
        return true;
      case Field::kWallFloor:
        if (std::sscanf(t, "%i", &i) != 1) return false;
        wall_->floor = i;
        return true;
      case Field::kHoleMaterial:
        // Checked for two numbers only; the hole does not receive them.
        return std::sscanf(t, "%i %i", &i, &j) == 2;
      case Field::kHoleDimension:
        // The zero fills the third coordinate, so the three-dimensional limit check serves for a
        // pair as well.
        if (std::sscanf(t, "%lf %lf", &a, &b) != 2 || !within_extent({a, b, 0})) return false;
        hole_->dimension[0] = a;
        hole_->dimension[1] = b;
        return true;
      case Field::kHoleRotation:
        if (std::sscanf(t, "%lf", &a) != 1 || !std::isfinite(a)) return false;
        hole_->rotation = a;
        return true;
      case Field::kHoleTranslation:
        if (std::sscanf(t, "%lf %lf", &a, &b) != 2 || !within_extent({a, b, 0})) return false;
        hole_->translation[0] = a;
        hole_->translation[1] = b;
        return true;
      case Field::kSurfacePoint:
        if (std::sscanf(t, "%lf %lf %lf", &a, &b, &c) != 3 || !within_extent({a, b, c})) {
          return false;
        }
        // points and edge_flags grow together, one flag per point. Adding to one alone would shift
        // the flags of all later points.
        wall_->points.push_back({a, b, c});
        wall_->edge_flags.push_back(point_flag_);
        return true;
      case Field::kEdgeValue:
        return true;  // edges are derived data and not restored
      case Field::kPlanVisible:
        if (std::sscanf(t, "%i", &i) != 1) return false;
        plan_->visible = i != 0;
        return true;
      case Field::kPlanFloor:
        // The floor whose picture it is (1 to 4 shown): a number outside them is no floor.
        if (std::sscanf(t, "%i", &i) != 1 || i < 0 || i > 3) return false;
        plan_->floor = i;
        return true;
    }
    return false;
  }

  // The parser matches start and end tags, so the context on top belongs to the element now
  // closing. Work that needs the complete element is done here, before the context is popped.
  bool end_element(std::string_view, const std::string& text) override {
    const Ctx ctx = stack_.back();
    switch (ctx) {
      case Ctx::kValue:
        if (!read_value(text.c_str())) return false;
        break;
      case Ctx::kWall:
        // The wall's values can arrive in any order, so its transform is computed only now that
        // all have been read; the bounds follow it.
        wall_->update_transform();
        wall_->update_bounds();
        wall_ = nullptr;
        break;
      case Ctx::kFloorplan:
        plan_->update_transform();
        plan_->update_bounds();
        // Another floor's picture is not the scene's own floor plan.
        if (plan_->floor != 0 && scene_.floorplan == plan_) scene_.floorplan = nullptr;
        plan_ = nullptr;
        break;
      case Ctx::kHole:
        hole_->update_transform();
        hole_->update_bounds2();
        hole_ = nullptr;
        break;
      case Ctx::kSurface: {
        // A surface is the half-open range of points added since the previous one. A first surface
        // of 4 points gives 0 to 4, a second of 3 points gives 4 to 7, and one without points
        // gives an empty range.
        const int32_t first = wall_->surface_end.empty() ? 0 : wall_->surface_end.back();
        wall_->surface_first.push_back(first);
        wall_->surface_end.push_back(static_cast<int32_t>(wall_->points.size()));
        break;
      }
      case Ctx::kEdge:
        // The start tags only stop a fifth part, so an edge that closes with fewer than four is
        // caught here.
        if (edge_parts_ != 4) return false;
        break;
      default:
        break;
    }
    stack_.pop_back();
    return true;
  }

  Scene& scene_;
  // Objects and openings read so far against the caller's limit (0: none), counted before
  // each is built.
  bool count_part() {
    // With a limit of 2, parts_ is 0 and 1 for the first two parts, which pass; the third finds it
    // at 2, sets over_ and ends the read.
    if (max_parts_ == 0 || parts_ < max_parts_) {
      ++parts_;
      return true;
    }
    over_ = true;
    return false;
  }

  size_t first_new_;
  size_t max_parts_ = 0;
  size_t parts_ = 0;
  bool over_ = false;
  Floorplan* floorplan_before_ = nullptr;
  std::vector<Ctx> stack_;
  Field field_ = Field::kEdgeValue;
  // wall_, hole_ and plan_ own nothing. Each is set at the start tag of its element and null again
  // after the end tag, so value fields may use them only in between.
  Wall* wall_ = nullptr;
  Hole* hole_ = nullptr;
  Floorplan* plan_ = nullptr;
  int point_flag_ = 0;
  int edge_parts_ = 0;
};

}  // namespace

// Any failure to open the file gives kNotFound, and the scene is then untouched. The part limit is
// 0, so files on disk may hold any number of objects.
SceneReadResult read_scene(const std::string& path, Scene& scene) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    SceneReadResult r;
    r.status = SceneReadResult::kNotFound;
    r.message = "Error! Scene file not found: (" + path + ")\n";
    return r;
  }
  SceneReader reader(scene, 0);
  const XmlParseResult parsed = parse_xml_stream(f, reader, kTextLimit);
  std::fclose(f);
  return reader.finish(parsed);
}

// The bytes are parsed in place through a view, so `data` must stay valid until the call returns.
SceneReadResult read_scene_memory(const char* data, size_t size, Scene& scene, size_t max_parts) {
  SceneReader reader(scene, max_parts);
  return reader.finish(parse_xml_buffer(std::string_view(data, size), reader, kTextLimit));
}

bool write_scene_stream(FILE* file, const Scene& scene) {
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", file);
  std::fputs("<architecture>\n", file);
  std::fputs("\t<scene>\n", file);
  bool ok = true;
  // write_xml stands before `&& ok` so that a refusal by one object does not keep the later ones
  // from being written; one refusal still makes the result false.
  for (const auto& o : scene.objects) ok = o->write_xml(file, 2) && ok;
  std::fputs("\t</scene>\n", file);
  std::fputs("</architecture>\n", file);
  return ok;
}

bool write_scene(const std::string& path, const Scene& scene, std::string* error) {
  int why = 0;
  // Captures `why` by reference, so the message uses the value it has when the lambda is called,
  // not the initial 0.
  auto failed = [&]() {
    if (error != nullptr)
      *error = "Error! Scene file cannot be opened: (" + path + ")\n" + disk_full_line(path, why);
    return false;
  };
  char* text = nullptr;
  size_t size = 0;
  // The document is built in memory first, so an object that refuses to write is noticed before
  // the file at `path` is touched.
  FILE* f = open_memstream(&text, &size);
  if (f == nullptr) return failed();
  const bool written = write_scene_stream(f, scene);
  // The stream must be closed before `text` and `size` are used, since only a flush or close
  // brings them up to date.
  const bool closed = std::fclose(f) == 0;
  const bool ok = written && closed && atomic_write_file(path, std::string_view(text, size));
  // Saved before free() and the building of the message, either of which could change errno.
  why = errno;
  std::free(text);
  return ok || failed();
}

}  // namespace korvane
