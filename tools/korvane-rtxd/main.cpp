// korvane-rtxd: the ray-tracing server the remote methods of the window and of
// korvane-cli talk to. It listens on TCP (IPv4 and IPv6), launches rays through
// the uploaded building on every core and answers with the loss grid or the
// impulse response. SIGTERM or SIGINT stops it cleanly: running requests are
// aborted, connections closed, threads joined.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>

#include "model/materials.h"
#include "platform/folders.h"
#include "remote/rtx_server.h"

int main(int argc, char** argv) {
  using namespace korvane;
  CLI::App app{"korvane-rtxd: ray-launching server for the remote prediction methods"};
  RtxServerOptions options;
  std::string materials;
  int max_request_mb = 16;
  app.add_option("--listen", options.listen, "address to listen on (default: every address)");
  app.add_option("--port", options.port, "TCP port")->default_val(kDefaultService);
  app.add_option("--threads", options.threads,
                 "ray-launching threads per request (0: one per core)")
      ->check(CLI::Range(0, 1024));
  app.add_option("--work-dir", options.work_dir,
                 "folder where results are kept for RESUME (may be shared by several servers)");
  app.add_option("--max-request", max_request_mb, "largest request document in MB")
      ->check(CLI::Range(1, 4095));
  app.add_option("--max-clients", options.max_clients, "connections served at once")
      ->check(CLI::Range(1, 4096));
  app.add_option("--client-timeout", options.client_timeout_ms,
                 "milliseconds a client may stay silent within a message")
      ->check(CLI::Range(1, 3600000));
  app.add_option("--keep-results", options.keep_results_s, "seconds a result is kept for RESUME")
      ->check(CLI::Range(0, 30 * 86400));
  app.add_option("--materials", materials,
                 "material catalogue (default: the installed defaults/materials.xml)");
  CLI11_PARSE(app, argc, argv);
  options.max_request = static_cast<uint64_t>(max_request_mb) << 20;

  if (materials.empty())
    materials = resources_folder_for(executable_path()) + "defaults/materials.xml";
  MaterialCatalogue catalogue;
  if (const ReadStatus status = catalogue.load_materials(materials); !status.ok()) {
    std::fputs(status.message.c_str(), stderr);
    return 1;
  }
  options.catalogue = &catalogue;
  if (!options.work_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.work_dir, ec);
    if (!std::filesystem::is_directory(options.work_dir, ec)) {
      std::fprintf(stderr, "korvane-rtxd: cannot make the work folder %s\n",
                   options.work_dir.c_str());
      return 1;
    }
  }

  // The signals are taken by sigwait on this thread; every other thread
  // inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  RtxServer server(options);
  std::string error;
  if (!server.listen(&error)) {
    std::fprintf(stderr, "korvane-rtxd: %s\n", error.c_str());
    return 1;
  }
  std::printf("korvane-rtxd listening on %s port %u\n",
              options.listen.empty() ? "every address" : options.listen.c_str(), server.port());
  std::fflush(stdout);
  server.start();
  int sig = 0;
  sigwait(&stop_signals, &sig);
  std::printf("korvane-rtxd stopping (signal %d)\n", sig);
  std::fflush(stdout);
  server.stop();
  std::printf("korvane-rtxd stopped\n");
  return 0;
}
