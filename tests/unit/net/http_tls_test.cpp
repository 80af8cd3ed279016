// TLS: only the roots carried in the binary (or handed in) are trusted, never the system's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/http.hpp"
#include "runtime/runtime.hpp"
#include "test_servers.hpp"
#include "private_dir.hpp"

namespace qb::net {
namespace {

namespace fs = std::filesystem;

// A self-signed certificate for 127.0.0.1, made fresh for this run.
struct SelfSigned {
  // Members are built in declaration order, so tmp exists before dir reads its path, and both
  // exist before the constructor body fills cert and key.
  qb::testing::PrivateDir tmp{"qb-tls"};
  fs::path dir = tmp.path();
  fs::path cert, key;
  SelfSigned() {
    cert = dir / "cert.pem";
    key = dir / "key.pem";
    // -nodes writes the key unencrypted so the server can load it without a passphrase. The IP
    // subjectAltName matches the address the client connects to, so the accepted case passes and
    // only the root set separates acceptance from refusal.
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                      " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key.string() + "' -out '" + cert.string() +
                      "' >/dev/null 2>&1";
    // std::system returns the shell's exit status; zero means openssl wrote both files.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make a certificate";
  }
  // Reads the certificate file whole as PEM text, the form the client builder takes as its root
  // set.
  std::string pem() const {
    std::ifstream in(cert);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

class HttpsServer : public ::testing::Test {
 protected:
  // certs_ ran openssl when the fixture was constructed, so both files exist by the time the SSL
  // server loads them.
  void SetUp() override {
    server_ = std::make_unique<test::LocalServer>(
        std::make_unique<httplib::SSLServer>(certs_.cert.c_str(), certs_.key.c_str()));
    server_->routes().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
    server_->start();
  }
  // An empty ca_pem hands in no roots, so only the roots carried in the binary apply.
  std::expected<Response, std::string> fetch(std::string ca_pem = "") {
    auto client = HttpClient::build({nullptr, "test", 5, std::move(ca_pem)});
    EXPECT_TRUE(client.has_value());
    Request r;
    r.url = server_->url("/", "https");
    return rt::block_on((*client)->send(std::move(r)));
  }
  // The exact error for a refused handshake: the URL only, with no detail after it.
  std::string refused() const { return "error sending request for url (" + server_->url("/", "https") + ")"; }

  SelfSigned certs_;
  std::unique_ptr<test::LocalServer> server_;
};

TEST_F(HttpsServer, self_signed_certificate_is_refused) {
  auto answer = fetch();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), refused());
}

// These variables name extra roots for curl and OpenSSL. They are set before fetch because the
// client is built inside it.
TEST_F(HttpsServer, certificate_named_by_the_environment_is_still_refused) {
  ::setenv("CURL_CA_BUNDLE", certs_.cert.c_str(), 1);
  ::setenv("SSL_CERT_FILE", certs_.cert.c_str(), 1);
  ::setenv("SSL_CERT_DIR", certs_.dir.c_str(), 1);
  // The variables are cleared before any ASSERT can return early, so later tests never run with
  // them set.
  auto answer = fetch();
  ::unsetenv("CURL_CA_BUNDLE");
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), refused());
}

// The same certificate handed in as the root set is accepted, showing that the refusals above came
// from the roots alone.
TEST_F(HttpsServer, certificate_handed_in_as_the_root_set_is_accepted) {
  auto answer = fetch(certs_.pem());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "secure");
}

// The roots are loaded once per client and shared: each new connection still verifies.
TEST_F(HttpsServer, every_new_connection_verifies_against_the_same_roots) {
  // trusting holds the certificate as its roots and strict holds none; both talk to the same
  // server.
  auto trusting = HttpClient::build({nullptr, "test", 5, certs_.pem()});
  auto strict = HttpClient::build({nullptr, "test", 5, ""});
  ASSERT_TRUE(trusting.has_value() && strict.has_value());
  // Three rounds, so the second and third handshakes also use roots that were loaded only once.
  for (int i = 0; i < 3; ++i) {
    Request r;
    r.url = server_->url("/", "https");
    r.header("Connection", "close");  // no reuse: a handshake each time
    auto accepted = rt::block_on((*trusting)->send(r));
    ASSERT_TRUE(accepted.has_value()) << accepted.error();
    EXPECT_EQ(accepted->body, "secure");
    // Strict is refused in every round, even straight after trusting was accepted.
    EXPECT_EQ(rt::block_on((*strict)->send(r)).error(), refused());
  }
}

}  // namespace
}  // namespace qb::net
