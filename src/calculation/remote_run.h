// A remote calculation as korvane-cli and the window run it: the work folder
// for the request and result documents (a fresh temporary one unless given),
// the network client's run behind the Calculation interface, and the outcome.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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

struct RemoteRunSetup {
  std::string host = kDefaultServerAddress;  // host name or numeric address
  std::string service = kDefaultService;
  std::string work_dir;     // empty: a fresh temporary folder
  std::string description;  // the project's name, carried in the request document
  // A server silent for this long fails the calculation (kNetErrStalled); 0 waits for ever.
  std::chrono::milliseconds stall_timeout = kDefaultStallTimeout;
  NetConsole console;
  // Called from the client's threads after each report (the window asks for
  // a redraw there). May be empty.
  std::function<void()> invalidate;
};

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
  // then holds the statistics of a received grid.
  RemoteOutcome finish();
  const ResultHeader& header() const;
  // "out.xml": the impulse response of a single receiver point to export.
  std::string result_path() const;

 private:
  void wake();

  RemoteRunSetup setup_;
  WorkFolder work_;
  std::unique_ptr<RemoteCalculation> calculation_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace korvane
