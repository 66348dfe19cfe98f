/*
 * Checks a signal's loss maps from creation, through the loss formula and the trim, spill and
 * average filters, to the map on disk and back. The expected numbers are small enough to work out
 * by hand, and 1000 stands for a cell without signal throughout. Post-processing reads the ray and
 * multi-wall losses and writes its result to the filtered map, which is what a dump stores and a
 * snapshot loads. The disk tests share a fixture that gives each of them a fresh folder, so their
 * names cannot collide.
 */
#include "engine/signal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Smallest settings the tests need: the identity transform leaves the receiver area unrotated, and
// the signal made from them has numx * numy points, so grid(4, 3) gives 12.
CalcSettings grid(int32_t numx, int32_t numy) {
  CalcSettings s;
  s.rx_dimension[0] = numx;
  s.rx_dimension[1] = numy;
  s.rx_area_transform = Matrix4d::identity();
  s.set_ppm(1);
  return s;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/korvane_signal_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Builds the two counts that open a map file, low byte first: 37 becomes 37, 0, 0, 0. The cast to
// unsigned comes before the shift so that negative counts give their two's complement bytes; -3
// becomes fd ff ff ff.
std::vector<unsigned char> header(int32_t nx, int32_t ny) {
  std::vector<unsigned char> b(8);
  for (int k = 0; k < 4; ++k) {
    b[k] = static_cast<unsigned char>(static_cast<uint32_t>(nx) >> (8 * k));
    b[4 + k] = static_cast<unsigned char>(static_cast<uint32_t>(ny) >> (8 * k));
  }
  return b;
}

TEST(Signal, LiveSignalAllocatesAndResets) {
  CalcSettings s = grid(4, 3);
  // Only the transmitter is made isotropic, so below its gain axis must be the zero vector while
  // the receiver's stays along z.
  s.tx_isotropic = 1;
  MediumTable tables;
  tables.n = {1, 2};
  tables.beta = {3, 4};
  tables.alpha = {0, 5};
  std::string error;
  auto sig = Signal::create_local(s, tables, &error);
  ASSERT_NE(sig, nullptr) << error;
  EXPECT_EQ(sig->num, 12);
  // The signal's own copy of the settings carries the grid points; the caller's are untouched.
  EXPECT_EQ(sig->settings->rx_area_points.size(), 12u);
  EXPECT_TRUE(s.rx_area_points.empty());
  for (auto* a :
       {&sig->ray_loss_db, &sig->mwm_loss_db, &sig->filtered, &sig->real, &sig->imaginary}) {
    EXPECT_EQ(a->size(), 12u);
  }
  EXPECT_EQ(sig->materials.count(), 2);
  EXPECT_EQ(sig->any_isotropic, 1);
  EXPECT_EQ(sig->tx_gain_axis, (Vector3d{0, 0, 0}));
  EXPECT_NEAR(sig->rx_gain_axis.z, 1, 1e-15);
  EXPECT_NEAR(sig->tx_axis.z, 1, 1e-15);

  // Each array gets a nonzero value, so an array left out of reset() shows up in the checks that
  // follow.
  sig->real[3] = 5;
  sig->imaginary[2] = 1;
  sig->mwm_loss_db[1] = 7;
  sig->ray_loss_db[0] = 8;
  sig->filtered[0] = 9;
  sig->rays = 42;
  sig->reset();
  EXPECT_EQ(sig->real[3], 0);
  EXPECT_EQ(sig->imaginary[2], 0);
  EXPECT_EQ(sig->mwm_loss_db[1], 0);
  EXPECT_EQ(sig->ray_loss_db[0], 0);
  EXPECT_EQ(sig->filtered[0], 9);  // not touched
  EXPECT_EQ(sig->rays, 0);
}

TEST(Signal, OtherCreationForms) {
  CalcSettings s = grid(5, 2);
  auto remote = Signal::create_remote(s);
  EXPECT_EQ(remote->num, 10);
  // A remote signal knows its point count but holds no arrays yet.
  EXPECT_TRUE(remote->filtered.empty() && remote->ray_loss_db.empty() && remote->real.empty());
  std::string error;
  // The image path does not exist, yet creation succeeds: a snapshot is made from its record
  // alone, and disk errors come up only on loading.
  auto snap = Signal::create_snapshot({7, 3, "/nowhere/snapshot_1.png"}, &error);
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(snap->num, 21);
  EXPECT_EQ(snap->settings, nullptr);
  // A zero count, a negative count and a product too large for int32: 70000 * 70000 is 4.9e9,
  // above the limit of 2147483647. The message is cleared in each round so that an earlier one
  // cannot satisfy the check.
  for (SignalSnapshotRef bad : {SignalSnapshotRef{0, 3, "a.png"}, SignalSnapshotRef{-4, 3, "a.png"},
                                SignalSnapshotRef{70000, 70000, "a.png"}}) {
    error.clear();
    EXPECT_EQ(Signal::create_snapshot(bad, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

TEST(Signal, DipoleAxes) {
  // A quarter turn about x takes the upright dipole from +z to -y. The tolerances absorb cos(pi /
  // 2), which is about 6e-17 in doubles and not zero.
  const Vector3d a = dipole_axis({std::numbers::pi / 2, 0, 0});
  EXPECT_NEAR(a.x, 0, 1e-15);
  EXPECT_NEAR(a.y, -1, 1e-15);
  EXPECT_NEAR(a.z, 0, 1e-15);
  const Vector3d g = dipole_gain_axis(a, false);
  EXPECT_NEAR(g.y, -1, 1e-15);
  EXPECT_NEAR(g.length(), 1, 1e-15);
  EXPECT_EQ(dipole_gain_axis(a, true), (Vector3d{0, 0, 0}));
}

TEST(Signal, ComputeRayLoss) {
  CalcSettings s = grid(4, 1);
  std::string error;
  auto sig = Signal::create_local(s, {}, &error);
  ASSERT_NE(sig, nullptr);
  // One field value for each branch. Amplitude 1 gives 20 log10(4 pi / 0.1225), about 40.22 dB;
  // 1e-300 would give about 6040 dB and is cut to 1000; 1e6 would give about -79.8 dB and is cut
  // to 0.
  sig->real = {1, 0, 1e-300, 1e6};
  sig->imaginary = {0, 0, 0, 0};
  sig->compute_ray_loss();
  EXPECT_NEAR(sig->ray_loss_db[0], 40.22, 0.005);
  EXPECT_DOUBLE_EQ(sig->ray_loss_db[0], 20 * std::log10(4 * std::numbers::pi / 0.1225));
  EXPECT_EQ(sig->ray_loss_db[1], 1000);  // zero field
  EXPECT_EQ(sig->ray_loss_db[2], 1000);  // clamped from above
  EXPECT_EQ(sig->ray_loss_db[3], 0);     // clamped from below

  // A signal keeps the settings it was made with: isotropic antennas are a new signal.
  s.tx_isotropic = 1;
  s.rx_isotropic = 1;
  sig->real = {1, 0, 0, 0};
  sig->compute_ray_loss();
  EXPECT_DOUBLE_EQ(sig->ray_loss_db[0], 20 * std::log10(4 * std::numbers::pi / 0.1225));
  auto iso = Signal::create_local(s, {}, &error);
  ASSERT_NE(iso, nullptr);
  iso->real = {1, 0, 0, 0};
  iso->imaginary = {0, 0, 0, 0};
  iso->compute_ray_loss();
  // Each isotropic end adds 2.15 dB, so the same unit field gives about 44.52 dB instead of 40.22.
  EXPECT_DOUBLE_EQ(iso->ray_loss_db[0],
                   20 * std::log10(4 * std::numbers::pi / 0.1225) + 2.15 + 2.15);
}

TEST(Signal, MinMaxSkipsNoSignalAndInfinity) {
  // In the mixed row 1000 and infinity are skipped but 999.5 still counts, which gives 20 and
  // 999.5. With nothing left to count, as in the empty row, both results are 1000. Zero is an
  // ordinary loss and is not skipped.
  struct Case {
    std::vector<double> values;
    double min, max;
  } cases[] = {
      {{1000, 1000}, 1000, 1000},
      {{}, 1000, 1000},
      {{50, 1000, 20, HUGE_VAL, 999.5}, 20, 999.5},
      {{0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    const MinMax mm = min_max_below_no_signal(c.values);
    EXPECT_EQ(mm.min, c.min);
    EXPECT_EQ(mm.max, c.max);
  }
}

// A single cell has no neighbours: trim finds no gap beside it, spill has nothing to fill 1000
// from, and the average of 42 is 42 itself.
TEST(Filters, OneByOneGrid) {
  std::string error;
  for (double v : {1000.0, 42.0}) {
    std::vector<double> a{v};
    ASSERT_TRUE(filter_trim(a, 1, 1, &error));
    EXPECT_EQ(a[0], v);
    ASSERT_TRUE(filter_spill(a, 1, 1, &error));
    EXPECT_EQ(a[0], v);
    ASSERT_TRUE(filter_average2d(a, 1, 1, &error));
    EXPECT_EQ(a[0], v);
  }
}

TEST(Filters, WrongSizeIsRefused) {
  // Five values fit neither 2 x 2 nor a grid with a zero count, whichever of the two counts is
  // zero.
  std::vector<double> a(5, 1.0);
  std::string error;
  EXPECT_FALSE(filter_trim(a, 2, 2, &error));
  EXPECT_EQ(error, "inconsistent data (filter_trim)\n");
  EXPECT_FALSE(filter_spill(a, 0, 5, &error));
  EXPECT_FALSE(filter_average2d(a, 5, 0, &error));
}

// 5 x 5 grid with value 10 i + j and one cell without signal in the middle.
TEST(Filters, TrimThenSpillRefillsFromTwoStepsAway) {
  std::vector<double> a(25);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) a[i * 5 + j] = 10 * i + j;
  a[12] = 1000;
  std::string error;
  // Trim clears every cell that touches a gap, diagonals included, judging by the values before
  // the pass. One gap therefore grows to a 3 x 3 block and no further; reading cells already
  // cleared would let it run across the grid.
  ASSERT_TRUE(filter_trim(a, 5, 5, &error));
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const bool ring = i >= 1 && i <= 3 && j >= 1 && j <= 3;
      EXPECT_EQ(a[i * 5 + j] == 1000, ring) << i << "," << j;
    }
  }
  // Spill also reads only the values from before the pass. Were it to use cells it had just
  // filled, the centre would be filled in this first pass already.
  ASSERT_TRUE(filter_spill(a, 5, 5, &error));
  // Corner of the ring: mean of its five valid neighbours 0, 1, 2, 10, 20.
  EXPECT_DOUBLE_EQ(a[1 * 5 + 1], (0 + 1 + 2 + 10 + 20) / 5.0);
  // Edge of the ring: mean of 1, 2, 3.
  EXPECT_DOUBLE_EQ(a[1 * 5 + 2], 2.0);
  EXPECT_EQ(a[12], 1000);  // all its neighbours were without signal
  ASSERT_TRUE(filter_spill(a, 5, 5, &error));
  double ring_sum = 0;
  for (int k : {6, 7, 8, 11, 13, 16, 17, 18}) ring_sum += a[k];
  EXPECT_NEAR(a[12], ring_sum / 8, 1e-12);
  EXPECT_NE(a[12], 1000);
}

TEST(Filters, PostProcessFillsFromMultiWallAndAverages) {
  // 7 x 7: image-method loss 50 with a 3 x 3 hole; multi-wall loss 80.
  CalcSettings s = grid(7, 7);
  std::string error;
  auto sig = Signal::create_local(s, {}, &error);
  ASSERT_NE(sig, nullptr);
  for (int i = 0; i < 7; ++i) {
    for (int j = 0; j < 7; ++j) {
      const bool hole = i >= 2 && i <= 4 && j >= 2 && j <= 4;
      sig->ray_loss_db[i * 7 + j] = hole ? 1000 : 50;
      sig->mwm_loss_db[i * 7 + j] = 80;
    }
  }
  ASSERT_TRUE(sig->post_process(&error)) << error;
  // Trim widens the hole to 5 x 5, two spills refill all but the centre,
  // the centre takes the multi-wall 80; the first average gives
  // A = (8 * 50 + 80) / 9 on the centre's 3 x 3 block, the second smooths it.
  const double A = (8 * 50.0 + 80) / 9;
  EXPECT_NEAR(sig->filtered[3 * 7 + 3], A, 1e-12);
  // Of this cell's nine values only the three in column 2 belong to the block holding A, about
  // 53.33, so the result is about 51.11.
  EXPECT_NEAR(sig->filtered[3 * 7 + 1], (3 * A + 6 * 50) / 9, 1e-12);
  // Only the diagonal neighbour at row 2, column 2 holds A, which gives about 50.37.
  EXPECT_NEAR(sig->filtered[1 * 7 + 1], (A + 8 * 50) / 9, 1e-12);
  EXPECT_NEAR(sig->filtered[0], 50, 1e-12);
  EXPECT_EQ(sig->ray_loss_db[3 * 7 + 3], 1000);  // the source stays
  const MinMax mm = sig->min_max_filtered();
  EXPECT_NEAR(mm.min, 50, 1e-12);
  EXPECT_NEAR(mm.max, A, 1e-12);
}

// Cells without signal are neither changed nor counted in a neighbour's mean, so both valid cells
// become (10 + 20) / 2 = 15. Averaging in place would give the second one 17.5.
TEST(Filters, AverageLeavesNoSignalCells) {
  std::vector<double> a{10, 1000, 20, 1000};
  std::string error;
  ASSERT_TRUE(filter_average2d(a, 2, 2, &error));
  EXPECT_EQ(a[1], 1000);
  EXPECT_EQ(a[3], 1000);
  EXPECT_EQ(a[0], 15);
  EXPECT_EQ(a[2], 15);
}

using MapFile = TempDir;

// The size is 8 bytes of counts plus 4 for each of the 1369 points: 8 + 5476 = 5484.
TEST_F(MapFile, ThirtySevenSquareIs5484BytesAndRoundTrips) {
  CalcSettings s = grid(37, 37);
  std::string error;
  auto sig = Signal::create_local(s, {}, &error);
  ASSERT_NE(sig, nullptr);
  for (int k = 0; k < sig->num; ++k) sig->filtered[k] = 40 + k * 0.01;
  const std::string png = path("snapshot_3.png");
  const std::string bin = Signal::map_file_name(png);
  EXPECT_EQ(bin, path("snapshot_3.bin"));
  ASSERT_TRUE(sig->dump_filtered_data(bin, &error)) << error;
  EXPECT_EQ(fs::file_size(bin), 5484u);
  EXPECT_EQ(map_file_size(37, 37), 5484);
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);

  auto snap = Signal::create_snapshot({37, 37, png}, &error);
  ASSERT_NE(snap, nullptr);
  ASSERT_TRUE(snap->load_filtered_data(&error)) << error;
  ASSERT_EQ(snap->filtered.size(), 1369u);
  for (int k = 0; k < 1369; ++k) {
    // Values are stored as floats, so most steps of 0.01 come back rounded. The expectation goes
    // through the same narrowing, which allows an exact comparison.
    EXPECT_EQ(snap->filtered[k], static_cast<double>(static_cast<float>(sig->filtered[k])));
  }
  // Little-endian counts at the start.
  std::ifstream in(bin, std::ios::binary);
  unsigned char h[8];
  in.read(reinterpret_cast<char*>(h), 8);
  EXPECT_EQ(h[0], 37);
  EXPECT_EQ(h[1], 0);
  EXPECT_EQ(h[4], 37);
}

TEST_F(MapFile, DumpRefusesInconsistentSignal) {
  CalcSettings s = grid(3, 3);
  std::string error;
  auto sig = Signal::create_local(s, {}, &error);
  ASSERT_NE(sig, nullptr);
  sig->filtered.pop_back();  // the map no longer holds the grid
  EXPECT_FALSE(sig->dump_filtered_data(path("x.bin"), &error));
  EXPECT_EQ(error, "inconsistent data (dump_filtered_data)\n");
  EXPECT_FALSE(fs::exists(path("x.bin")));
}

TEST_F(MapFile, DumpReplacesAnExistingFile) {
  // The old content is longer than the new map of 8 + 2 * 4 = 16 bytes, so any leftover tail would
  // show in the size.
  write_bytes(path("m.bin"), std::vector<unsigned char>(100, 0xab));
  CalcSettings s = grid(2, 1);
  std::string error;
  auto sig = Signal::create_local(s, {}, &error);
  sig->filtered = {1.5, 2.5};
  ASSERT_TRUE(sig->dump_filtered_data(path("m.bin"), &error));
  EXPECT_EQ(fs::file_size(path("m.bin")), 16u);
}

TEST_F(MapFile, DumpIntoMissingFolderFails) {
  CalcSettings s = grid(2, 1);
  std::string error;
  auto sig = Signal::create_local(s, {}, &error);
  EXPECT_FALSE(sig->dump_filtered_data(path("no/such/dir/m.bin"), &error));
  EXPECT_NE(error.find("cannot write map file"), std::string::npos);
}

TEST_F(MapFile, HostileFilesAreRefused) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* message;
  };
  // Makes a header with the given counts followed by zeroed values; the number of values is
  // separate so that it can disagree with the counts.
  auto body = [](int32_t nx, int32_t ny, size_t values) {
    const auto h = header(nx, ny);
    std::vector<unsigned char> b(8 + 4 * values, 0);
    std::copy(h.begin(), h.end(), b.begin());
    return b;
  };
  // The record says 3 x 4. The counts 4 x 3, 2 x 6 and -3 x -4 also multiply to 12, so comparing
  // products would let them through; each count has to match. With 11 values the file has 52 bytes
  // instead of 56.
  const Case cases[] = {
      {"empty", {}, "Error! Signal file truncated"},
      {"short header", {4, 0, 0}, "Error! Signal file truncated"},
      {"other counts", body(4, 3, 12), "inconsistent data (load_filtered_data)"},
      {"transposed counts", body(2, 6, 12), "inconsistent data (load_filtered_data)"},
      {"absurd counts", body(0x7fffffff, 0x7fffffff, 12), "inconsistent data (load_filtered_data)"},
      {"negative counts", body(-3, -4, 12), "inconsistent data (load_filtered_data)"},
      {"truncated values", body(3, 4, 11), "Error! Signal file truncated"},
  };
  for (const Case& c : cases) {
    write_bytes(path("s.bin"), c.bytes);
    std::string error;
    auto snap = Signal::create_snapshot({3, 4, path("s.png")}, &error);
    ASSERT_NE(snap, nullptr);
    EXPECT_FALSE(snap->load_filtered_data(&error)) << c.name;
    // rfind from position 0 tests for a prefix, leaving the rest of the message free.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.name << ": " << error;
    // After a refusal the map may be empty or zeroed, but holds no values from the file.
    for (double v : snap->filtered) EXPECT_EQ(v, 0);
  }
  std::string error;
  auto snap = Signal::create_snapshot({3, 4, path("missing.png")}, &error);
  EXPECT_FALSE(snap->load_filtered_data(&error));
  EXPECT_EQ(error, "Error! Signal file not found: (" + path("missing.bin") + ")\n");
}

TEST_F(MapFile, HugeRecordWithSmallFileTakesNoMemory) {
  // A damaged record claiming 46340 x 46340 points: the file is checked
  // before any memory is taken for the grid.
  write_bytes(path("h.bin"), header(46340, 46340));
  std::string error;
  // 46340 squared is 2147395600, just inside int32, so creation accepts it. The header agrees with
  // the record too, which leaves the file's length of 8 bytes as the only reason to refuse.
  auto snap = Signal::create_snapshot({46340, 46340, path("h.png")}, &error);
  ASSERT_NE(snap, nullptr);
  EXPECT_FALSE(snap->load_filtered_data(&error));
  EXPECT_EQ(error.rfind("Error! Signal file truncated", 0), 0u);
  EXPECT_TRUE(snap->filtered.empty());
}

TEST_F(MapFile, TrailingBytesAreIgnored) {
  auto b = header(1, 2);
  const float v[2] = {12.5f, 1000.0f};
  // Header, two floats and five extra bytes, 21 in all. Both floats convert to double exactly, so
  // the loaded map can be compared without a tolerance.
  b.resize(8 + 8 + 5, 0);
  std::memcpy(b.data() + 8, v, 8);
  write_bytes(path("t.bin"), b);
  std::string error;
  auto snap = Signal::create_snapshot({1, 2, path("t.png")}, &error);
  ASSERT_TRUE(snap->load_filtered_data(&error)) << error;
  EXPECT_EQ(snap->filtered, (std::vector<double>{12.5, 1000.0}));
}

}  // namespace
}  // namespace korvane
