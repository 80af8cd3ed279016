#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "shell/gtk/window.hpp"

namespace {

// The copy into a web view that is gone: one warn line, nothing confirmed, so the caller's
// bounded wait runs out and it goes on.
TEST(CookieCopy, a_missing_web_view_is_said_once_and_confirms_nothing) {
  qb::testing::LogCapture log("quillbox_desktop_lib::cookie_bridge");
  int confirmed = 0;
  qb::shell::gtk::add_cookies(nullptr, {"a=1; Path=/", "b=2; Path=/"}, "https://quillbox.example/",
                              [&] { ++confirmed; });
  EXPECT_EQ(log.text(), "warning [cookie-bridge] WKWebView pointer was null\n");
  EXPECT_EQ(confirmed, 0);
}

}  // namespace
