/*
 * Checks the path from calculation settings and a scene to an XML request, and from such XML back
 * to a project or scene. The fixture gives every test that uses it a temporary folder and a scene
 * of two walls; write_request puts the document there, and the tests compare it as text or feed it
 * to the readers. as_import_document turns a plain request into the nested form that
 * import_request and extract_architecture take. Console output is collected in memory so that
 * exact messages can be compared. A separate test covers the conversion between dipole directions
 * and orientation angles on its own.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>

#include "engine/signal.h"
#include "model/scene.h"
#include "model/scene_file.h"
#include "model/wall.h"
#include "platform/md5.h"
#include "remote/import_document.h"
#include "remote/request_document.h"

namespace korvane {
namespace {

// What a console has printed, normal output and errors kept apart so that a test can tell which
// stream a message went to. The callbacks append under the mutex; the tests read the strings
// without it, which relies on the tested call having finished printing when it returns.
struct Lines {
  std::mutex mutex;
  std::string out, err;
};

// Both callbacks hold their own copy of the shared pointer, so the collected text stays alive for
// as long as the console does, even if the test lets go of it first.
NetConsole console_into(const std::shared_ptr<Lines>& l) {
  return NetConsole(
      [l](std::string_view s) {
        std::lock_guard lock(l->mutex);
        l->out.append(s);
      },
      [l](std::string_view s) {
        std::lock_guard lock(l->mutex);
        l->err.append(s);
      });
}

class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string,
    // and the folder name is known only after the call.
    std::string templ = (std::filesystem::path(::testing::TempDir()) / "korvane_request_XXXXXX");
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    folder = templ;
    scene.add_wall();
    // The second wall gets a material and an offset of its own so that a reader which mixes up or
    // drops walls can be noticed. The import test looks for material 203 at index 1.
    uint32_t second = scene.add_wall();
    scene.wall_at(second)->set_material(203);
    scene.move_object(second, 2.5, 0, 0);
    settings = CalcSettings::defaults(false);
    // Above 2147483647, the largest signed 32-bit value: printed as signed it would come out as
    // -294967173 instead of 4000000123.
    settings.request_id = 4000000123u;
    settings.rx_dimension[0] = settings.rx_dimension[1] = 12;
    settings.rx_translation = {-1, -2, 1};
    settings.set_ppm(3);
    settings.tx_position = {1.25, 2.5, 1.5};
    // A quarter turn about x takes the z axis to (0, -1, 0). That is the direction expected in a
    // ray launching request, while the local method writes the angle itself, 1.57079633.
    settings.tx_orientation = {std::numbers::pi / 2, 0, 0};
    settings.rx_position = {4, 5, 1};
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string path(const std::string& name) const { return folder + "/" + name; }
  std::string read(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  void write(const std::string& name, const std::string& text) const {
    // Binary mode keeps the bytes exactly as given, which the CR LF case depends on, and
    // truncation lets one test reuse a file name for several documents.
    std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
    f << text;
  }

  // The object lines of the scene as the scene file writes them (at indentation 2).
  std::string scene_object_lines() const {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buffer, &size);
    // The stream is closed before the buffer is used, because open_memstream guarantees the
    // pointer and size only after a flush or close. The buffer then belongs to the caller and has
    // to be freed.
    write_scene_stream(f, scene);
    std::fclose(f);
    std::string text(buffer, size);
    std::free(buffer);
    // The 9 is the length of the searched text: a tab, the seven characters of the tag and a line
    // feed. The result therefore starts at the first object line and stops just before the closing
    // tag.
    size_t begin = text.find("\t<scene>\n") + 9;
    size_t end = text.find("\t</scene>\n");
    return text.substr(begin, end - begin);
  }

  // An import document made of a request document: the request nested in `request`, every
  // line one tab deeper.
  std::string as_import_document(const std::string& request) const {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<request>\n";
    // The 3000-character receipt makes the readers get past an element text far longer than the
    // 511 bytes a description may have.
    out += "\t<type> rtx </type>\n\t<guid> 0a1b </guid>\n\t<receipt>" + std::string(3000, 'r') +
           "</receipt>\n";
    std::istringstream in(request);
    std::string line;
    // Dropped because the outer document already has a declaration, and XML allows one only at the
    // very start.
    std::getline(in, line);  // the XML declaration
    while (std::getline(in, line)) out += "\t" + line + "\n";
    out += "</request>\n";
    return out;
  }

  std::string folder;
  Scene scene;
  CalcSettings settings;
};

TEST_F(Documents, RequestForRayLaunching) {
  settings.method = Method::kRtx;
  settings.icosahedron_depth = 6;
  // The same number that depth 6 gives: 12 + 10 * (4^6 - 1) = 12 + 40950 = 40962.
  settings.icosahedron_step = 40962;
  settings.bloom_k = 7;
  settings.bloom_m = 123456;
  // A value this small would lose its digits in the fixed eight-decimal form used for lengths,
  // 0.00000150, so the two power limits are expected in exponent form.
  settings.max_amp = 1.5e-6f;
  settings.max_d_to_a = 2.5f;
  settings.cir_entries = 1;
  ASSERT_TRUE(write_request(path("in.xml"), settings, scene, "Office <west>"));
  std::string doc = read("in.xml");
  const std::string expected_head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<config>\n"
      "\t<version> 3.0 </version>\n"
      "\t<request_id> 4000000123 </request_id>\n"
      "\t<description> <![CDATA[Office <west>]]> </description>\n"
      "\t<transmitter>\n"
      "\t\t<wavelength> 0.12250000 </wavelength>\n"
      "\t\t<frequency> 2.45 </frequency>\n"
      "\t\t<position> 1.25000000 2.50000000 1.50000000 </position>\n"
      "\t\t<direction> 0.00000000 -1.00000000 0.00000000 </direction>\n"
      "\t\t<isotropic> 0 </isotropic>\n"
      "\t\t<power> 0.10000000 </power>\n"
      "\t</transmitter>\n"
      "\t<receivers>\n"
      "\t\t<area>\n"
      "\t\t\t<dimension> 12.00000000 12.00000000 </dimension>\n"
      "\t\t\t<rotation> 0.00000000 0.00000000 0.00000000 </rotation>\n"
      "\t\t\t<translation> -1.00000000 -2.00000000 1.00000000 </translation>\n"
      "\t\t\t<ppm> 3.00000000 </ppm>\n"
      "\t\t</area>\n"
      "\t\t<position> 4.00000000 5.00000000 1.00000000 </position>\n"
      "\t\t<direction> 0.00000000 0.00000000 1.00000000 </direction>\n"
      "\t\t<isotropic> 0 </isotropic>\n"
      "\t</receivers>\n"
      "\t<method> 0 </method>\n"
      "\t<subdivision>\n"
      "\t\t<!--depth of icosahedron subdivision, 6 gives 40962 rays, 12+10*(4^n-1) in "
      "general-->\n"
      "\t\t<depth> 6 </depth>\n"
      "\t\t<!--number of rays per step, not limited to icosahedron sizes-->\n"
      "\t\t<rays_per_step> 40962 </rays_per_step>\n"
      "\t</subdivision>\n"
      "\t<raytracing>\n"
      "\t\t<depth> 5 </depth>\n"
      "\t\t<accumulate> 7 </accumulate>\n"
      "\t\t<rx_radius> 0.01600000 </rx_radius>\n"
      "\t\t<diffraction>\n"
      "\t\t\t<edge_radius> 0.01600000 </edge_radius>\n"
      "\t\t</diffraction>\n"
      "\t\t<bloom>\n"
      "\t\t\t<k> 7 </k>\n"
      "\t\t\t<m> 123456 </m>\n"
      "\t\t</bloom>\n"
      "\t\t<power_limit>\n"
      "\t\t\t<max_amp> 1.500000e-06 </max_amp>\n"
      "\t\t\t<max_d_to_a> 2.500000e+00 </max_d_to_a>\n"
      "\t\t</power_limit>\n"
      "\t\t<cir_entries> 1 </cir_entries>\n"
      "\t</raytracing>\n"
      "\t<architecture>\n"
      "\t\t<scene>\n";
  // Stops the test on a mismatch, since the comparison of the remainder below cuts the document at
  // this length and substr throws if the document is shorter.
  ASSERT_EQ(doc.substr(0, expected_head.size()), expected_head);

  // The objects are written by their own writers, one level deeper than in a scene file.
  std::string objects;
  std::istringstream lines(scene_object_lines());
  for (std::string line; std::getline(lines, line);) objects += "\t" + line + "\n";
  // Without this, a scene writer that produced no objects would agree with a request that carried
  // none, and the comparison would pass while proving nothing.
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(doc.substr(expected_head.size()),
            objects + "\t\t</scene>\n\t</architecture>\n</config>\n");

  // The id the client sends is the digest of exactly these bytes.
  EXPECT_EQ(md5_text_file(path("in.xml")), md5_bytes(doc.data(), doc.size()));
}

TEST_F(Documents, RequestForRandomAndLocalMethods) {
  settings.method = Method::kRandom;
  settings.random_steps = 16;
  settings.random_step_depth = 6;
  ASSERT_TRUE(write_request(path("in.xml"), settings, scene, "p"));
  std::string doc = read("in.xml");
  // The block is searched as one piece, from the method number to the opening of raytracing, so
  // the order of the elements and their indentation are checked along with the values.
  EXPECT_NE(doc.find("\t<method> 1 </method>\n\t<random>\n\t\t<!--number of random steps-->\n"
                     "\t\t<steps> 16 </steps>\n\t\t<!--number of rays per step given as "
                     "icosahedron subdivision depth-->\n\t\t<rays_per_step> 6 </rays_per_step>\n"
                     "\t</random>\n\t<raytracing>\n"),
            std::string::npos);
  EXPECT_NE(doc.find("<direction>"), std::string::npos);

  settings.method = Method::kLocal;
  settings.all_sides = 1;
  ASSERT_TRUE(write_request(path("in.xml"), settings, scene, "p"));
  doc = read("in.xml");
  // The local method sends the transmitter's angles, where the others send a direction vector. No
  // direction may remain for the receiver either, which is why the whole document is searched.
  EXPECT_NE(doc.find("\t\t<orientation> 1.57079633 0.00000000 0.00000000 </orientation>\n"),
            std::string::npos);
  EXPECT_EQ(doc.find("<direction>"), std::string::npos);
  // The raytracing block has to close right after accumulate: radii, bloom, power limits and the
  // other ray launching entries are left out for this method.
  EXPECT_NE(doc.find("\t<method> 2 </method>\n\t<images>\n\t\t<resolution> 1024 </resolution>\n"
                     "\t\t<pixels> 16 </pixels>\n\t\t<all_sides> 1 </all_sides>\n\t</images>\n"
                     "\t<raytracing>\n\t\t<depth> 5 </depth>\n\t\t<accumulate> 7 </accumulate>\n"
                     "\t</raytracing>\n"),
            std::string::npos);
}

// The server reads the carrier and the wall model the client computed with.
TEST_F(Documents, RequestNamesItsFrequencyAndLayeredWalls) {
  settings.method = Method::kRtx;
  settings.set_frequency_ghz(5.5);
  settings.wall_model = kWallsLayered;
  ASSERT_TRUE(write_request(path("in.xml"), settings, scene, "p"));
  const std::string doc = read("in.xml");
  // The wavelength follows from the frequency: 0.299792458 / 5.5 = 0.05450772 m. The frequency is
  // printed with two decimals, and 5.5 survives that exactly, so the value read back can be
  // compared without a tolerance.
  EXPECT_NE(doc.find("\t\t<wavelength> 0.05450772 </wavelength>\n\t\t<frequency> 5.50 "
                     "</frequency>\n"),
            std::string::npos);
  EXPECT_NE(doc.find("\t\t<walls> layered </walls>\n\t</raytracing>\n"), std::string::npos);
  RequestDocument got;
  ASSERT_TRUE(read_request_document(doc.data(), doc.size(), got).ok());
  EXPECT_EQ(got.frequency_ghz, 5.5);
  EXPECT_EQ(got.settings.wall_model, kWallsLayered);

  // Single walls are not named; a wall model the server does not know is refused.
  settings.wall_model = kWallsSingle;
  ASSERT_TRUE(write_request(path("in.xml"), settings, scene, "p"));
  EXPECT_EQ(read("in.xml").find("<walls>"), std::string::npos);
  std::string odd = doc;
  // The replacement has the same seven letters' length, so only the name of the model differs from
  // the document accepted above.
  odd.replace(odd.find("layered"), 7, "stacked");
  RequestDocument refused;
  EXPECT_EQ(read_request_document(odd.data(), odd.size(), refused).status,
            ImportResult::kMalformed);
}

// A project with a floor plan per floor sends the first floor's alone, as it always was: the
// others take no part in a calculation.
TEST_F(Documents, RequestCarriesTheFirstFloorsFloorPlanOnly) {
  // The plan for floor 2 is added first, so a writer that simply took the earliest one added would
  // be caught. Floors count from 0, so the plan that must be sent is the one on floor 0.
  ASSERT_NE(scene.add_floorplan_on(2), kNoIndex);
  ASSERT_NE(scene.add_floorplan_on(0), kNoIndex);
  ASSERT_TRUE(write_request(path("in.xml"), settings, scene, "p"));
  const std::string doc = read("in.xml");
  const size_t first = doc.find("<floorplan>");
  ASSERT_NE(first, std::string::npos) << doc;
  EXPECT_EQ(doc.find("<floorplan>", first + 1), std::string::npos) << doc;
  EXPECT_EQ(doc.find("<floor> 2 </floor>"), std::string::npos) << doc;
  RequestDocument got;
  EXPECT_TRUE(read_request_document(doc.data(), doc.size(), got).ok());
}

TEST_F(Documents, UnwritableRequestKeepsNothingHalfWritten) {
  auto lines = std::make_shared<Lines>();
  // The parent folder does not exist and write_request is not expected to create it. The failure
  // shows both in the return value and as exactly one line on the error stream.
  std::string target = path("missing_folder/in.xml");
  EXPECT_FALSE(write_request(target, settings, scene, "p", console_into(lines)));
  EXPECT_EQ(lines->err, "Error! File cannot be opened: (" + target + ")\n");
}

// Converts a direction to angles and back. The result has to match the normalized input, so length
// is lost on purpose: (1, 2, 3) comes back as about (0.267, 0.535, 0.802). The list includes both
// poles and a nearly horizontal vector, where angle formulas tend to break down.
TEST(DipoleAxis, OrientationFromDirectionInvertsIt) {
  const Vector3d directions[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0},       {0, -1, 0},
                                 {0, 1, 0}, {1, 2, 3},  {-0.3, 0.4, -2}, {5, 0, 0.001}};
  for (const Vector3d& d : directions) {
    Vector3d o = orientation_from_direction(d);
    Vector3d back = dipole_axis(o);
    Vector3d u = d.normalized();
    EXPECT_NEAR(back.x, u.x, 1e-12);
    EXPECT_NEAR(back.y, u.y, 1e-12);
    EXPECT_NEAR(back.z, u.z, 1e-12);
    // Turning a dipole about its own axis changes nothing, so the third angle is fixed at 0; the
    // other two must not be negative.
    EXPECT_EQ(o.z, 0);
    EXPECT_GE(o.x, 0);
    EXPECT_GE(o.y, 0);
  }
  // A zero vector has no direction to normalize, so it must give zero angles rather than NaN.
  Vector3d zero = orientation_from_direction({0, 0, 0});
  EXPECT_EQ(zero, (Vector3d{0, 0, 0}));
}

TEST_F(Documents, ImportReadsBackWhatTheRequestCarries) {
  settings.method = Method::kRtx;
  settings.tx_orientation = {0.3, 0.2, 0};
  settings.rx_isotropic = 1;
  settings.icosahedron_depth = 7;
  // Not an icosahedron size (those run 12, 42, 162, 642, 2562 and so on), so the step cannot be
  // recovered from the depth and both must be carried separately.
  settings.icosahedron_step = 1000;
  settings.bloom_k = 3;
  settings.bloom_m = 99;
  // Written unchanged, it would end the CDATA section after "Lab ", so the test demands that the
  // full name comes back in one piece.
  const std::string name = "Lab ]]> wing";  // a CDATA terminator inside the name
  ASSERT_TRUE(write_request(path("in.xml"), settings, scene, name));
  std::string import = as_import_document(read("in.xml"));
  // Settings a request does not carry but an import document may.
  import.insert(import.find("\t\t<description>"),
                "\t\t<settings>\n\t\t\t<use_inches> 5 </use_inches>\n\t\t</settings>\n"
                "\t\t<user_interface>\n\t\t\t<eye> 1 2 3 </eye>\n\t\t\t<center> 4 5 6 </center>\n"
                "\t\t\t<floor_state> 0 2 0 1 </floor_state>\n\t\t</user_interface>\n");
  write("import.xml", import);

  auto lines = std::make_shared<Lines>();
  ImportedProject project;
  ImportResult r = import_request(path("import.xml"), project, console_into(lines));
  ASSERT_TRUE(r.ok()) << r.message;
  // The 5 given for use_inches is reported as 1: any nonzero flag counts as set. The same holds
  // for floor_state below, where 0 2 0 1 becomes 0 1 0 1.
  EXPECT_EQ(lines->out, "version: 3.0\nuse_inches: 1\nname: " + name + "\n");
  EXPECT_EQ(project.name, name);
  EXPECT_EQ(project.eye, (Vector3d{1, 2, 3}));
  EXPECT_EQ(project.center, (Vector3d{4, 5, 6}));
  EXPECT_EQ(project.floor_state, (std::array<uint8_t, 4>{0, 1, 0, 1}));
  const CalcSettings& s = project.settings;
  EXPECT_DOUBLE_EQ(s.wavelength, 0.1225);
  EXPECT_EQ(s.tx_position, settings.tx_position);
  // The request holds a direction with eight decimals, not the angles, so the axes are compared
  // instead of the angles, with a tolerance just above that rounding.
  Vector3d axis = dipole_axis(s.tx_orientation), want = dipole_axis(settings.tx_orientation);
  EXPECT_NEAR(axis.x, want.x, 1e-7);
  EXPECT_NEAR(axis.y, want.y, 1e-7);
  EXPECT_NEAR(axis.z, want.z, 1e-7);
  EXPECT_EQ(s.rx_isotropic, 1);
  EXPECT_DOUBLE_EQ(s.ppm, 3);
  EXPECT_EQ(s.method, Method::kRtx);
  EXPECT_EQ(s.icosahedron_depth, 7);
  EXPECT_EQ(s.icosahedron_step, 1000);
  EXPECT_EQ(s.bloom_k, 3u);
  EXPECT_EQ(s.bloom_m, 99u);

  // The architecture block becomes a scene file the scene reader accepts.
  ASSERT_EQ(extract_architecture(path("import.xml"), path("scene_1.xml")),
            ExtractStatus::kExtracted);
  Scene back;
  SceneReadResult read = read_scene(path("scene_1.xml"), back);
  ASSERT_TRUE(read.ok()) << read.message;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.wall_at(1)->material, 203);
}

// One way to spoil an otherwise valid import document, with the status and message it must lead
// to.
struct BadImport {
  const char* what;
  std::string insert;  // put before the description
  ImportResult::Status status;
  std::string message;  // '*' at the end: any line number
};

TEST_F(Documents, BadImportsChangeNothing) {
  ASSERT_TRUE(write_request(path("in.xml"), settings, scene, "p"));
  const std::string good = as_import_document(read("in.xml"));
  const BadImport cases[] = {
      {"pixels 0", "\t\t<images>\n\t\t\t<pixels> 0 </pixels>\n\t\t</images>\n",
       ImportResult::kFatal, "Pixels range should be 1-255...\n"},
      {"pixels 256", "\t\t<images>\n\t\t\t<pixels> 256 </pixels>\n\t\t</images>\n",
       ImportResult::kFatal, "Pixels range should be 1-255...\n"},
      {"depth 31", "\t\t<raytracing>\n\t\t\t<depth> 31 </depth>\n\t\t</raytracing>\n",
       ImportResult::kFatal, "MAX_DEPTH exceeded...\n"},
      {"unknown element", "\t\t<colour> 3 </colour>\n", ImportResult::kMalformed,
       "Import config parsing aborted at line *"},
      {"two numbers for three",
       "\t\t<user_interface>\n\t\t\t<eye> 1 2 </eye>\n"
       "\t\t</user_interface>\n",
       ImportResult::kMalformed, "Import config parsing aborted at line *"},
      {"description over 511 bytes",
       "\t\t<description> " + std::string(600, 'd') + " </description>\n", ImportResult::kMalformed,
       "Import config parsing aborted at line *"},
      {"not a number", "\t\t<method> two </method>\n", ImportResult::kMalformed,
       "Import config parsing aborted at line *"},
  };
  for (const BadImport& c : cases) {
    SCOPED_TRACE(c.what);
    std::string doc = good;
    // The fragment goes ahead of the description, so each case adds a single fault to the valid
    // document and leaves the rest as it was.
    doc.insert(doc.find("\t\t<description>"), c.insert);
    write("import.xml", doc);
    auto lines = std::make_shared<Lines>();
    ImportedProject project;
    // The valid part of the document carries the name "p", so a name that is still "unchanged"
    // afterwards shows that nothing from a refused document reached the project.
    project.name = "unchanged";
    project.settings.pixels = 16;
    ImportResult r = import_request(path("import.xml"), project, console_into(lines));
    EXPECT_EQ(r.status, c.status);
    // With a star, only the text before it is compared, so these cases do not depend on the line
    // where the parser stopped.
    if (c.message.back() == '*') {
      EXPECT_EQ(r.message.substr(0, c.message.size() - 1),
                c.message.substr(0, c.message.size() - 1));
    } else {
      EXPECT_EQ(r.message, c.message);
    }
    // A refused document is reported on normal output, whereas the file that is not found below is
    // reported on the error stream.
    EXPECT_NE(lines->out.find(r.message), std::string::npos);
    EXPECT_EQ(project.name, "unchanged");
    EXPECT_EQ(project.settings.pixels, 16);
  }

  auto lines = std::make_shared<Lines>();
  ImportedProject project;
  ImportResult r = import_request(path("nothing.xml"), project, console_into(lines));
  EXPECT_EQ(r.status, ImportResult::kNotFound);
  EXPECT_EQ(lines->err, "Error! Imported file not found: (" + path("nothing.xml") + ")\n");
}

TEST_F(Documents, ArchitectureBlockMustBeTwoTabsDeepAndClosed) {
  ASSERT_TRUE(write_request(path("in.xml"), settings, scene, "p"));
  write("scene.xml", "previous scene");
  // The request document itself has the block one tab deep: not an import document.
  EXPECT_EQ(extract_architecture(path("in.xml"), path("scene.xml")), ExtractStatus::kMissing);
  std::string import = as_import_document(read("in.xml"));
  // Cut just before the closing tag, so the block opens properly but never ends.
  std::string unterminated = import.substr(0, import.find("\t\t</architecture>"));
  write("cut.xml", unterminated);
  EXPECT_EQ(extract_architecture(path("cut.xml"), path("scene.xml")), ExtractStatus::kMissing);
  // Holds after both failures: the target may be replaced only once a complete block has been
  // found, otherwise a bad document would destroy the scene already there.
  EXPECT_EQ(read("scene.xml"), "previous scene");

  // CR LF line ends are accepted and not copied.
  std::string crlf;
  for (char c : import) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  write("crlf.xml", crlf);
  ASSERT_EQ(extract_architecture(path("crlf.xml"), path("scene.xml")), ExtractStatus::kExtracted);
  std::string scene_file = read("scene.xml");
  EXPECT_EQ(scene_file.find('\r'), std::string::npos);
  // A scene that cannot be written is not a document without a building.
  EXPECT_EQ(extract_architecture(path("crlf.xml"), path("no/folder/scene.xml")),
            ExtractStatus::kUnwritable);
  // 39 bytes of declaration plus 17 of the opening tag make 56, line feeds included. The block
  // gets its own declaration and keeps its two tabs. The text was read before the unwritable
  // attempt, so that call has no influence here.
  EXPECT_EQ(scene_file.substr(0, 56),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\t\t<architecture>\n");

  auto lines = std::make_shared<Lines>();
  // An input that cannot be opened has its own status, distinct from one that opens but has no
  // usable block.
  EXPECT_EQ(extract_architecture(path("none.xml"), path("scene.xml"), console_into(lines)),
            ExtractStatus::kUnreadable);
  EXPECT_EQ(lines->err, "Error: File cannot be opened: (" + path("none.xml") + ")\n");
}

}  // namespace
}  // namespace korvane
