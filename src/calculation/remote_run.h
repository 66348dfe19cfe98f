// A remote calculation as korvane-cli and the window run it: the work folder
// for the request and result documents (a fresh temporary one unless given),
// the network client's run behind the Calculation interface, and the outcome.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calculation/calculation.h"
#include "calculation/prepare.h"
#include "remote/net_console.h"
#include "remote/remote_calculation.h"
#include "remote/rtx_client.h"

namespace korvane {

// "HOST", "HOST:PORT", "[V6]", "[V6]:PORT" or a bare IPv6 address, the port
// kDefaultService when none is given; false when malformed.
bool parse_server_address(const std::string& text, std::string* host, std::string* port);

// The folder of "in.xml" and "out.xml": the one given (created when missing),
// or a fresh private temporary folder that is removed with this object.
class WorkFolder {
 public:
  WorkFolder() = default;
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // False with a message naming the folder when it cannot be made.
  bool make(const std::string& given, std::string* error);
  // Ends with '/'.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool temporary_ = false;
  int lock_ = -1;  // the temporary folder, locked while this object has it
};

// Tiles of a remote prediction when the user asks for none: one per kPointsPerTile points of
// the grid (so a grid of up to a million points is one request), never more than kMostTiles.
inline constexpr int64_t kPointsPerTile = 1 << 20;
inline constexpr int kMostTiles = 64;
int default_tiles(int32_t num);

// The tiles a grid of `numx` x `numy` points is split into when `asked` are asked for (0: the
// default): never more than its rows, and each of at least two points (a tile of one point would
// read as a single-point request).
int tile_count(int asked, int32_t numx, int32_t numy);
// The most receiver points one request (the whole grid, or a tile) may ask for: the largest
// result document the client takes (kMaxResultBytes) holds about this many values.
inline constexpr int64_t kMaxRequestPoints = 1 << 23;
// "" when a grid of `numx` x `numy` points split into tile_count(tiles, ...) tiles keeps every
// request within kMaxRequestPoints; else why not, naming the limit and the tiles it needs.
std::string remote_grid_limit(int32_t numx, int32_t numy, int tiles);

// Tile `k` of `n` of `numy` rows: every n-th row from row k (the first tiles a row more when n
// does not divide numy).
GridRows tile_rows(int32_t numy, int n, int k);

struct RemoteRunSetup {
  std::string host = kDefaultServerAddress;  // host name or numeric address
  std::string service = kDefaultService;
  std::string work_dir;     // empty: a fresh temporary folder
  std::string description;  // the project's name, carried in the request document
  // A server silent for this long fails the calculation (kNetErrStalled); 0 waits for ever.
  std::chrono::milliseconds stall_timeout = kDefaultStallTimeout;
  NetConsole console;
  // Row tiles of the receiver grid, sent as separate requests at once to the server address
  // (a pool behind a load balancer spreads them) and put back together: 0 picks
  // default_tiles(), 1 sends the whole grid in one request.
  int tiles = 0;
  // Called from the client's threads after each report (the window asks for
  // a redraw there). May be empty.
  std::function<void()> invalidate;
};

// A grid split into tiles goes out as one request per tile, each the same settings and
// building with its own rows (request_for_rows; interleaved, see tile_rows), all at once; the
// server computes exactly the rows asked for. Every tile's server launches all of the prediction's
// rays, as the whole grid's would (which rays reach a tile's rows is known only once they are
// traced), and builds its own ray-tracing scene: that work is repeated per tile. What is split is
// the per-point work: reception tests, path rebuilding and field sums, and the Bloom filters (one
// per point, so each server holds those of its own rows only). Tiles therefore pay off when the
// per-point work dominates (large grids) and there are servers to spread them over; sent to one
// server they cost the repeated launches. The outcome is the first failed tile's (in row order, the
// others are then aborted), or the tiles' rows put back together in grid order.
class RemoteRun : public Calculation {
 public:
  explicit RemoteRun(RemoteRunSetup setup);
  ~RemoteRun() override;

  // Makes the work folder and starts the prepared run (method rtx or random)
  // over `scene`. False with a message when the run failed to prepare or the
  // work folder cannot be made; nothing runs then. A request that cannot be
  // written or sent ends as a failure outcome instead.
  bool start(const PreparedRun& run, Scene& scene, std::string* error);

  uint8_t progress() const override;
  bool done() const override;
  bool wait_for(std::chrono::milliseconds timeout) override;
  void abort() override;

  // Stops the client and gives the outcome; call once done(). The header
  // then holds the statistics of a received grid (of a tiled one: the longest
  // tile's ray time, the interactions of all tiles).
  RemoteOutcome finish();
  // The requests the grid went out as (after start()).
  int tiles() const { return static_cast<int>(tiles_.size()); }
  const ResultHeader& header() const;
  // "out.xml": the impulse response of a single receiver point to export.
  std::string result_path() const;

 private:
  void wake();
  // Every tile reported, or one of them failed.
  bool all_reported() const;
  RemoteOutcome finish_tiles();

  RemoteRunSetup setup_;
  WorkFolder work_;
  std::vector<std::unique_ptr<RemoteCalculation>> tiles_;  // one: the whole grid
  std::vector<GridRows> rows_;
  std::shared_ptr<const CalcSettings> settings_;
  ResultHeader header_;  // a tiled grid's
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace korvane
