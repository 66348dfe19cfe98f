/*
 * Checks how the answers of the calculation server are read: a loss grid into a vector or a
 * Signal, and a list of taps into arrays or an exported file. The builders signal_doc and cir_doc
 * make a correct document with a fixed line layout; the tests bend one part of it and compare the
 * console text, whose line number shows where reading ended. An answer counts wholly or not at
 * all: after a failure the grid is empty, the header keeps its old contents and an earlier export
 * is untouched.
 */
#include "remote/result_reader.h"

#include "engine/signal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

// Some documents below spell this number out as text, so a change here has to be made there too.
constexpr uint32_t kId = 305419896;

// Collects what a reader prints. The mutex guards both strings, and the console callbacks share
// ownership, so the object outlives the test's own pointer if a console is still held somewhere.
struct Lines {
  std::mutex mutex;
  std::string out, err;
};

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

// Sets what an answer is compared with: the two counts, their product and the request id. The
// product must fit in int32_t.
CalcSettings grid_settings(int32_t numx, int32_t numy) {
  CalcSettings s;
  s.numx = numx;
  s.numy = numy;
  s.num = numx * numy;
  s.request_id = kId;
  return s;
}

// A loss-grid document; `rows` are the x values of each y row, as text.
std::string signal_doc(uint32_t id, const std::string& num_x, const std::string& num_y,
                       const std::vector<std::vector<std::string>>& rows,
                       const std::string& extra = "") {
  std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<signal>\n";
  d += "\t<request_id> " + std::to_string(id) + " </request_id>\n";
  d += "\t<ray_time> 1.5 </ray_time>\n\t<mwm_time> 0.25 </mwm_time>\n";
  d += "\t<preproc_time> 2e-3 </preproc_time>\n\t<gpu_time> 3.75 </gpu_time>\n";
  d += "\t<surfaces> 123 </surfaces>\n\t<interactions> -4 </interactions>\n";
  d += extra;
  d += "\t<loss_db>\n\t\t<num_x> " + num_x + " </num_x>\n\t\t<num_y> " + num_y + " </num_y>\n";
  d += "\t\t<rx>\n";
  for (const auto& row : rows) {
    d += "\t\t\t<y>\n";
    for (const auto& x : row) d += "\t\t\t\t<x> " + x + " </x>\n";
    d += "\t\t\t</y>\n";
  }
  d += "\t\t</rx>\n\t</loss_db>\n</signal>\n";
  return d;
}

// Two rows of two values, stored row by row. The 1000 marks a point without signal.
const std::vector<std::vector<std::string>> kRows = {{"61.25", "1000"}, {"70.5", "80"}};

TEST(SignalResult, ReadsGridAndStatistics) {
  auto lines = std::make_shared<Lines>();
  CalcSettings s = grid_settings(2, 2);
  std::string doc = signal_doc(kId, "2", "2", kRows);
  std::vector<double> filtered;
  SignalResultHeader h;
  ASSERT_TRUE(parse_signal_result(doc.data(), doc.size(), s, filtered, h, console_into(lines)));
  EXPECT_EQ(filtered, (std::vector<double>{61.25, 1000, 70.5, 80}));
  EXPECT_DOUBLE_EQ(h.ray_time, 1.5);
  EXPECT_DOUBLE_EQ(h.mwm_time, 0.25);
  EXPECT_DOUBLE_EQ(h.preproc_time, 0.002);
  EXPECT_DOUBLE_EQ(h.gpu_time, 3.75);
  EXPECT_EQ(h.surfaces, 123u);
  // A negative count here shows that interactions is read as a signed number, unlike surfaces.
  EXPECT_EQ(h.interactions, -4);
  EXPECT_DOUBLE_EQ(h.min_db_loss, 61.25);
  // The largest number in the grid is 1000, but points without signal are left out of the range,
  // so the maximum is 80.
  EXPECT_DOUBLE_EQ(h.max_db_loss, 80);
  EXPECT_EQ(lines->out, "");
  EXPECT_EQ(lines->err, "");
}

// When the points without signal are left out, no value remains to take a range from, and both
// ends are then given as 1000.
TEST(SignalResult, OnlyPointsWithoutSignalGiveMinAndMax1000) {
  CalcSettings s = grid_settings(1, 1);
  std::string doc = signal_doc(kId, "1", "1", {{"1000"}});
  std::vector<double> filtered;
  SignalResultHeader h;
  ASSERT_TRUE(parse_signal_result(doc.data(), doc.size(), s, filtered, h));
  EXPECT_EQ(h.min_db_loss, 1000);
  EXPECT_EQ(h.max_db_loss, 1000);
}

TEST(SignalResult, ElementsInAnyOrderAndLongBlankRunsAreAccepted) {
  CalcSettings s = grid_settings(2, 1);
  std::string blanks(2000, ' ');
  // The counts stand in reverse order, the id comes after the grid and the XML declaration is
  // absent. The 2000 blanks between elements are far more than the 511 bytes allowed for a value,
  // so blanks outside a value must not count towards that limit. A leading plus sign, an exponent
  // and line ends around a number are accepted: 6.5e1 reads as 65.
  std::string doc = "<signal><loss_db><num_y>1</num_y><num_x>2</num_x><rx><y><x>+5</x>" + blanks +
                    "<x>\n\t6.5e1\r\n</x></y></rx></loss_db>" + blanks + "<request_id>" +
                    std::to_string(kId) + "</request_id></signal>";
  std::vector<double> filtered;
  SignalResultHeader h;
  ASSERT_TRUE(parse_signal_result(doc.data(), doc.size(), s, filtered, h));
  EXPECT_EQ(filtered, (std::vector<double>{5, 65}));
}

// One document that must be refused, used for grids and for taps. The field what only names the
// case in a failure message.
struct Hostile {
  const char* what;
  std::string doc;
  std::string out;  // expected standard output; a trailing '*' matches any line number
};

// Compares console text exactly, except that a trailing star in the expected text leaves the end
// of the last line open.
void expect_lines(const std::string& actual, const std::string& expected) {
  if (!expected.empty() && expected.back() == '*') {
    std::string prefix = expected.substr(0, expected.size() - 1);
    EXPECT_EQ(actual.substr(0, prefix.size()), prefix) << actual;
    EXPECT_EQ(actual.back(), '\n');
    // Past the prefix there must be just one line end, and the check above wants it at the very
    // end. So the open part may hold a line number but no further line of output.
    EXPECT_EQ(std::count(actual.begin() + static_cast<long>(prefix.size()), actual.end(), '\n'), 1)
        << actual;
  } else {
    EXPECT_EQ(actual, expected);
  }
}

TEST(SignalResult, HostileDocumentsAreRefusedWholly) {
  const std::string aborted = "Signal parsing aborted at line ";
  // This has 605 characters but its value is a plain 61.25, so the length alone is the reason for
  // refusing it.
  std::string long_number = std::string(600, '0') + "61.25";
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<y>";
  const Hostile cases[] = {
      {"earlier request", signal_doc(kId - 1, "2", "2", kRows),
       "Request and response does not match...\n" + aborted + "3\n"},
      {"x count", signal_doc(kId, "3", "2", kRows),
       "Number of points in x direction does not match...\n" + aborted + "11\n"},
      {"y count", signal_doc(kId, "2", "1", kRows),
       "Number of points in y direction does not match...\n" + aborted + "12\n"},
      {"absurd count", signal_doc(kId, "99999999999999999999", "2", kRows), aborted + "11\n"},
      {"one value too many", signal_doc(kId, "2", "2", {{"61.25", "1000"}, {"70.5", "80", "90"}}),
       "Too many data points...\n" + aborted + "21\n"},
      {"one value too few", signal_doc(kId, "2", "2", {{"61.25", "1000"}, {"70.5"}}),
       "Too few data points...\n" + aborted + "21\n"},
      {"values before the counts", "<signal><loss_db><rx><y><x>1</x></y></rx></loss_db></signal>",
       "Too many data points...\n" + aborted + "1\n"},
      {"counts but no values",
       "<signal><loss_db><num_x>2</num_x><num_y>2</num_y></loss_db></signal>",
       "Too few data points...\n"},
      {"grid announced twice",
       "<signal><loss_db><num_x>2</num_x><num_y>2</num_y><num_y>2</num_y></loss_db></signal>",
       aborted + "1\n"},
      {"value text over 511 bytes", signal_doc(kId, "2", "2", {{long_number, "1"}, {"2", "3"}}),
       aborted + "15\n"},
      {"not a number", signal_doc(kId, "2", "2", {{"abc", "1"}, {"2", "3"}}), aborted + "15\n"},
      {"number and more", signal_doc(kId, "2", "2", {{"1.5x", "1"}, {"2", "3"}}), aborted + "15\n"},
      {"empty value", signal_doc(kId, "2", "2", {{"", "1"}, {"2", "3"}}), aborted + "15\n"},
      {"nan", signal_doc(kId, "2", "2", {{"nan", "1"}, {"2", "3"}}), aborted + "15\n"},
      {"infinity", signal_doc(kId, "2", "2", {{"1e999", "1"}, {"2", "3"}}), aborted + "15\n"},
      {"non-numeric id", signal_doc(kId, "2", "2", kRows, "\t<request_id> x </request_id>\n"),
       aborted + "10\n"},
      {"negative id", "<signal><request_id>-1</request_id></signal>", aborted + "1\n"},
      {"unknown element", signal_doc(kId, "2", "2", kRows, "\t<colour> 1 </colour>\n"),
       aborted + "10\n"},
      {"empty unknown element inside rx", "<signal><loss_db><rx><z/></rx></loss_db></signal>",
       aborted + "1\n"},
      {"x outside a row", "<signal><loss_db><num_x>2</num_x><num_y>2</num_y><rx><x>1</x>",
       aborted + "1\n"},
      {"wrong root", "<cir><request_id>1</request_id></cir>", aborted + "1\n"},
      {"deep nesting", "<signal><loss_db><rx>" + deep, aborted + "1\n"},
      {"not closed", "<signal><loss_db>", "Signal no element found at line 1\n"},
      {"mismatched tag", "<signal><loss_db></signal>", "Signal mismatched tag at line 1\n"},
      {"empty document", "", "Signal no element found at line 1\n"},
      {"no grid at all", "<signal><request_id>305419896</request_id></signal>", ""},
      {"entity expansion",
       "<!DOCTYPE signal [<!ENTITY a \"" + std::string(400, 'a') +
           "\"><!ENTITY b \"&a;&a;\">]><signal><request_id>&b;</request_id></signal>",
       aborted + "*"},
  };
  CalcSettings s = grid_settings(2, 2);
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    auto lines = std::make_shared<Lines>();
    // The vector starts with values of its own, and with a size that is not that of the grid, to
    // show that a refusal empties it rather than leaving the old values.
    std::vector<double> filtered = {7, 7, 7};
    SignalResultHeader h;
    // In many of the cases ray_time has been read as 1.5 before the fault turns up. These marks
    // survive only if the header is filled at the end, after the whole document has been accepted.
    h.ray_time = -1;
    h.min_db_loss = -2;
    EXPECT_FALSE(
        parse_signal_result(c.doc.data(), c.doc.size(), s, filtered, h, console_into(lines)));
    EXPECT_TRUE(filtered.empty());
    EXPECT_EQ(h.ray_time, -1);
    EXPECT_EQ(h.min_db_loss, -2);
    expect_lines(lines->out, c.out);
    EXPECT_EQ(lines->err, "");
  }
}

// Gives each test an empty folder of its own, so that a test can count the files in it and find
// any temporary file left behind.
class ResultFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::path(::testing::TempDir()) / "korvane_result_XXXXXX");
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    folder = templ;
  }
  // gtest calls this after a failed ASSERT in the test body too, so the folder does not outlive
  // the test.
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string path(const std::string& name) const { return folder + "/" + name; }
  // Truncation lets a test write the same name again, as is done with out.xml to follow a good
  // answer with a bad one.
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Counts the direct entries of the folder whatever their names, so a leftover is found without
  // knowing what it would be called.
  int file_count() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
  }

  std::string folder;
};

TEST_F(ResultFiles, LargeGridReadInBlocksMatchesMemory) {
  const int n = 37;
  std::vector<std::vector<std::string>> rows(n);
  // Each value is a multiple of 0.125 and so exact both in a double and in the six decimals of
  // to_string. That is why the results can be compared for equality.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) rows[i].push_back(std::to_string(40 + i * 0.5 + j * 0.125));
  std::string doc = signal_doc(kId, "37", "37", rows);
  write("out.xml", doc);
  CalcSettings s = grid_settings(n, n);
  std::vector<double> from_file, from_memory;
  SignalResultHeader a, b;
  // The file reader takes the document in blocks, whose ends may fall inside a tag or a number;
  // the result has to equal that of the same text parsed in one piece.
  ASSERT_TRUE(read_signal_result(path("out.xml"), s, from_file, a));
  ASSERT_TRUE(parse_signal_result(doc.data(), doc.size(), s, from_memory, b));
  ASSERT_EQ(from_file.size(), 1369u);
  EXPECT_EQ(from_file, from_memory);
  // Index 38 is 1 * 37 + 1, the second value of the second row: 40 + 0.5 + 0.125 = 40.625.
  EXPECT_DOUBLE_EQ(from_file[38], 40.625);
  EXPECT_DOUBLE_EQ(a.min_db_loss, 40);
  // The last point has i = j = 36, which gives 40 + 36 * 0.625 = 62.5.
  EXPECT_DOUBLE_EQ(a.max_db_loss, 40 + 36 * 0.625);
}

TEST_F(ResultFiles, RemoteResultSignalIsFilledWhollyOrEmptied) {
  CalcSettings s = grid_settings(2, 2);
  std::unique_ptr<Signal> signal = Signal::create_remote(s);
  write("out.xml", signal_doc(kId, "2", "2", kRows));
  SignalResultHeader h;
  ASSERT_TRUE(read_signal_result(path("out.xml"), *signal, h));
  EXPECT_EQ(signal->num, 4);
  EXPECT_EQ(signal->filtered, (std::vector<double>{61.25, 1000, 70.5, 80}));
  // The signal works out its range from the stored values, while the header's range comes from the
  // reading. Both must leave out the 1000, or they would differ here.
  MinMax range = signal->min_max_filtered();
  EXPECT_EQ(range.min, h.min_db_loss);
  EXPECT_EQ(range.max, h.max_db_loss);

  // One value too many: nothing of the document stays in the signal.
  write("out.xml", signal_doc(kId, "2", "2", {{"1", "2"}, {"3", "4", "5"}}));
  auto lines = std::make_shared<Lines>();
  EXPECT_FALSE(read_signal_result(path("out.xml"), *signal, h, console_into(lines)));
  // The signal still held the four values of the first answer. A refusal drops these too, and num
  // follows the vector down to 0.
  EXPECT_EQ(signal->num, 0);
  EXPECT_TRUE(signal->filtered.empty());
  EXPECT_EQ(lines->out.substr(0, 24), "Too many data points...\n");
}

// A reading its caller stops (an abort, the read limit) ends at the next block: no value of the
// document stays in the signal and the reader prints nothing of its own; a stop that is never
// wanted changes nothing.
TEST_F(ResultFiles, StoppedReadingLeavesNothingAndSaysNothing) {
  // The 3600 values take 18 bytes each, about 65 kB in all, so the document spans more than the
  // three blocks read in the second case.
  const int n = 60;
  std::vector<std::vector<std::string>> rows(n, std::vector<std::string>(n, "71.5"));
  write("out.xml", signal_doc(kId, "60", "60", rows));
  CalcSettings s = grid_settings(n, n);
  for (const int blocks : {0, 3, -1}) {  // blocks read before the stop; -1: never stopped
    SCOPED_TRACE(blocks);
    std::unique_ptr<Signal> signal = Signal::create_remote(s);
    int asked = 0;
    ReadStop stop;
    // The stop is asked for once per block. With blocks = 3 the first three calls see 0, 1 and 2
    // and answer no, and the fourth sees 3 and answers yes. With -1 the first condition fails and
    // nothing is counted.
    stop.wanted = [&] { return blocks >= 0 && asked++ >= blocks; };
    auto lines = std::make_shared<Lines>();
    SignalResultHeader h;
    // The document says 123, so a 9 afterwards shows that the stopped reading did not touch the
    // header.
    h.surfaces = 9;
    const bool read = read_signal_result(path("out.xml"), *signal, h, console_into(lines), &stop);
    EXPECT_EQ(read, blocks < 0);
    EXPECT_EQ(stop.stopped, blocks >= 0);
    EXPECT_EQ(signal->num, blocks < 0 ? n * n : 0);
    EXPECT_EQ(signal->filtered.size(), blocks < 0 ? size_t(n * n) : 0u);
    EXPECT_EQ(h.surfaces, blocks < 0 ? 123u : 9u);
    // The reader stays silent on a stop because the caller who wanted it knows the reason.
    EXPECT_EQ(lines->out + lines->err, "");
  }
}

TEST_F(ResultFiles, MissingSignalDocument) {
  auto lines = std::make_shared<Lines>();
  std::vector<double> filtered = {1};
  SignalResultHeader h;
  EXPECT_FALSE(
      read_signal_result(path("out.xml"), grid_settings(1, 1), filtered, h, console_into(lines)));
  // A missing file empties the vector just as a refused document does, so old values cannot pass
  // for a new answer.
  EXPECT_TRUE(filtered.empty());
  EXPECT_EQ(lines->err, "Error! Rtx output xml not found: (" + path("out.xml") + ")\n");
}

// ---------------------------------------------------------------------------------------------

std::string cir_doc(uint32_t id, const std::string& num, int taps) {
  std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cir>\n";
  d += "\t<request_id> " + std::to_string(id) + " </request_id>\n";
  d += "\t<preproc_time> 0.1 </preproc_time>\n\t<gpu_time> 0.2 </gpu_time>\n\t<taps>\n";
  d += "\t\t<num> " + num + " </num>\n";
  for (int t = 0; t < taps; ++t) {
    // Tap t carries the number t + 1 in its fields, shifted by one more for refr and for diff. The
    // second tap thus has refl 2, refr 3 and diff 4, and two swapped fields would show.
    std::string k = std::to_string(t + 1);
    d += "\t\t<tap>\n\t\t\t<delay> " + k + "e-8 </delay>\n\t\t\t<Re> 0." + k +
         " </Re>\n\t\t\t<Im> -0." + k + " </Im>\n\t\t\t<refl> " + k + " </refl>\n\t\t\t<refr> " +
         std::to_string(t + 2) + " </refr>\n\t\t\t<diff> " + std::to_string(t + 3) +
         " </diff>\n\t\t\t<air> 1." + k + " </air>\n\t\t\t<mat> 2." + k + " </mat>\n\t\t\t<L> 3." +
         k + " </L>\n\t\t</tap>\n";
  }
  d += "\t</taps>\n</cir>\n";
  return d;
}

TEST(CirResult, ReadsEveryTapField) {
  std::string doc = cir_doc(kId, "2", 2);
  // The grid size plays no part here; the settings serve for the request id.
  auto taps = parse_cir_result(doc.data(), doc.size(), grid_settings(1, 1));
  ASSERT_TRUE(taps);
  ASSERT_EQ(taps->size(), 2u);
  EXPECT_FLOAT_EQ(taps->delay[1], 2e-8f);
  EXPECT_FLOAT_EQ(taps->re[0], 0.1f);
  EXPECT_FLOAT_EQ(taps->im[1], -0.2f);
  EXPECT_EQ(taps->refl[1], 2);
  EXPECT_EQ(taps->refr[1], 3);
  EXPECT_EQ(taps->diff[1], 4);
  EXPECT_FLOAT_EQ(taps->air[0], 1.1f);
  EXPECT_FLOAT_EQ(taps->mat[1], 2.2f);
  EXPECT_FLOAT_EQ(taps->l[1], 3.2f);
}

TEST(CirResult, HostileDocumentsGiveNoTaps) {
  const std::string aborted = "nCIR parsing aborted at line ";
  std::string long_text(700, '1');
  // A num that fits no int, such as 4294967296, is refused as a number with only the abort line.
  // 2000000000 does fit an int and is refused for its size, with a line of its own before the
  // abort line. Too few taps, or no num at all, show only at the end and give no line. 1e60 would
  // fit a double but not the float of a tap.
  const Hostile cases[] = {
      {"earlier request", cir_doc(kId + 1, "1", 1),
       "Request and response does not match...\n" + aborted + "3\n"},
      {"tap beyond num", cir_doc(kId, "1", 2), aborted + "19\n"},
      {"tap before num", "<cir><taps><tap></tap></taps></cir>", aborted + "1\n"},
      {"fewer taps than num", cir_doc(kId, "3", 2), ""},
      {"no num", "<cir><request_id>305419896</request_id></cir>", ""},
      {"absurd num", cir_doc(kId, "2000000000", 1), "nCIR malloc error\n" + aborted + "7\n"},
      {"num above int", cir_doc(kId, "4294967296", 1), aborted + "7\n"},
      {"negative num", cir_doc(kId, "-1", 0), aborted + "7\n"},
      {"num twice", "<cir><taps><num>0</num><num>0</num></taps></cir>", aborted + "1\n"},
      {"real where an integer belongs",
       "<cir><taps><num>1</num><tap><refl>1.5</refl></tap></taps></cir>", aborted + "1\n"},
      {"float out of range", "<cir><taps><num>1</num><tap><Re>1e60</Re></tap></taps></cir>",
       aborted + "1\n"},
      {"text over 511 bytes",
       "<cir><taps><num>1</num><tap><delay>" + long_text + "</delay></tap></taps></cir>",
       aborted + "1\n"},
      {"unknown tap field", "<cir><taps><num>1</num><tap><phase>1</phase></tap></taps></cir>",
       aborted + "1\n"},
      {"wrong root", "<signal/>", aborted + "1\n"},
      {"broken", "<cir><taps>", "nCIR no element found at line 1\n"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    auto lines = std::make_shared<Lines>();
    // A refusal gives no object at all, which keeps it apart from an answer with zero taps.
    EXPECT_FALSE(
        parse_cir_result(c.doc.data(), c.doc.size(), grid_settings(1, 1), console_into(lines)));
    expect_lines(lines->out, c.out);
  }
}

TEST(CirResult, EmptyResponseWithNumZeroIsValid) {
  // The document has no request_id element and is accepted without one.
  std::string doc = "<cir><taps><num>0</num></taps></cir>";
  auto taps = parse_cir_result(doc.data(), doc.size(), grid_settings(1, 1));
  ASSERT_TRUE(taps);
  // The caller must be able to tell no taps from no answer, so the result is present and its size
  // is 0.
  EXPECT_EQ(taps->size(), 0u);
}

// The file form is a 4 byte tap count followed by nine arrays of 4 byte words, one array after the
// other and not tap by tap. Each word has its lowest byte first, whatever the machine.
TEST(CirResult, BinaryLayout) {
  CirTaps taps;
  taps.resize(2);
  taps.delay = {1.0f, 2.0f};
  taps.refl = {-1, 7};
  taps.l = {0.5f, -0.25f};
  std::vector<uint8_t> b = encode_cir_binary(taps);
  // Nine words for each of the two taps after the count: 4 + 36 * 2 = 76 bytes.
  ASSERT_EQ(b.size(), 4u + 36u * 2u);
  EXPECT_EQ((std::vector<uint8_t>(b.begin(), b.begin() + 4)), (std::vector<uint8_t>{2, 0, 0, 0}));
  // Finds element i of an array by its position in the file. The factor 2 is the tap count of this
  // test. For array 8, element 1, the offset is 4 + 17 * 4 = 72, the last word of the 76 bytes.
  auto word = [&](size_t array, size_t i) {
    size_t at = 4 + (array * 2 + i) * 4;
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  };
  EXPECT_EQ(word(0, 0), 0x3f800000u);  // 1.0f
  EXPECT_EQ(word(0, 1), 0x40000000u);  // 2.0f
  // Integers keep their two's complement bits and are not converted to float, so -1 has all bits
  // set.
  EXPECT_EQ(word(3, 0), 0xffffffffu);  // refl -1
  EXPECT_EQ(word(3, 1), 7u);
  EXPECT_EQ(word(8, 0), 0x3f000000u);  // 0.5f
  EXPECT_EQ(word(8, 1), 0xbe800000u);  // -0.25f
}

TEST_F(ResultFiles, ExportCopiesToXmlNamesAndWritesBinaryOtherwise) {
  std::string doc = cir_doc(kId, "2", 2);
  write("out.xml", doc);
  CalcSettings s = grid_settings(1, 1);
  // The last three letters decide, in either case and with or without a dot before them, so
  // plainxml also gets a copy of the document. The old contents must be replaced completely.
  for (const char* name : {"ncir.xml", "NCIR.XML", "a.Xml", "plainxml"}) {
    SCOPED_TRACE(name);
    write(name, "old contents");
    ASSERT_TRUE(export_cir_result(path("out.xml"), path(name), s));
    EXPECT_EQ(read(name), doc);
  }
  // A name ending in xm, or one without an extension, gets the binary form.
  for (const char* name : {"ncir.bin", "ncir.xm", "ncir"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(export_cir_result(path("out.xml"), path(name), s));
    std::string bytes = read(name);
    ASSERT_EQ(bytes.size(), 4u + 36u * 2u);
    // The bytes are compared with the encoder's own output; the layout itself is checked in
    // BinaryLayout.
    std::vector<uint8_t> expected = encode_cir_binary(*parse_cir_result(doc.data(), doc.size(), s));
    EXPECT_EQ(0, std::memcmp(bytes.data(), expected.data(), expected.size()));
  }
  // The files are out.xml, the four copies and the three binary exports.
  EXPECT_EQ(file_count(), 8) << "no temporary file is left behind";
}

TEST_F(ResultFiles, FailedExportKeepsTheOldFile) {
  write("out.xml", cir_doc(kId + 1, "1", 1));  // answers another request
  write("ncir.bin", "previous export");
  auto lines = std::make_shared<Lines>();
  EXPECT_FALSE(export_cir_result(path("out.xml"), path("ncir.bin"), grid_settings(1, 1),
                                 console_into(lines)));
  // The answer is checked before the target is replaced. Otherwise the refused answer would have
  // cost the user the previous export.
  EXPECT_EQ(read("ncir.bin"), "previous export");
  EXPECT_NE(lines->out.find("Request and response does not match...\n"), std::string::npos);

  // A copy to an xml name fails in the same way when the source is missing, and it must not create
  // an empty target.
  EXPECT_FALSE(export_cir_result(path("missing.xml"), path("copy.xml"), grid_settings(1, 1),
                                 console_into(lines)));
  EXPECT_FALSE(std::filesystem::exists(path("copy.xml")));
  EXPECT_EQ(file_count(), 2);
}

TEST_F(ResultFiles, CirFileReaderBoundsNumByFileSize) {
  // 2000 taps announced in a document far too small to hold them.
  write("out.xml", cir_doc(kId, "2000", 1));
  auto lines = std::make_shared<Lines>();
  EXPECT_FALSE(read_cir_result(path("out.xml"), grid_settings(1, 1), console_into(lines)));
  EXPECT_EQ(lines->out.substr(0, 18), "nCIR malloc error\n");
}

}  // namespace
}  // namespace korvane
