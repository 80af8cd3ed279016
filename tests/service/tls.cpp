/*
 * Makes a self-signed certificate for the TLS listeners by running the openssl command-line tool
 * into a fresh temporary folder, then loads that certificate and its key into an OpenSSL server
 * context. run starts the tool without a shell and reports whether it exited with code 0.
 * make_self_signed returns a Tls holding the context and the certificate's PEM text. free_tls
 * releases the context and any folder still on disk, and serves as the cleanup on each failure
 * after the folder exists.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server.hpp"

// Passed to posix_spawnp so the child gets this process's environment, including the PATH searched
// for the program.
extern char** environ;

namespace qb::standin::detail {
namespace {

// Runs a program with its arguments as given (no shell), its output to /dev/null.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 go to /dev/null so the tool's chatter stays out of the test output; stdin
  // is inherited.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A nonzero rc means no child was started, so there is nothing to wait for.
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only a normal exit with code 0 counts; a child ended by a signal fails.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::expected<Tls, std::string> make_self_signed() {
  // mkdtemp rewrites the trailing XXXXXX in place, which is why the template is a mutable string
  // passed through data().
  std::string tmpl = (std::filesystem::temp_directory_path() / "qb-standin-tls-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(std::string("cannot make a temporary folder"));
  Tls tls;
  tls.dir = tmpl;
  std::string cert = tls.dir + "/cert.pem";
  std::string key = tls.dir + "/key.pem";
  if (!run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
            "subjectAltName=IP:127.0.0.1,DNS:localhost"})) {
    free_tls(tls);
    return std::unexpected(std::string("openssl could not make a certificate"));
  }
  std::ifstream in(cert);
  std::stringstream pem;
  pem << in.rdbuf();
  tls.cert_pem = pem.str();
  tls.ctx = SSL_CTX_new(TLS_server_method());
  if (!tls.ctx || SSL_CTX_use_certificate_file(tls.ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls.ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    free_tls(tls);
    return std::unexpected(std::string("cannot load the self-signed certificate"));
  }
  // The context holds the key and certificate now; the files are not needed.
  std::error_code ec;
  std::filesystem::remove_all(tls.dir, ec);
  tls.dir.clear();
  return tls;
}

void free_tls(Tls& tls) {
  if (tls.ctx) SSL_CTX_free(tls.ctx);
  tls.ctx = nullptr;
  if (!tls.dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tls.dir, ec);
    tls.dir.clear();
  }
}

}  // namespace qb::standin::detail
