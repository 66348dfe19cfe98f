/*
 * Turns freshly written request documents into import documents, runs them through import_project
 * and checks what reaches the project history, the store's folder and the console. The fixture's
 * two-wall scene supplies the building, and write_request puts it into a request together with the
 * settings. import_document then wraps that text in the outer form an import expects. The
 * round-trip test compares the imported project with its source field by field, while the failure
 * tests edit one good document and compare the store before and after. The scene's fingerprint has
 * to be current before settings are prepared from it.
 */
#include "remote/project_import.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "client_fixture.h"
#include "model/scene.h"
#include "model/scene_file.h"
#include "model/wall.h"
#include "persistence/config.h"
#include "persistence/session.h"
#include "remote/remote_calculation.h"
#include "remote/request_document.h"

namespace korvane {
namespace {

using test::Capture;
using test::capture_console;
using test::read_file;
using test::write_file;

// The object lines of a scene as the scene file writes them.
std::string object_lines(const Scene& scene) {
  // The stream allocates this buffer with malloc and grows it as needed, so the function owns it
  // and has to free it.
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  write_scene_stream(f, scene);
  // Closing comes before reading, because buffer and size are only brought up to date by a flush
  // or a close.
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  // The 9 is the length of the opening tag's line: one tab, seven characters of <scene> and the
  // newline. The cut therefore starts at the first object line and stops before the closing tag.
  const size_t begin = text.find("\t<scene>\n") + 9;
  return text.substr(begin, text.find("\t</scene>\n") - begin);
}

// An import document around a request document: the request's lines one tab deeper inside
// `request`, with the elements only an import document has.
std::string import_document(const std::string& request, const std::string& user_interface) {
  // The outer document brings its own XML declaration and root element, which is why the request's
  // declaration is read and dropped below.
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<request>\n";
  out += "\t<type> rtx </type>\n\t<guid> 1f2e </guid>\n\t<receipt> ok </receipt>\n";
  std::istringstream in(request);
  std::string line;
  std::getline(in, line);  // the XML declaration
  while (std::getline(in, line)) {
    // The comparison is with the bare, unindented line, so it matches the request's top-level
    // config. The extra elements go directly behind the opening tag, ahead of what the request
    // itself has there.
    if (line == "<config>") {
      out += "\t<config>\n" + user_interface;
      continue;
    }
    // The added tab matters to the importer: a failure case below shows that an architecture tag
    // at one tab instead of two is not found.
    out += "\t" + line + "\n";
  }
  out += "</request>\n";
  return out;
}

// The last floor_state value is 7 on purpose: the round-trip test expects it back as 1, so it
// shows that a non-zero state is stored as a plain flag.
const char* kUserInterface =
    "\t\t<settings>\n\t\t\t<use_inches> 0 </use_inches>\n\t\t</settings>\n"
    "\t\t<user_interface>\n\t\t\t<eye> 3 4 5 </eye>\n\t\t\t<center> 6 7 8 </center>\n"
    "\t\t\t<floor_state> 1 0 0 7 </floor_state>\n\t\t</user_interface>\n";

// Gives each test a fresh folder, a two-wall scene and an empty history. The folder's name is
// known only once SetUp has run, after the store was constructed, so tests that use the member
// store set its user_folder first.
class ProjectImport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::path(::testing::TempDir()) / "korvane_import_XXXXXX");
    // mkdtemp overwrites the six X characters in place, hence the writable data() pointer, and it
    // creates the folder as well.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    folder = templ + "/";
    // The building: two walls, one with an opening, on two floors.
    const uint32_t a = scene.add_wall();
    // The opening is added before the wall is tessellated, so that the triangles are made from the
    // wall with its hole.
    scene.wall_at(a)->add_hole();
    scene.wall_at(a)->tessellate();
    const uint32_t b = scene.add_wall();
    scene.wall_at(b)->set_material(402);
    scene.move_object(b, 1.5, 2.5, 3);
    scene.rotate_object(b, 0.5, 2);
    // This comes after the last change to the walls, since request ids are derived from the
    // fingerprint and the round trip compares it with that of the scene read back.
    scene.update_fingerprint();
    capture = std::make_shared<Capture>();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // A store with one project already in the history, saved.
  void make_store_with_one_project() {
    // ASSERT macros leave the function with a plain return, which is why this helper returns void.
    ASSERT_TRUE(create_project(store));
    ASSERT_TRUE(store.save());
  }

  // Joins name and content into one string per file, so comparing two of these sets reveals an
  // added, removed or rewritten file. A set also makes the unspecified order of directory
  // iteration irrelevant.
  std::set<std::string> folder_files() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      names.insert(e.path().filename().string() + ":" + read_file(e.path().string()));
    }
    return names;
  }

  std::string folder;
  Scene scene;
  Config config;
  // The store works on the config member, which is how tests see its effects there. The config has
  // to be declared first, because members are constructed in declaration order.
  ProjectStore store{config, ""};
  std::shared_ptr<Capture> capture;
};

// Compares the directions two orientations stand for rather than their angles, as different angles
// can describe the same axis. The tolerance absorbs rounding on the way through the text.
void expect_axis_near(const Vector3d& a, const Vector3d& b) {
  const Vector3d x = dipole_axis(a), y = dipole_axis(b);
  EXPECT_NEAR(x.x, y.x, 1e-7);
  EXPECT_NEAR(x.y, y.y, 1e-7);
  EXPECT_NEAR(x.z, y.z, 1e-7);
}

// Runs one full export and import per method, because the method decides which settings a request
// carries. Fields it carries must equal the source, and the rest must equal a new project's
// defaults.
TEST_F(ProjectImport, RequestImportsBackAsTheSameProject) {
  for (Method method : {Method::kRtx, Method::kRandom, Method::kLocal}) {
    SCOPED_TRACE(static_cast<int>(method));
    // A config and store local to the pass start with an empty history, so the expected count of
    // two projects holds for all three methods.
    Config c;
    ProjectStore s(c, folder);
    // The source: every field a request carries differs from the defaults.
    CalcSettings src = CalcSettings::defaults(false);
    src.method = method;
    src.wavelength = 0.0575;
    src.tx_position = {1.25, 2.5, 2.75};
    src.tx_orientation = {0.25, 0.5, 0};
    // The flag is 1 for kLocal and 0 for the other two methods, so both values make the round
    // trip.
    src.tx_isotropic = method == Method::kLocal ? 1 : 0;
    src.power = 0.02;
    src.rx_position = {5, 6, 1.5};
    src.rx_orientation = {0.75, 0, 0};
    src.rx_isotropic = 1;
    src.set_ppm(5);
    src.depth = 9;
    src.accumulate = 3;
    src.resolution = 512;
    src.pixels = 40;
    src.all_sides = 1;
    src.rx_radius = 0.02;
    src.edge_radius = 0.03;
    src.icosahedron_depth = 7;
    src.icosahedron_step = 5000;
    src.random_steps = 20;
    src.random_step_depth = 5;
    src.bloom_k = 13;
    src.bloom_m = 4096;
    // Fills in the request id and the impulse-response entries, so it has to follow the last
    // change to the settings and precede the writing of the request.
    prepare_remote_settings(src, scene.fingerprint);
    // The markup characters in the name show that a description passes through writing and parsing
    // unchanged.
    const std::string name = "Office <north> & lab";
    ASSERT_TRUE(write_request(folder + "in.xml", src, scene, name));
    write_file(folder + "doc.xml", import_document(read_file(folder + "in.xml"), kUserInterface));
    ASSERT_TRUE(create_project(s));  // an older project stays behind the new one

    capture = std::make_shared<Capture>();
    ProjectImportResult r = import_project(s, folder + "doc.xml", capture_console(capture));
    ASSERT_TRUE(r.ok()) << r.message << capture->get_err();
    // The lines follow document order: use_inches stands in the block that import_document puts at
    // the front of config. The comparison covers the whole output, hence the new capture in each
    // pass.
    EXPECT_EQ(capture->get_out(), "use_inches: 0\nversion: 3.0\nname: " + std::string(name) + "\n");
    ASSERT_EQ(c.size(), 2);
    // The newest project sits at index 0, so the older one has moved to index 1.
    const Project& p = *c.project(0);
    EXPECT_EQ(p.description, name);
    EXPECT_EQ(p.eye, (Vector3d{3, 4, 5}));
    EXPECT_EQ(p.center, (Vector3d{6, 7, 8}));
    EXPECT_EQ(p.floor_state(), (std::array<uint8_t, 4>{1, 0, 0, 1}));

    // The settings the request carries come back; the others are a new project's.
    const CalcSettings& got = p.settings();
    // Stands for what the import must leave in fields the request does not carry, although src
    // holds other values in them.
    const CalcSettings fresh = CalcSettings::defaults(false);
    EXPECT_EQ(got.method, method);
    EXPECT_DOUBLE_EQ(got.wavelength, src.wavelength);
    EXPECT_EQ(got.tx_position, src.tx_position);
    EXPECT_EQ(got.rx_position, src.rx_position);
    expect_axis_near(got.tx_orientation, src.tx_orientation);
    expect_axis_near(got.rx_orientation, src.rx_orientation);
    // For kLocal the angles themselves must come back unchanged, whereas the other methods are
    // held to the axis alone.
    if (method == Method::kLocal) {
      EXPECT_EQ(got.tx_orientation, src.tx_orientation);
    }
    EXPECT_EQ(got.tx_isotropic, src.tx_isotropic);
    EXPECT_EQ(got.rx_isotropic, src.rx_isotropic);
    EXPECT_DOUBLE_EQ(got.power, src.power);
    EXPECT_DOUBLE_EQ(got.ppm, src.ppm);
    EXPECT_EQ(got.depth, src.depth);
    EXPECT_EQ(got.accumulate, src.accumulate);
    // Splits the fields into two groups. Resolution, pixels and all_sides travel with kLocal
    // alone, the radii and bloom values with the other two. With kRtx, for example, the source's
    // resolution of 512 must not show up in the project.
    const bool remote = method != Method::kLocal;
    EXPECT_EQ(got.resolution, remote ? fresh.resolution : src.resolution);
    EXPECT_EQ(got.pixels, remote ? fresh.pixels : src.pixels);
    EXPECT_EQ(got.all_sides, remote ? fresh.all_sides : src.all_sides);
    EXPECT_DOUBLE_EQ(got.rx_radius, remote ? src.rx_radius : fresh.rx_radius);
    EXPECT_DOUBLE_EQ(got.edge_radius, remote ? src.edge_radius : fresh.edge_radius);
    EXPECT_EQ(got.bloom_k, remote ? src.bloom_k : fresh.bloom_k);
    EXPECT_EQ(got.bloom_m, remote ? src.bloom_m : fresh.bloom_m);
    // The icosahedron pair belongs to kRtx and the random pair below to kRandom, so a mix-up
    // between the two ray methods is noticed here.
    EXPECT_EQ(got.icosahedron_depth,
              method == Method::kRtx ? src.icosahedron_depth : fresh.icosahedron_depth);
    EXPECT_EQ(got.icosahedron_step,
              method == Method::kRtx ? src.icosahedron_step : fresh.icosahedron_step);
    EXPECT_EQ(got.random_steps, method == Method::kRandom ? src.random_steps : fresh.random_steps);
    EXPECT_EQ(got.random_step_depth,
              method == Method::kRandom ? src.random_step_depth : fresh.random_step_depth);
    EXPECT_EQ(got.power_limit, fresh.power_limit);
    EXPECT_EQ(got.max_taps, fresh.max_taps);

    // The building: the project's scene file reads back as the same objects.
    Scene back;
    // The project stores its scene file's name relative to the user folder, so the folder is put
    // in front.
    SceneReadResult read = read_scene(folder + p.architecture, back);
    ASSERT_TRUE(read.ok()) << read.message;
    EXPECT_EQ(object_lines(back), object_lines(scene));
    back.update_fingerprint();
    EXPECT_EQ(back.fingerprint, scene.fingerprint);

    // And the saved configuration holds the new project.
    Config saved;
    // The test never saves the store itself, so finding the project on disk proves that the import
    // did.
    ASSERT_TRUE(load_config(folder + "config.xml", saved).ok());
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.project(0)->description, name);
    EXPECT_EQ(saved.project(0)->architecture, p.architecture);
    EXPECT_EQ(saved.project(0)->settings().depth, 9);
    // Clears out the configuration and scene files of this pass, then recreates the folder because
    // the next pass writes its request there.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
}

// One damaged variant of a good import document, with the status and message that import_project
// has to return for it.
struct Hostile {
  const char* what;
  std::string from, to;  // the document with `from` replaced by `to`
  ProjectImportResult::Status status;
  std::string message;  // start of the message; empty: none
};

// Applies one edit at a time to a document that would import, and requires history, configuration
// file and folder to be exactly as before.
TEST_F(ProjectImport, FailedImportsLeaveNoProjectBehind) {
  store.user_folder = folder;
  make_store_with_one_project();
  CalcSettings src = CalcSettings::defaults(false);
  src.method = Method::kRtx;
  ASSERT_TRUE(write_request(folder + "in.xml", src, scene, "Lab"));
  const std::string good = import_document(read_file(folder + "in.xml"), kUserInterface);
  // Leaves just the store's own files in the folder; the documents under test are written outside
  // it.
  std::filesystem::remove(folder + "in.xml");
  // The 200 elements are opened and closed in balance, so it is the depth that gets refused and
  // not a missing end tag.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<r>";
  for (int i = 0; i < 200; ++i) deep += "</r>";
  const std::string aborted = "Import config parsing aborted at line ";
  // The search texts have to match the good document to the character, tabs included, and the
  // first match is replaced. The statuses separate the stages: kMalformed for text that cannot be
  // parsed into its field, such as 1e999, which overflows a double; kFatal for readable values out
  // of range, such as 0 pixels or depth 31; kNoArchitecture when the building's block is not
  // found; kBadScene when the block is found but its content is refused.
  const Hostile cases[] = {
      {"description over 511 characters", "<![CDATA[Lab]]>", std::string(600, 'n'),
       ProjectImportResult::kMalformed, aborted},
      {"number over 511 characters", "<power> 0.10000000 </power>",
       "<power> 0." + std::string(600, '1') + " </power>", ProjectImportResult::kMalformed,
       aborted},
      {"method beyond the integers", "<method> 0 </method>", "<method> 99999999999 </method>",
       ProjectImportResult::kMalformed, aborted},
      {"one value too many", "<eye> 3 4 5 </eye>", "<eye> 3 4 5 6 </eye>",
       ProjectImportResult::kMalformed, aborted},
      {"one value too few", "<floor_state> 1 0 0 7 </floor_state>",
       "<floor_state> 1 0 0 </floor_state>", ProjectImportResult::kMalformed, aborted},
      {"not a number", "<power> 0.10000000 </power>", "<power> strong </power>",
       ProjectImportResult::kMalformed, aborted},
      {"infinity", "<power> 0.10000000 </power>", "<power> 1e999 </power>",
       ProjectImportResult::kMalformed, aborted},
      {"element out of place", "<type> rtx </type>", "<type> rtx </type><method> 0 </method>",
       ProjectImportResult::kMalformed, aborted},
      {"deep nesting", "<receipt> ok </receipt>", "<receipt>" + deep + "</receipt>",
       ProjectImportResult::kMalformed, aborted},
      {"not well-formed", "</request>", "", ProjectImportResult::kMalformed, "Import config "},
      {"pixels 0", "<guid> 1f2e </guid>",
       "<guid> 1f2e </guid>\n\t<config><images><pixels> 0 </pixels></images></config>",
       ProjectImportResult::kFatal, "Pixels range should be 1-255...\n"},
      {"depth 31", "\t\t\t<depth> 5 </depth>", "\t\t\t<depth> 31 </depth>",
       ProjectImportResult::kFatal, "MAX_DEPTH exceeded...\n"},
      {"architecture one tab deep", "\t\t<architecture>", "\t<architecture>",
       ProjectImportResult::kNoArchitecture, ""},
      {"architecture not closed", "\t\t</architecture>", "\t\t</architecture_>",
       ProjectImportResult::kNoArchitecture, ""},
      {"unknown scene element", "<tex_height>", "<colour> 1 </colour><tex_height>",
       ProjectImportResult::kBadScene, "Architecture parsing aborted at line "},
      {"deep nesting in the building", "\t\t\t<scene>", "\t\t\t<scene>" + deep,
       ProjectImportResult::kBadScene, "Architecture "},
  };
  // Both snapshots are taken after the store was saved and before the first case, and they serve
  // all cases, so a trace left by one case also shows up in the later ones.
  const std::string config_before = read_file(folder + "config.xml");
  const std::set<std::string> files_before = folder_files();
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts again from the good document, so the edits do not add up.
    std::string doc = good;
    const size_t at = doc.find(c.from);
    // Catches a search text that no longer occurs in the document; replace would throw on npos.
    ASSERT_NE(at, std::string::npos);
    doc.replace(at, c.from.size(), c.to);
    const std::string path = ::testing::TempDir() + "korvane_hostile_import.xml";
    write_file(path, doc);
    capture = std::make_shared<Capture>();
    ProjectImportResult r = import_project(store, path, capture_console(capture));
    std::filesystem::remove(path);
    EXPECT_EQ(r.status, c.status) << r.message;
    // Compares just the start, since several messages go on with a line number.
    EXPECT_EQ(r.message.substr(0, c.message.size()), c.message);
    if (!c.message.empty()) {
      // The returned message must also have been printed, on either of the two streams.
      EXPECT_NE((capture->get_out() + capture->get_err()).find(r.message), std::string::npos);
    }
    EXPECT_EQ(config.size(), 1);
    // This is the name create_project gave the existing project, so the failed import has not
    // renamed or displaced it.
    EXPECT_EQ(config.project(0)->description, "<unnamed>");
    EXPECT_EQ(read_file(folder + "config.xml"), config_before);
    EXPECT_EQ(folder_files(), files_before);
  }

  // A document that is not there.
  capture = std::make_shared<Capture>();
  ProjectImportResult r = import_project(store, folder + "none.xml", capture_console(capture));
  EXPECT_EQ(r.status, ProjectImportResult::kNoArchitecture);
  EXPECT_EQ(capture->get_err(), "Error: File cannot be opened: (" + folder + "none.xml)\n");
  EXPECT_EQ(folder_files(), files_before);
}

// A history at kMaxProjects turns the import away before it leaves any trace, and the same
// document is accepted once there is room.
TEST_F(ProjectImport, FullHistoryRefusesSilently) {
  store.user_folder = folder;
  for (size_t i = 0; i < kMaxProjects; ++i) ASSERT_TRUE(create_project(store));
  CalcSettings src = CalcSettings::defaults(false);
  ASSERT_TRUE(write_request(folder + "in.xml", src, scene, "Lab"));
  write_file(folder + "doc.xml", import_document(read_file(folder + "in.xml"), ""));
  // Remembered to show that a refused import does not advance this counter either.
  const int32_t file_cnt = config.settings.file_cnt;
  ProjectImportResult r = import_project(store, folder + "doc.xml", capture_console(capture));
  EXPECT_EQ(r.status, ProjectImportResult::kRefused);
  EXPECT_TRUE(r.message.empty());
  EXPECT_EQ(config.size(), static_cast<int32_t>(kMaxProjects));
  EXPECT_EQ(config.settings.file_cnt, file_cnt);
  // Even the version and name lines that an import normally prints are absent.
  EXPECT_EQ(capture->get_out() + capture->get_err(), "");

  // One project less and the same document comes in, named by its description.
  ASSERT_TRUE(delete_project(store, 5));
  r = import_project(store, folder + "doc.xml", capture_console(capture));
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(config.project(0)->description, "Lab");
}

// Removes the description line from a good request, so the import has to fall back on the name a
// newly created project would get.
TEST_F(ProjectImport, DocumentWithoutDescriptionGetsANewProjectsName) {
  store.user_folder = folder;
  make_store_with_one_project();
  CalcSettings src = CalcSettings::defaults(false);
  ASSERT_TRUE(write_request(folder + "in.xml", src, scene, "x"));
  std::string doc = import_document(read_file(folder + "in.xml"), "");
  // The 15 covers the closing tag's 14 characters and its newline, so the whole line goes, from
  // its leading tabs on.
  doc.erase(doc.find("\t\t<description>"),
            doc.find("</description>\n") + 15 - doc.find("\t\t<description>"));
  write_file(folder + "doc.xml", doc);
  ProjectImportResult r = import_project(store, folder + "doc.xml", capture_console(capture));
  ASSERT_TRUE(r.ok()) << r.message;
  // The first project already holds the plain name, so this one gets a number behind it.
  EXPECT_EQ(config.project(0)->description, "<unnamed> (1)");
  // With neither use_inches nor a description in the document, the version line is all that is
  // left to print.
  EXPECT_EQ(capture->get_out(), "version: 3.0\n");
}

}  // namespace
}  // namespace korvane
