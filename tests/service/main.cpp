// quillbox-standin: the stand-in service as a process, for the end-to-end tests and for
// trying the app by hand. Writes its two origins to --info-file and runs until SIGTERM.
//
//   quillbox-standin --info-file PATH [--tls] [--own-addresses] [--site-port N] [--editor-port N]
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "standin.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: quillbox-standin --info-file PATH [--tls] [--own-addresses] [--site-port N] [--editor-port N]\n");
  return 2;
}

// Written whole and renamed into place, so a reader polling for it never sees half of it.
bool write_info(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!(out << text)) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  qb::standin::Options options;
  options.control_api = true;
  std::string info_file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--info-file" && has_value) info_file = argv[++i];
    else if (a == "--tls") options.tls = true;
    else if (a == "--own-addresses") options.own_addresses = true;
    else if (a == "--site-port" && has_value) options.site_port = std::atoi(argv[++i]);
    else if (a == "--editor-port" && has_value) options.editor_port = std::atoi(argv[++i]);
    else return usage();
  }
  if (info_file.empty()) return usage();

  // Block the signals before any thread starts, so every thread inherits the mask and
  // only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  qb::standin::StandIn standin(options);
  if (auto started = standin.start(); !started) {
    std::fprintf(stderr, "quillbox-standin: %s\n", started.error().c_str());
    return 1;
  }
  nlohmann::json info{{"site", standin.site_url()}, {"editor", standin.editor_url()}};
  if (!write_info(info_file, info.dump() + "\n")) {
    std::fprintf(stderr, "quillbox-standin: cannot write %s\n", info_file.c_str());
    return 1;
  }
  std::printf("site %s\neditor %s\n", standin.site_url().c_str(), standin.editor_url().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  standin.stop();
  return 0;
}
