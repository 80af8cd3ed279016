#pragma once
// A session with its own cookie jar and a real HTTP client, as the application builds one.
#include <gtest/gtest.h>

#include <memory>

#include "config.hpp"
#include "net/cookie_jar.hpp"
#include "net/http.hpp"
#include "state.hpp"

namespace qb::testing {

inline std::shared_ptr<AuthSession> make_session() {
  auto session = std::make_shared<AuthSession>();
  session->cookie_jar = std::make_shared<net::CookieJar>();
  auto client = net::HttpClient::build({session->cookie_jar, config::USER_AGENT, config::MAX_REDIRECTS, ""});
  EXPECT_TRUE(client.has_value());
  if (client) session->client = *client;
  return session;
}

}  // namespace qb::testing
