// The cost of one new TLS connection (full handshake, one small GET, connection closed):
// through HttpClient, which trusts the carried roots (plus the bench's test root) from one
// store per client, and through a bare libcurl easy handle whose CA file holds the test root
// alone. Both run interleaved in the same process against a local TLS server that closes
// every connection and resumes no session. Prints times and their ratio; no pass or fail.
#include <curl/curl.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench_server.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

// The roots the client carries in the binary (app/net/CMakeLists.txt embeds them).
extern const unsigned char qb_ca_roots[];
extern const std::size_t qb_ca_roots_size;

namespace {

constexpr int kRounds = 200;
constexpr int kWarmUp = 3;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// A test root CA and a server certificate for 127.0.0.1 signed by it, both EC P-256.
struct TestPki {
  Key root_key{nullptr, EVP_PKEY_free};
  Cert root{nullptr, X509_free};
  Key leaf_key{nullptr, EVP_PKEY_free};
  Cert leaf{nullptr, X509_free};
};

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  bool ok = ext && X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return ok;
}

struct CertFields {
  const char* common_name;
  long serial;
  bool is_ca;
};

// A certificate for `key`, signed by `issuer_key`; `issuer` null makes it self-signed.
Cert make_cert(const CertFields& fields, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new(), X509_free);
  X509* c = cert.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), fields.serial);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(fields.common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  bool ok = add_extension(c, signer, NID_subject_key_identifier, "hash") &&
            add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
  if (fields.is_ca) {
    ok = ok && add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(c, signer, NID_key_usage, "critical,digitalSignature") &&
         add_extension(c, signer, NID_ext_key_usage, "serverAuth") &&
         add_extension(c, signer, NID_subject_alt_name, "IP:127.0.0.1");
  }
  if (!ok || X509_sign(c, issuer_key, EVP_sha256()) == 0) cert.reset();
  return cert;
}

std::optional<TestPki> make_pki() {
  TestPki pki;
  pki.root_key.reset(EVP_EC_gen("P-256"));
  pki.leaf_key.reset(EVP_EC_gen("P-256"));
  if (!pki.root_key || !pki.leaf_key) return std::nullopt;
  pki.root = make_cert({"tls bench root", 1, true}, pki.root_key.get(), nullptr, pki.root_key.get());
  if (!pki.root) return std::nullopt;
  pki.leaf = make_cert({"127.0.0.1", 2, false}, pki.leaf_key.get(), pki.root.get(), pki.root_key.get());
  if (!pki.leaf) return std::nullopt;
  return pki;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

// Handshakes the server finished, counted in memory shared with its child process.
struct Handshakes {
  std::atomic<long> full{0};
  std::atomic<long> resumed{0};
};
Handshakes* g_handshakes = nullptr;

void on_server_info(const SSL* ssl, int where, int) {
  if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
  if (SSL_session_reused(const_cast<SSL*>(ssl))) ++g_handshakes->resumed;
  else ++g_handshakes->full;
}

// The server's context: the test certificate, and no session cache or tickets, so no client
// can resume a session and every connection pays the full handshake.
bool configure_server(SSL_CTX& ctx, const TestPki& pki) {
  SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(&ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(&ctx, 0);
  SSL_CTX_set_info_callback(&ctx, &on_server_info);
  return SSL_CTX_use_certificate(&ctx, pki.leaf.get()) == 1 && SSL_CTX_use_PrivateKey(&ctx, pki.leaf_key.get()) == 1;
}

// A temporary folder for the CA files, removed with everything in it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tls_bench.XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name, std::ios::binary) << text;
    return (path / name).string();
  }
};

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) { return bench::seconds_since(t0) * 1000.0; }

// What every timed request must show: success, and one new full handshake on the server.
struct Checks {
  int failed = 0;
  int not_new = 0;  // no new connection, or a resumed session
  void note(bool ok, long full_before, long resumed_before) {
    if (!ok) ++failed;
    if (g_handshakes->full != full_before + 1 || g_handshakes->resumed != resumed_before) ++not_new;
  }
};

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// One GET on a new easy handle: nothing from an earlier request is reused.
double peer_once(const std::string& url, const std::string& ca_file, Checks& checks) {
  long full = g_handshakes->full, resumed = g_handshakes->resumed;
  auto t0 = Clock::now();
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
  CURLcode rc = curl_easy_perform(e);
  long status = 0, connects = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_cleanup(e);
  double ms = ms_since(t0);
  checks.note(rc == CURLE_OK && status == 200, full, resumed);
  if (connects != 1) ++checks.not_new;
  return ms;
}

struct Timed {
  double in_task_ms = 0;  // around co_await send(), as a caller on the workers sees it
  double wall_ms = 0;     // besides, the hop from this thread onto a worker and back
};

qb::rt::Task<std::pair<double, bool>> timed_send(qb::net::HttpClient& client, std::string url) {
  auto t0 = Clock::now();
  qb::net::Request request;
  request.url = std::move(url);
  auto answer = co_await client.send(std::move(request));
  co_return std::pair{ms_since(t0), answer && answer->status == 200};
}

Timed ours_once(qb::net::HttpClient& client, const std::string& url, Checks& checks) {
  long full = g_handshakes->full, resumed = g_handshakes->resumed;
  auto t0 = Clock::now();
  auto sent = qb::rt::block_on(timed_send(client, url));
  Timed t{sent.first, ms_since(t0)};
  checks.note(sent.second, full, resumed);
  return t;
}

// The measured handshakes really verify the server: a client that trusts the carried roots
// alone, without the test root, must be refused.
bool refused_without_test_root(const std::string& url, std::string carried) {
  auto strict = qb::net::HttpClient::build({nullptr, "QuillboxDesktop/0.1.0 (bench)", 0, std::move(carried)});
  return strict && !qb::rt::block_on(timed_send(**strict, url)).second;
}

struct Summary {
  double median;
  double trimmed_mean;  // the middle 80 %
};

Summary summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::size_t cut = ms.size() / 10;
  double sum = std::accumulate(ms.begin() + static_cast<long>(cut), ms.end() - static_cast<long>(cut), 0.0);
  double median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  return {median, sum / static_cast<double>(ms.size() - 2 * cut)};
}

void print_line(const char* what, const Summary& s) {
  std::printf("  %-52s median %6.3f ms   trimmed mean %6.3f ms\n", what, s.median, s.trimmed_mean);
}

void print_checks(const char* what, const Checks& c) {
  if (c.failed || c.not_new)
    std::printf("  WARNING %s: %d failed, %d not a new full handshake\n", what, c.failed, c.not_new);
}

std::size_t count_certs(const std::string& pem) {
  std::size_t n = 0;
  for (auto at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1))
    ++n;
  return n;
}

struct Run {
  std::vector<double> peer, ours, ours_wall, peer_full;
  Checks peer_checks, ours_checks, full_checks;
  double ours_first = 0;
};

// Rounds of peer, ours, peer with the full bundle, so machine noise hits all alike.
void measure(Run& run, qb::net::HttpClient& client, const std::string& url, const std::string& root_file,
             const std::string& bundle_file) {
  Checks warm;
  for (int i = 0; i < kWarmUp; ++i) {
    peer_once(url, root_file, warm);
    peer_once(url, bundle_file, warm);
  }
  run.ours_first = ours_once(client, url, run.ours_checks).in_task_ms;  // builds the client's store
  for (int i = 0; i < kWarmUp; ++i) ours_once(client, url, warm);
  print_checks("warm-up", warm);
  for (int i = 0; i < kRounds; ++i) {
    run.peer.push_back(peer_once(url, root_file, run.peer_checks));
    Timed ours = ours_once(client, url, run.ours_checks);
    run.ours.push_back(ours.in_task_ms);
    run.ours_wall.push_back(ours.wall_ms);
    run.peer_full.push_back(peer_once(url, bundle_file, run.full_checks));
  }
}

void report(const Run& run, std::size_t roots) {
  Summary peer = summarise(run.peer), ours = summarise(run.ours), full = summarise(run.peer_full);
  std::printf("one new TLS connection (full handshake, one small GET, closed), %d rounds\n", kRounds);
  std::printf("  first connection through HttpClient (builds its store of %zu roots): %.3f ms\n", roots, run.ours_first);
  print_line("HttpClient, carried roots + test root (in the task)", ours);
  print_line("bare libcurl, CAINFO = the test root alone", peer);
  std::printf("  ratio HttpClient/libcurl: median %.2fx   trimmed mean %.2fx   (aim <= 1.2x)\n",
              ours.median / peer.median, ours.trimmed_mean / peer.trimmed_mean);
  print_line("context: HttpClient awaited from a non-worker thread", summarise(run.ours_wall));
  print_line("context: bare libcurl, CAINFO = all those roots", full);
  std::printf("  server: %ld full handshakes, %ld resumed\n", g_handshakes->full.load(), g_handshakes->resumed.load());
  print_checks("HttpClient", run.ours_checks);
  print_checks("libcurl", run.peer_checks);
  print_checks("libcurl with all roots", run.full_checks);
}

}  // namespace

int main() {
  auto pki = make_pki();
  if (!pki) return std::cerr << "could not make the test certificates\n", 1;
  TempDir dir;
  if (dir.path.empty()) return std::cerr << "could not make a temporary folder\n", 1;
  const std::string root_pem = pem_of(pki->root.get());
  const std::string carried(reinterpret_cast<const char*>(qb_ca_roots), qb_ca_roots_size);
  const std::string all_pem = carried + "\n" + root_pem;
  const std::string root_file = dir.write("root.pem", root_pem);
  const std::string bundle_file = dir.write("bundle.pem", all_pem);

  void* shared = ::mmap(nullptr, sizeof(Handshakes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return std::cerr << "could not share the handshake counters\n", 1;
  g_handshakes = new (shared) Handshakes;

  // Forked before the client starts any thread.
  const TestPki& keys = *pki;
  bench::ChildServer server(
      "https",
      [&keys] {
        return std::make_unique<httplib::SSLServer>([&keys](SSL_CTX& ctx) { return configure_server(ctx, keys); });
      },
      [](httplib::SSLServer& s) {
        s.set_keep_alive_max_count(1);  // answers with "Connection: close" and closes
        s.Get("/small", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
      });

  auto client = qb::net::HttpClient::build({nullptr, "QuillboxDesktop/0.1.0 (bench)", 0, all_pem});
  if (!client) return std::cerr << client.error() << "\n", 1;
  const std::string url = server.url("/small");
  Run run;
  measure(run, **client, url, root_file, bundle_file);
  report(run, count_certs(all_pem));
  std::printf("  a client without the test root is refused: %s\n", refused_without_test_root(url, carried) ? "yes" : "NO");
  return 0;
}
