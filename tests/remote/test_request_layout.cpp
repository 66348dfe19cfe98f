// The request document of a small building, byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>

#include "client_fixture.h"
#include "model/scene.h"
#include "model/scene_file.h"
#include "platform/md5.h"
#include "remote/remote_calculation.h"
#include "remote/request_document.h"

namespace korvane {
namespace {

// A window with one opening and one stored surface, and a hidden floor plan.
const char* kBuilding =
    "<architecture><scene>"
    "<window><material> 4 2 </material><texture> 3 </texture><tex_height> 1.5 </tex_height>"
    "<dimension> 2 0.2 1.5 </dimension><rotation> 0 0 0.5 </rotation>"
    "<translation> 1 2 0.5 </translation><separating_floors> 0 </separating_floors>"
    "<floor> 1 </floor>"
    "<hole><dimension> 0.5 0.75 </dimension><rotation> 0.25 </rotation>"
    "<translation> 0.5 0.25 </translation></hole>"
    "<surfaces><surface id=\"0\"><point e=\"1\"> 0 0 0 </point><point e=\"0\"> 2 0 0 </point>"
    "<point e=\"1\"> 2 0 1.5 </point></surface></surfaces>"
    "</window>"
    "<floorplan><visible> 0 </visible><dimension> 12 0 8 </dimension>"
    "<rotation> 0 0 0 </rotation><translation> -1 -2 0 </translation></floorplan>"
    "</scene></architecture>";

// The expected text fixes the number formats: lengths, positions and powers carry eight decimals,
// the frequency two, and the two power limits use exponent form. The building's numbers are
// rewritten in the same way, so 1.5 in kBuilding comes back as 1.50000000. The edges block is
// written empty although kBuilding has none, and the hidden floor plan is kept with visible 0.
const char* kExpected =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config>\n"
    "\t<version> 3.0 </version>\n"
    "\t<request_id> 7 </request_id>\n"
    "\t<description> <![CDATA[Hall]]> </description>\n"
    "\t<transmitter>\n"
    "\t\t<wavelength> 0.12500000 </wavelength>\n"
    "\t\t<frequency> 2.40 </frequency>\n"
    "\t\t<position> 1.00000000 2.00000000 3.00000000 </position>\n"
    "\t\t<direction> 0.00000000 0.00000000 1.00000000 </direction>\n"
    "\t\t<isotropic> 0 </isotropic>\n"
    "\t\t<power> 0.05000000 </power>\n"
    "\t</transmitter>\n"
    "\t<receivers>\n"
    "\t\t<area>\n"
    "\t\t\t<dimension> 4.00000000 4.00000000 </dimension>\n"
    "\t\t\t<rotation> 0.00000000 0.00000000 0.00000000 </rotation>\n"
    "\t\t\t<translation> -1.00000000 -1.00000000 1.00000000 </translation>\n"
    "\t\t\t<ppm> 2.00000000 </ppm>\n"
    "\t\t</area>\n"
    "\t\t<position> 2.00000000 2.00000000 1.00000000 </position>\n"
    "\t\t<direction> 1.00000000 0.00000000 0.00000000 </direction>\n"
    "\t\t<isotropic> 1 </isotropic>\n"
    "\t</receivers>\n"
    "\t<method> 1 </method>\n"
    "\t<random>\n"
    "\t\t<!--number of random steps-->\n"
    "\t\t<steps> 16 </steps>\n"
    "\t\t<!--number of rays per step given as icosahedron subdivision depth-->\n"
    "\t\t<rays_per_step> 6 </rays_per_step>\n"
    "\t</random>\n"
    "\t<raytracing>\n"
    "\t\t<depth> 4 </depth>\n"
    "\t\t<accumulate> 7 </accumulate>\n"
    "\t\t<rx_radius> 0.02000000 </rx_radius>\n"
    "\t\t<diffraction>\n"
    "\t\t\t<edge_radius> 0.01000000 </edge_radius>\n"
    "\t\t</diffraction>\n"
    "\t\t<bloom>\n"
    "\t\t\t<k> 14 </k>\n"
    "\t\t\t<m> 191712 </m>\n"
    "\t\t</bloom>\n"
    "\t\t<power_limit>\n"
    "\t\t\t<max_amp> 1.250000e-07 </max_amp>\n"
    "\t\t\t<max_d_to_a> 5.000000e-01 </max_d_to_a>\n"
    "\t\t</power_limit>\n"
    "\t\t<cir_entries> 1 </cir_entries>\n"
    "\t</raytracing>\n"
    "\t<architecture>\n"
    "\t\t<scene>\n"
    "\t\t\t<window>\n"
    "\t\t\t\t<material> 4 2 </material>\n"
    "\t\t\t\t<texture> 3 </texture>\n"
    "\t\t\t\t<tex_height> 1.50000000 </tex_height>\n"
    "\t\t\t\t<dimension> 2.00000000 0.20000000 1.50000000 </dimension>\n"
    "\t\t\t\t<rotation> 0.00000000 0.00000000 0.50000000 </rotation>\n"
    "\t\t\t\t<translation> 1.00000000 2.00000000 0.50000000 </translation>\n"
    "\t\t\t\t<separating_floors> 0 </separating_floors>\n"
    "\t\t\t\t<floor> 1 </floor>\n"
    "\t\t\t\t<hole>\n"
    "\t\t\t\t\t<dimension> 0.50000000 0.75000000 </dimension>\n"
    "\t\t\t\t\t<rotation> 0.25000000 </rotation>\n"
    "\t\t\t\t\t<translation> 0.50000000 0.25000000 </translation>\n"
    "\t\t\t\t</hole>\n"
    "\t\t\t\t<surfaces>\n"
    "\t\t\t\t\t<surface id=\"0\">\n"
    "\t\t\t\t\t\t<point e=\"1\"> 0.00000000 0.00000000 0.00000000 </point>\n"
    "\t\t\t\t\t\t<point e=\"0\"> 2.00000000 0.00000000 0.00000000 </point>\n"
    "\t\t\t\t\t\t<point e=\"1\"> 2.00000000 0.00000000 1.50000000 </point>\n"
    "\t\t\t\t\t</surface>\n"
    "\t\t\t\t</surfaces>\n"
    "\t\t\t\t<edges>\n"
    "\t\t\t\t</edges>\n"
    "\t\t\t</window>\n"
    "\t\t\t<floorplan>\n"
    "\t\t\t\t<visible> 0 </visible>\n"
    "\t\t\t\t<dimension> 12.00000000 0.00000000 8.00000000 </dimension>\n"
    "\t\t\t\t<rotation> 0.00000000 0.00000000 0.00000000 </rotation>\n"
    "\t\t\t\t<translation> -1.00000000 -2.00000000 0.00000000 </translation>\n"
    "\t\t\t</floorplan>\n"
    "\t\t</scene>\n"
    "\t</architecture>\n"
    "</config>\n";

// A changed space, tab, decimal or element order in the request makes this test fail. The message
// id is the MD5 of the document, so such a change would also give the same building another id.
TEST(RequestLayout, SmallBuildingByteForByte) {
  std::string templ = (std::filesystem::path(::testing::TempDir()) / "korvane_layout_XXXXXX");
  // mkdtemp replaces the six X in place, so it needs a writable string, and templ holds the real
  // folder name only after this call.
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const std::string path = templ + "/in.xml";

  Scene scene;
  const std::string building = kBuilding;
  // The scene comes from the real reader, so the expected text covers reading and writing
  // together.
  ASSERT_TRUE(read_scene_memory(building.data(), building.size(), scene).ok());
  CalcSettings s = CalcSettings::defaults(false);
  s.method = Method::kRandom;
  // The frequency in the document follows from this value: 299792458 / 0.125 is about 2.398e9 Hz,
  // written in GHz as 2.40.
  s.wavelength = 0.125;
  s.tx_position = {1, 2, 3};
  // Zero angles leave the transmitter pointing along z, which the document states as direction 0 0
  // 1.
  s.tx_orientation = {0, 0, 0};
  s.power = 0.05;
  s.rx_dimension[0] = s.rx_dimension[1] = 4;
  s.rx_rotation = {0, 0, 0};
  s.rx_translation = {-1, -1, 1};
  s.set_ppm(2);
  s.rx_position = {2, 2, 1};
  // A quarter turn about the second axis carries the z direction to 1 0 0. The cosine of this
  // angle is not exactly zero in floating point, but the eight decimals round the rest away.
  s.rx_orientation = {0, std::numbers::pi / 2, 0};
  s.rx_isotropic = 1;
  s.random_steps = 16;
  s.random_step_depth = 6;
  s.depth = 4;
  s.accumulate = 7;
  s.rx_radius = 0.02;
  s.edge_radius = 0.01;
  s.bloom_k = 14;
  s.bloom_m = 191712;
  // A float cannot hold 1.25e-7 exactly; the six decimals of the exponent form are few enough that
  // the error does not show in the text.
  s.max_amp = 1.25e-7f;
  s.max_d_to_a = 0.5f;
  // s.num is not assigned by hand in this test, so the call stands after the area and the ppm have
  // been set. The expected document shows 1 entry.
  s.cir_entries = cir_entries_for(s.num);
  s.request_id = 7;
  ASSERT_TRUE(write_request(path, s, scene, "Hall"));
  const std::string written = test::read_file(path);
  EXPECT_EQ(written, kExpected);
  // Both sides hash the same bytes here, one from the file and one from memory, so the file form
  // adds nothing of its own, such as the path.
  EXPECT_EQ(md5_text_file(path), md5_bytes(kExpected, std::strlen(kExpected)));

  // The same document with CR LF line ends has the same message id.
  std::string crlf;
  // The second branch builds a std::string so that both branches have one common type; a plain
  // char there would not compile beside the string literal.
  for (const char* c = kExpected; *c != '\0'; ++c) crlf += *c == '\n' ? "\r\n" : std::string(1, *c);
  test::write_file(path, crlf);
  EXPECT_EQ(md5_text_file(path), md5_bytes(kExpected, std::strlen(kExpected)));
  std::filesystem::remove_all(templ);
}

}  // namespace
}  // namespace korvane
