// One answer that sets 10,000 cookies, and the upload after it: the store keeps what a
// browser keeps, so the next request's Cookie header stays small enough for the service.
#include <algorithm>

#include "fixture.hpp"
#include "net/cookie_store.hpp"

namespace qb::service_test {
namespace {

class CookieFlood : public SessionTest {
 public:
  std::size_t jar_size() {
    return session->cookie_jar->with([](net::CookieStore& s) { return s.size(); });
  }
};

TEST_F(CookieFlood, the_upload_after_ten_thousand_set_cookies_carries_at_most_fifty_and_succeeds) {
  prime();
  const std::size_t before = jar_size();
  Canned flood = Canned::json(200, "{}");
  // Short ones: libcurl refuses an answer head of over 300 KiB before the jar would see it.
  for (int i = 0; i < 10000; ++i) flood.set_cookies.push_back("f" + std::to_string(i) + "=1");
  service().respond("GET", "/en/flood", flood);
  net::Request request;
  request.url = service().site_url() + "/en/flood";
  auto answer = run(session->client->send(request));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_EQ(answer->status, 200);
  EXPECT_EQ(jar_size(), net::CookieLimits::per_domain);

  write_file(dir / "after.pdf", "%PDF after");
  auto uuid = run(service::upload_pdf(session, (dir / "after.pdf").string()));
  ASSERT_TRUE(uuid.has_value()) << uuid.error();
  // Both origins are one host to cookies: everything the jar holds is that host's.
  std::string cookie = only_request("POST", "/en/document/upload").header("Cookie").value_or("");
  EXPECT_LE(std::ranges::count(cookie, ';') + 1, static_cast<long>(net::CookieLimits::per_domain));
  EXPECT_LT(cookie.size(), 4096u);
  EXPECT_NE(cookie.find("f9999=1"), std::string::npos) << "the newest are the ones kept";
  EXPECT_EQ(cookie.find("f9949=1"), std::string::npos);

  const std::string flood_line = "[cookies] dropped " + std::to_string(before + 10000 - net::CookieLimits::per_domain) +
                                 " cookies from " + request.url + ": over the limits of the cookie store";
  auto warnings = logs.texts(targets::lib, spdlog::level::warn);
  EXPECT_EQ(std::ranges::count(warnings, flood_line), 1) << ::testing::PrintToString(warnings);
}

}  // namespace
}  // namespace qb::service_test
