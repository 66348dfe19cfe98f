/*
 * Checks the configuration reader and writer against each other and against literal text. Small
 * XML fragments go through load_config_from_buffer, which fills a Config and returns a ReadStatus
 * with a code, a message and a flag for standard output; the tests then look at the fields or the
 * status. In the other direction, config_to_xml, write_project and write_snapshot turn Configs
 * built by hand or by the fixtures into text, which is compared with a fixed layout or loaded
 * again and written a second time. The last test takes the same path through real files in a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "config_fixture.h"
#include "persistence/config.h"
#include "persistence/snapshot.h"
#include "platform/atomic_file.h"

namespace korvane {
namespace {

using test::make_config;

// The fragment is spliced in as it is, without escaping, so a caller can pass several elements,
// unknown ones or broken markup. No newline is added.
std::string wrap_settings(const std::string& inner) {
  return "<config><settings>" + inner + "</settings></config>";
}

// Builds exactly one project around the fragment, so after a successful load the values are found
// at project(0)->settings().
std::string wrap_raytracing(const std::string& inner) {
  return "<config><projects><project><raytracing>" + inner +
         "</raytracing></project></projects></config>";
}

// The expected values are written out as literals, so changing a default in the settings type
// fails here. Such a change also alters what existing files mean, because an element missing from
// a file takes the default.
TEST(Config, EmptyRootGivesDefaults) {
  Config c;
  ASSERT_TRUE(load_config_from_buffer("<config/>", c).ok());
  const GlobalSettings d;
  EXPECT_EQ(c.settings.version, "3.0");
  EXPECT_EQ(c.settings.width, 1024);
  EXPECT_EQ(c.settings.height, 1024);
  EXPECT_EQ(c.settings.pos_x, -1);
  EXPECT_EQ(c.settings.pos_y, -1);
  EXPECT_EQ(c.settings.fullscreen, 0);
  EXPECT_EQ(c.settings.history_ind, -1);
  EXPECT_EQ(c.settings.contours, 1);
  EXPECT_EQ(c.settings.info, 2);
  EXPECT_EQ(c.settings.use_inches, 0);
  EXPECT_EQ(c.settings.file_cnt, 0);
  EXPECT_EQ(c.settings.help, 65535);
  EXPECT_TRUE(c.history.empty());
}

// Integer settings and flags convert by different rules, so the same kind of input gives different
// results: 2.9 becomes 2 for the integer info, while 0.5 becomes 1 for the flag use_inches,
// because a flag asks whether the number is non-zero.
TEST(Config, SettingConversions) {
  struct Case {
    const char* xml;
    // A row sets one of these two member pointers and leaves the other null. Two are needed
    // because the integer settings are int32_t and the flags uint8_t, and a pointer to member has
    // one exact type.
    int32_t GlobalSettings::*int_field;
    uint8_t GlobalSettings::*flag_field;
    int32_t expected;
  };
  // A prefix selects the base: 0x10 is 16 and 010 is octal 8. Blanks around a value are skipped,
  // and reading stops at the first character that does not fit, so 12abc gives 12. A flag of -3 is
  // stored as 1, not as -3. The vfov row shows that an element without effect does not disturb the
  // width after it.
  const Case cases[] = {
      {"<help> 0x10 </help>", &GlobalSettings::help, nullptr, 16},
      {"<help>010</help>", &GlobalSettings::help, nullptr, 8},
      {"<width> -5 </width>", &GlobalSettings::width, nullptr, -5},
      {"<file_cnt>2147483647</file_cnt>", &GlobalSettings::file_cnt, nullptr, 2147483647},
      {"<info> 2.9 </info>", &GlobalSettings::info, nullptr, 2},
      {"<info>0</info>", &GlobalSettings::info, nullptr, 0},
      {"<use_inches> 0.5 </use_inches>", nullptr, &GlobalSettings::use_inches, 1},
      {"<use_inches>0</use_inches>", nullptr, &GlobalSettings::use_inches, 0},
      {"<contours>-3</contours>", nullptr, &GlobalSettings::contours, 1},
      {"<contours>0.0</contours>", nullptr, &GlobalSettings::contours, 0},
      {"<vfov> 40 </vfov><width>7</width>", &GlobalSettings::width, nullptr, 7},
      {"<width>12abc</width>", &GlobalSettings::width, nullptr, 12},
  };
  for (const Case& k : cases) {
    Config c;
    ReadStatus s = load_config_from_buffer(wrap_settings(k.xml), c);
    // A failed load ends the whole test here, since the fields compared below would mean nothing;
    // the XML and the reader's message identify the row.
    ASSERT_TRUE(s.ok()) << k.xml << ": " << s.message;
    // A null pointer to member tests false, so the row is checked through the pointer it did set.
    // Dereferencing the null one would be undefined behaviour.
    if (k.int_field) {
      EXPECT_EQ(c.settings.*k.int_field, k.expected) << k.xml;
    }
    if (k.flag_field) {
      EXPECT_EQ(c.settings.*k.flag_field, k.expected) << k.xml;
    }
  }
}

// Comparing the complete written text, not single fields, catches an effect of the element on
// anything the writer puts out.
TEST(Config, VfovIsAcceptedAndChangesNothing) {
  Config a, b;
  ASSERT_TRUE(load_config_from_buffer(wrap_settings("<vfov>40</vfov>"), a).ok());
  ASSERT_TRUE(load_config_from_buffer("<config/>", b).ok());
  EXPECT_EQ(config_to_xml(a), config_to_xml(b));
}

// The version is not parsed as a number: the tab and blanks at the ends are trimmed, while the
// blank inside "2.5 beta" stays.
TEST(Config, VersionIsKeptAsText) {
  Config c;
  ASSERT_TRUE(load_config_from_buffer("<config><version>\t 2.5 beta </version></config>", c).ok());
  EXPECT_EQ(c.settings.version, "2.5 beta");
}

// Two families of failure share the code kFatal. Structural and conversion errors carry a message
// with a line number and leave to_stdout false; depth and pixels out of range carry a fixed text
// and set to_stdout.
TEST(Config, FatalCases) {
  struct Case {
    const char* name;
    std::string xml;
    std::string message;  // exact; empty: "Config ... at line ..."
    bool to_stdout;
  };
  // The range rows sit just outside the limits: depth 31 against a maximum of 30, pixels 0 and 256
  // against 1 to 255. The row with 0x1f, which is 31, shows that the limit is applied to the
  // converted number and not to its spelling.
  const Case cases[] = {
      {"width not a number", wrap_settings("<width>wide</width>"), "", false},
      {"empty width", wrap_settings("<width></width>"), "", false},
      {"unknown setting", wrap_settings("<colour>1</colour>"), "", false},
      {"unknown top element", "<config><extra/></config>", "", false},
      {"wrong root", "<configuration/>", "", false},
      {"setting in wrong place", "<config><width>1</width></config>", "", false},
      {"child in value", wrap_settings("<width><b/></width>"), "", false},
      {"project outside projects", "<config><project/></config>", "", false},
      {"snapshot outside snapshots",
       "<config><projects><project><snapshot/></project></projects></config>", "", false},
      {"unknown snapshot element",
       "<config><projects><project><snapshots><snapshot><colour>1</colour></snapshot>"
       "</snapshots></project></projects></config>",
       "", false},
      {"floor_state with three values",
       "<config><projects><project><user_interface><floor_state>1 0 1</floor_state>"
       "</user_interface></project></projects></config>",
       "", false},
      {"malformed", "<config><settings></config>", "", false},
      {"not xml", "plain text", "", false},
      {"empty document", "", "", false},
      {"depth 31", wrap_raytracing("<depth>31</depth>"), "MAX_DEPTH exceeded...\n", true},
      {"pixels 0", wrap_raytracing("<pixels>0</pixels>"), "Pixels range should be 1-255...\n",
       true},
      {"pixels 256", wrap_raytracing("<pixels>256</pixels>"), "Pixels range should be 1-255...\n",
       true},
      {"depth hex 0x1f", wrap_raytracing("<depth>0x1f</depth>"), "MAX_DEPTH exceeded...\n", true},
  };
  for (const Case& k : cases) {
    Config c;
    ReadStatus s = load_config_from_buffer(k.xml, c);
    EXPECT_EQ(s.code, ReadStatus::kFatal) << k.name;
    EXPECT_EQ(s.to_stdout, k.to_stdout) << k.name;
    if (k.message.empty()) {
      // rfind with position 0 can match only at the very start, so this is a prefix test that does
      // not search the rest of the message.
      EXPECT_EQ(s.message.rfind("Config ", 0), 0u) << k.name << ": " << s.message;
      EXPECT_NE(s.message.find(" at line "), std::string::npos) << k.name;
    } else {
      EXPECT_EQ(s.message, k.message) << k.name;
    }
    // Several rows fail deep inside a project, after its opening tag was read. The half-read
    // project must not remain in the history, or a caller could go on with incomplete data.
    EXPECT_TRUE(c.history.empty()) << k.name;
  }
}

TEST(Config, StoppedParseSaysParsingAborted) {
  Config c;
  ReadStatus s = load_config_from_buffer("<config>\n<settings>\n<width>x</width>", c);
  EXPECT_EQ(s.message, "Config parsing aborted at line 3\n");
}

// Both ends of the pixels range and the upper end of depth belong to the accepted values. The
// second load reuses the same Config: project(0) then has pixels 255, not 1, so a load replaces
// the earlier history instead of adding behind it.
TEST(Config, DepthAndPixelsLimitsAreAccepted) {
  Config c;
  ASSERT_TRUE(
      load_config_from_buffer(wrap_raytracing("<depth>30</depth><pixels>1</pixels>"), c).ok());
  EXPECT_EQ(c.project(0)->settings().depth, 30);
  EXPECT_EQ(c.project(0)->settings().pixels, 1);
  ASSERT_TRUE(load_config_from_buffer(wrap_raytracing("<pixels>255</pixels>"), c).ok());
  EXPECT_EQ(c.project(0)->settings().pixels, 255);
}

// Elements such as coloring, signal_exists, checklist_off and the fan_out under raytracing are
// accepted without an error, unlike unknown names. The icosahedron_step of 12 is accepted too but
// does not reach the setting, which reads 40962. What the file leaves out takes the defaults
// checked below.
TEST(Config, ProjectDefaultsAndIgnoredElements) {
  Config c;
  ASSERT_TRUE(load_config_from_buffer(
                  "<config><projects><project><coloring>3</coloring>"
                  "<user_interface><signal_exists>1</signal_exists><checklist_off>0.5"
                  "</checklist_off><coloring>1</coloring></user_interface>"
                  "<raytracing><fan_out>4</fan_out><icosahedron_step>12</icosahedron_step>"
                  "</raytracing></project></projects></config>",
                  c)
                  .ok());
  const Project* p = c.project(0);
  // project(0) returns a pointer, so this has to stop the test before the lines below dereference
  // it.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->description, "<unnamed>");
  EXPECT_EQ(p->architecture, "scene.xml");
  EXPECT_EQ(p->eye.z, 10.549325);
  EXPECT_EQ(p->center.z, 1.0);
  EXPECT_EQ(p->edit_mode, 2);
  EXPECT_EQ(p->edited_box, 1u);
  EXPECT_EQ(p->edited_hole, 0xffffffu);
  EXPECT_EQ(p->settings().icosahedron_step, 40962);
  EXPECT_TRUE(p->snapshots.empty());
}

// Trimming also reaches inside a CDATA section, so the description " x " becomes "x". The
// floor_state values 0 2 -1 0x0 are reduced to 0 1 1 0. The transmitter's 0.25 counts as non-zero
// and gives 1. The depth of -2 is kept, so the limit on depth does not turn away negative numbers.
TEST(Config, ProjectValueConversions) {
  Config c;
  ASSERT_TRUE(load_config_from_buffer(
                  "<config><projects><project><description>  <![CDATA[ x ]]>\t</description>"
                  "<user_interface><floor_state>0 2 -1 0x0</floor_state>"
                  "<edited_box>0xffffff</edited_box></user_interface>"
                  "<transmitter><isotropic>0.25</isotropic></transmitter>"
                  "<receivers><isotropic>3</isotropic></receivers>"
                  "<raytracing><all_sides>5</all_sides><depth>-2</depth></raytracing>"
                  "</project></projects></config>",
                  c)
                  .ok());
  const Project* p = c.project(0);
  EXPECT_EQ(p->description, "x");
  EXPECT_EQ(p->floor_state(), (std::array<uint8_t, 4>{0, 1, 1, 0}));
  EXPECT_EQ(p->edited_box, 0xffffffu);
  EXPECT_EQ(p->settings().tx_isotropic, 1);
  EXPECT_EQ(p->settings().rx_isotropic, 1);
  EXPECT_EQ(p->settings().all_sides, 1);
  EXPECT_EQ(p->settings().depth, -2);
  // The receiver flag is read as an integer: 0.5 is 0.
  ASSERT_TRUE(load_config_from_buffer(
                  "<config><projects><project><receivers><isotropic>0.5</isotropic></receivers>"
                  "</project></projects></config>",
                  c)
                  .ok());
  EXPECT_EQ(c.project(0)->settings().rx_isotropic, 0);
}

// The reader computes some fields from others. num is 12 * 9 = 108. The area's minimum is the
// translation (1, 2, 1.5), and its maximum adds the dimension 4 by 3, giving (5, 5, 1.5); the
// dimension has no height, so z stays the same. A mac of 4294967295 needs the full unsigned 32-bit
// range.
TEST(Config, SnapshotReadingComputesDerivedFields) {
  Config c;
  ASSERT_TRUE(
      load_config_from_buffer("<config><projects><project><snapshots><snapshot>"
                              "<rx_area_dimension>4 3</rx_area_dimension>"
                              "<rx_area_translation>1 2 1.5</rx_area_translation>"
                              "<rx_area_numx>12</rx_area_numx><rx_area_numy>9</rx_area_numy>"
                              "<time>4.5</time><fan_out>2</fan_out><mac>4294967295</mac>"
                              "<isotropic>0</isotropic>"
                              "</snapshot></snapshots></project></projects></config>",
                              c)
          .ok());
  // at() throws if no snapshot was read, which fails the test instead of reading past the end. The
  // reference points into c, so c must not be loaded again while it is in use.
  const Snapshot& s = c.project(0)->snapshots.at(0);
  EXPECT_EQ(s.num, 108);
  EXPECT_EQ(s.rx_area_min.x, 1.0);
  EXPECT_EQ(s.rx_area_max.x, 5.0);
  EXPECT_EQ(s.rx_area_max.y, 5.0);
  EXPECT_EQ(s.rx_area_max.z, 1.5);
  // Arguments are row and column: the translation sits in the last column, x in row 0 and z in row
  // 2.
  EXPECT_EQ(s.rx_area_transform.at(0, 3), 1.0);
  EXPECT_EQ(s.rx_area_transform.at(2, 3), 1.5);
  EXPECT_EQ(s.mac, 4294967295u);
  EXPECT_EQ(s.isotropic, 0);
  // From here on the values are defaults, because the input has no element for them.
  EXPECT_EQ(s.min_db, 40.0);
  EXPECT_EQ(s.max_db, 120.0);
  EXPECT_EQ(s.method, Method::kLocal);
  EXPECT_EQ(s.file_name, "snapshot.png");
}

// Pins the whole text, including tabs, comments, element order and the blanks around values, so
// any change to the layout has to be made here as well. An empty history still writes the opening
// and closing projects tags on separate lines.
TEST(Config, LayoutOfSettingsIsExact) {
  Config c;
  EXPECT_EQ(config_to_xml(c),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!--wifi planner global configuration with history-->\n"
            "<config>\n"
            "\t<version> 3.0 </version>\n"
            "\t<!--global settings-->\n"
            "\t<settings>\n"
            "\t\t<width> 1024 </width>\n"
            "\t\t<height> 1024 </height>\n"
            "\t\t<pos_x> -1 </pos_x>\n"
            "\t\t<pos_y> -1 </pos_y>\n"
            "\t\t<fullscreen> 0 </fullscreen>\n"
            "\t\t<history_ind> -1 </history_ind>\n"
            "\t\t<project_offset> 0 </project_offset>\n"
            "\t\t<contours> 1 </contours>\n"
            "\t\t<info> 2 </info>\n"
            "\t\t<use_inches> 0 </use_inches>\n"
            "\t\t<file_cnt> 0 </file_cnt>\n"
            "\t\t<help> 65535 </help>\n"
            "\t</settings>\n"
            "\t<!--history-->\n"
            "\t<projects>\n"
            "\t</projects>\n"
            "</config>\n");
}

// A snapshot is written with the elements of its own method and without those of the other two.
// Both directions are tested, since a block written for the wrong method would still leave the
// wanted elements in place.
TEST(Config, SnapshotBlocksDependOnMethod) {
  using test::make_snapshot;
  struct Case {
    int32_t method;
    // The present entries are complete elements with their values. The absent ones are bare
    // substrings, so "icosahedron" rules out both icosahedron_depth and icosahedron_step in
    // whatever form they are written.
    std::vector<const char*> present, absent;
  };
  const Case cases[] = {
      {2,
       {"<resolution> 1024 </resolution>", "<surfaces> 4000000000 </surfaces>",
        "<interactions> 1234 </interactions>", "<ray_time> 1.50000000 </ray_time>",
        "<mwm_time> 0.25000000 </mwm_time>"},
       {"rx_radius", "icosahedron", "random_steps", "max_taps", "gpu_time"}},
      {1,
       {"<rx_radius> 0.01600000 </rx_radius>", "<random_steps> 16 </random_steps>",
        "<random_step_depth> 6 </random_step_depth>", "<max_taps> 10000 </max_taps>",
        "<bloom_m> 123456789 </bloom_m>", "<gpu_time> 2.50000000 </gpu_time>"},
       {"icosahedron_depth", "resolution", "surfaces", "ray_time"}},
      {0,
       {"<icosahedron_depth> 9 </icosahedron_depth>",
        "<icosahedron_step> 40962 </icosahedron_step>",
        "<preproc_time> 0.12500000 </preproc_time>"},
       {"random_steps", "resolution", "mwm_time"}},
  };
  for (const Case& k : cases) {
    std::string out;
    // The last argument is the indentation of the snapshot tag itself; its children get one tab
    // more, which is why the checks below expect four tabs for the tag and five for the elements.
    // The 5 shows up again in the description "Run 5".
    write_snapshot(out, make_snapshot(k.method, 5), "\t\t\t\t");
    EXPECT_EQ(out.rfind("\t\t\t\t<snapshot>\n\t\t\t\t\t<description> <![CDATA[Run 5", 0), 0u);
    for (const char* p : k.present) EXPECT_NE(out.find(p), std::string::npos) << k.method << p;
    for (const char* a : k.absent) EXPECT_EQ(out.find(a), std::string::npos) << k.method << a;
    EXPECT_NE(out.find("\t\t\t\t\t<floor_state> 1 0 1 0 </floor_state>\n"), std::string::npos);
    EXPECT_NE(out.find("\t\t\t\t\t<accumulate> 7 </accumulate>\n"), std::string::npos);
    // Matching across the newline to the closing tag fixes mac as the last element of the block.
    EXPECT_NE(out.find("\t\t\t\t\t<mac> 3735928559 </mac>\n\t\t\t\t</snapshot>\n"),
              std::string::npos);
  }
}

// The start and the end are compared in full and the middle is only sampled. With no snapshots in
// the project, the expected tail holds an empty pair of snapshots tags.
TEST(Config, ProjectBlockStartsAsLaidOut) {
  Config c = make_config(1, 0);
  std::string out;
  write_project(out, *c.history[0], "\t\t");
  const std::string head =
      "\t\t<project>\n"
      "\t\t\t<description> <![CDATA[Büro 3 – Süd]]> </description>\n"
      "\t\t\t<architecture> scene_1.xml </architecture>\n"
      "\t\t\t<user_interface>\n"
      "\t\t\t\t<eye> 3.25000000 -4.50000000 12.00000000 </eye>\n"
      "\t\t\t\t<center> 1.50000000 1.50000000 1.00000000 </center>\n"
      "\t\t\t\t<edit_mode> 1 </edit_mode>\n"
      "\t\t\t\t<edited_box> 7 </edited_box>\n"
      "\t\t\t\t<edited_hole> 16777215 </edited_hole>\n"
      "\t\t\t\t<min_db> 50.00000000 </min_db>\n"
      "\t\t\t\t<max_db> 110.00000000 </max_db>\n"
      "\t\t\t\t<floor_state> 0 1 0 1 </floor_state>\n"
      "\t\t\t</user_interface>\n"
      "\t\t\t<transmitter>\n"
      "\t\t\t\t<wavelength> 0.12250000 </wavelength>\n";
  // substr stops at the end of a shorter string, so a truncated output shows up as a plain
  // mismatch.
  EXPECT_EQ(out.substr(0, head.size()), head);
  const std::string tail =
      "\t\t\t\t<bloom_m> 99 </bloom_m>\n"
      "\t\t\t</raytracing>\n"
      "\t\t\t<snapshots>\n"
      "\t\t\t</snapshots>\n"
      "\t\t</project>\n";
  // Sizes are unsigned: if the output were shorter than the tail, the subtraction below would wrap
  // to a huge position and substr would throw.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_NE(out.find("\t\t\t\t<power_limit> 4294967295 </power_limit>\n"), std::string::npos);
  EXPECT_NE(
      out.find("\t\t\t\t<!--simulate isotropic transmit-->\n\t\t\t\t<isotropic> 1 </isotropic>"),
      std::string::npos);
}

// Equal text after a second write shows that reading loses nothing the writer puts out. It cannot
// show a value missing from both texts, so single fields are checked as well, among them numbers
// above the signed 32-bit range and descriptions with "]]>" inside.
TEST(Config, RoundTripIsByteExact) {
  Config c = make_config(4, 6);  // snapshots of all three methods in every project
  const std::string first = config_to_xml(c);
  Config back;
  ReadStatus s = load_config_from_buffer(first, back);
  ASSERT_TRUE(s.ok()) << s.message;
  EXPECT_EQ(config_to_xml(back), first);
  ASSERT_EQ(back.size(), 4);
  EXPECT_EQ(back.project(0)->description, "Büro 3 – Süd");
  EXPECT_EQ(back.project(1)->description, "a]]>b");
  EXPECT_EQ(back.project(0)->snapshots[0].description, "Run 2 – Süd ]]> <&>");
  EXPECT_EQ(back.project(0)->settings().power_limit, 4294967295u);
  EXPECT_EQ(back.project(0)->snapshots[2].method, Method::kLocal);
  EXPECT_EQ(back.project(0)->snapshots[2].surfaces, 4000000000u);
  EXPECT_EQ(back.project(0)->snapshots[0].surfaces, 0u);  // method 0 does not store it
  EXPECT_EQ(back.settings.help, 0x1f0);
  EXPECT_EQ(back.settings.use_inches, 1);
  // "]]>" is split across two CDATA sections rather than ending the first.
  EXPECT_NE(first.find("<![CDATA[a]]]]><![CDATA[>b]]>"), std::string::npos);
}

// Layered walls and losses by material are kept by the project and by its snapshots, and a
// project that never chose them is written without them.
TEST(Config, WallModelAndMultiWallLossesRoundTripOnlyWhenChosen) {
  Config c = make_config(1, 2);
  const std::string plain = config_to_xml(c);
  EXPECT_EQ(plain.find("<walls>"), std::string::npos);
  EXPECT_EQ(plain.find("<mwm_losses>"), std::string::npos);
  // The two choices are put on different snapshots, walls on the second and losses on the first,
  // so that a value carried over from the project or the neighbouring snapshot would be noticed.
  c.project(0)->settings().wall_model = kWallsLayered;
  c.project(0)->settings().mwm_losses = kMwmLossesMaterials;
  c.project(0)->snapshots[1].wall_model = kWallsLayered;
  c.project(0)->snapshots[0].mwm_losses = kMwmLossesMaterials;
  const std::string chosen = config_to_xml(c);
  Config back;
  ReadStatus s = load_config_from_buffer(chosen, back);
  ASSERT_TRUE(s.ok()) << s.message;
  EXPECT_EQ(config_to_xml(back), chosen);
  EXPECT_EQ(back.project(0)->settings().wall_model, kWallsLayered);
  EXPECT_EQ(back.project(0)->settings().mwm_losses, kMwmLossesMaterials);
  EXPECT_EQ(back.project(0)->snapshots[1].wall_model, kWallsLayered);
  // This snapshot never chose its losses, so it reads back as kMwmLossesClasses although both the
  // project and the first snapshot use materials.
  EXPECT_EQ(back.project(0)->snapshots[1].mwm_losses, kMwmLossesClasses);
  EXPECT_EQ(back.project(0)->snapshots[0].mwm_losses, kMwmLossesMaterials);
  // An unknown value reads as the default.
  Config odd;
  ASSERT_TRUE(load_config_from_buffer(wrap_raytracing("<walls> 7 </walls>"), odd).ok());
  EXPECT_EQ(odd.project(0)->settings().wall_model, kWallsSingle);
}

// The local engines' workers: kept by the project only when set, so that a project that never
// set them is written byte for byte as before and a file without the element reads as one per
// core; a number out of range reads as one per core too.
TEST(Config, ThreadsRoundTripOnlyWhenSet) {
  Config c = make_config(1, 2);
  const std::string plain = config_to_xml(c);
  EXPECT_EQ(plain.find("<threads>"), std::string::npos);
  Config old;
  ASSERT_TRUE(load_config_from_buffer(plain, old).ok());
  EXPECT_EQ(old.project(0)->settings().threads, 0);
  EXPECT_EQ(config_to_xml(old), plain);
  c.project(0)->settings().threads = 4;
  const std::string set = config_to_xml(c);
  // The search text is 23 characters long: 9 for the opening tag, 3 for the number with its
  // blanks, 10 for the closing tag and 1 for the newline. The same 23 is used below to step past
  // it.
  const size_t at = set.find("<threads> 4 </threads>\n");
  ASSERT_NE(at, std::string::npos) << set;
  // After the element, the first character that is not a tab must begin the closing raytracing
  // tag, which makes threads the last element of its block. Changing the searched text means
  // changing the 23.
  EXPECT_EQ(set.find_first_not_of('\t', at + 23), set.find("</raytracing>", at)) << set;
  Config back;
  ASSERT_TRUE(load_config_from_buffer(set, back).ok());
  EXPECT_EQ(back.project(0)->settings().threads, 4);
  EXPECT_EQ(config_to_xml(back), set);
  // The workers change no map: the settings fingerprint stays.
  EXPECT_EQ(settings_fingerprint(back.project(0)->settings()),
            settings_fingerprint(old.project(0)->settings()));
  // Unlike depth and pixels, a thread count out of range does not stop the load: the status is ok
  // and the value falls back to 0.
  for (const char* odd_value : {"<threads> -3 </threads>", "<threads> 100000 </threads>"}) {
    Config odd;
    ASSERT_TRUE(load_config_from_buffer(wrap_raytracing(odd_value), odd).ok()) << odd_value;
    EXPECT_EQ(odd.project(0)->settings().threads, 0) << odd_value;
  }
}

// The byte 0x01 is not allowed in XML 1.0 and 0xff is never valid in UTF-8, so both come back as
// the three bytes EF BF BD, the replacement character U+FFFD. Markup characters and the "]]>"
// inside the brackets return unchanged. The second write equals the first because replaced text
// needs no further replacement.
TEST(Config, HostileTextIsWrittenSafely) {
  Config c;
  auto p = std::make_unique<Project>();
  p->description = std::string("bad \x01 byte \xff and ]]]]>>");
  p->architecture = "a&b<c>.xml";
  c.history.push_back(std::move(p));
  c.settings.version = "1 & <2>";
  Config back;
  const std::string text = config_to_xml(c);
  ReadStatus s = load_config_from_buffer(text, back);
  ASSERT_TRUE(s.ok()) << s.message;
  EXPECT_EQ(back.project(0)->description, "bad \xEF\xBF\xBD byte \xEF\xBF\xBD and ]]]]>>");
  EXPECT_EQ(back.project(0)->architecture, "a&b<c>.xml");
  EXPECT_EQ(back.settings.version, "1 & <2>");
  EXPECT_EQ(config_to_xml(back), text);
}

// The character takes two bytes, so a cut at an odd position would leave half of one behind and
// make the text invalid UTF-8. The length has to be even, above 1000 bytes and within
// kXmlTextLimit, and the result must be a prefix of the original.
TEST(Config, OverlongTextIsCutAtACharacterBoundary) {
  std::string name;
  for (int i = 0; i < 600; ++i) name += "ü";  // 1200 bytes
  Config c;
  auto p = std::make_unique<Project>();
  p->description = name;
  c.history.push_back(std::move(p));
  Config back;
  ASSERT_TRUE(load_config_from_buffer(config_to_xml(c), back).ok());
  const std::string& d = back.project(0)->description;
  EXPECT_LE(d.size(), kXmlTextLimit);
  EXPECT_GT(d.size(), 1000u);
  EXPECT_EQ(d.size() % 2, 0u);  // whole characters only
  EXPECT_EQ(name.compare(0, d.size(), d), 0);
}

// Uses numbers at the edge of the double range. In the fixed form with eight decimals seen in the
// layout tests, the largest double would take 309 digits before the point, so three on one line
// make a value of nearly a thousand characters. They must come back as the same doubles, not cut
// or rounded to infinity.
TEST(Config, ExtremeNumbersReadBack) {
  Config c = make_config(1, 3);
  Project& p = *c.history[0];
  p.eye = {-1.7976931348623157e308, 1.7976931348623157e308, -1e300};
  p.settings().tx_position = {1e308, 1e308, 1e308};
  p.snapshots[0].rx_area_translation = {-1e308, -1e308, -1e308};
  const std::string text = config_to_xml(c);
  Config back;
  ReadStatus s = load_config_from_buffer(text, back);
  ASSERT_TRUE(s.ok()) << s.message;
  EXPECT_EQ(config_to_xml(back), text);
  EXPECT_EQ(back.project(0)->eye.y, 1.7976931348623157e308);
}

TEST(Config, FilesOnDisk) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/korvane_config_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/config.xml";
  Config c;
  // A file that does not exist gets its own code, kNotFound, so a caller can tell it from a file
  // that is there but does not read.
  ReadStatus s = load_config(path, c);
  EXPECT_EQ(s.code, ReadStatus::kNotFound);
  EXPECT_EQ(s.message, "Error! Configuration file not found: (" + path + ")\n");
  c = make_config(3, 3);
  ASSERT_TRUE(save_config(path, c));
  Config back;
  ASSERT_TRUE(load_config(path, back).ok());
  EXPECT_EQ(config_to_xml(back), config_to_xml(c));
  // CR LF line ends read the same.
  std::string text = config_to_xml(c), crlf;
  // Puts a carriage return before every newline. The file is then written directly, because
  // save_config would produce plain newlines, and the loaded result must write out as the text
  // without them.
  for (char ch : text) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  ASSERT_TRUE(atomic_write_file(path, crlf));
  ASSERT_TRUE(load_config(path, back).ok());
  EXPECT_EQ(config_to_xml(back), text);
  std::string error;
  // Saving does not create the parent folder; it returns false and puts the reason into the
  // optional string.
  EXPECT_FALSE(save_config(std::string(tmpl) + "/missing/config.xml", c, &error));
  EXPECT_EQ(error, "Error! Configuration file cannot be opened: (" + std::string(tmpl) +
                       "/missing/config.xml)\n");
  // rmdir removes only an empty folder, so the file has to go first.
  std::remove(path.c_str());
  rmdir(tmpl);
}

}  // namespace
}  // namespace korvane
