#include <gtest/gtest.h>

#include "state.hpp"

namespace {

qb::AppState fresh() { return {}; }

}  // namespace

TEST(AppState, take_pending_pdf_gives_the_path_once) {
  auto s = fresh();
  qb::set_pending_pdf(s, "/tmp/a.pdf");
  EXPECT_EQ(qb::take_pending_pdf(s), "/tmp/a.pdf");
  EXPECT_EQ(qb::take_pending_pdf(s), std::nullopt);
}

TEST(AppState, the_last_pending_pdf_wins) {
  auto s = fresh();
  qb::set_pending_pdf(s, "A.pdf");
  qb::set_pending_pdf(s, "B.pdf");
  EXPECT_EQ(qb::take_pending_pdf(s), "B.pdf");
  EXPECT_EQ(qb::take_pending_pdf(s), std::nullopt);
}

TEST(AppState, local_paths_replace_per_uuid_and_compare_exactly) {
  auto s = fresh();
  qb::register_local_path(s, "u-1", "/a.pdf", {});
  qb::register_local_path(s, "u-1", "/b.pdf", {});
  EXPECT_EQ(qb::lookup_local_path(s, "u-1"), std::filesystem::path("/b.pdf"));
  EXPECT_EQ(qb::lookup_local_path(s, "U-1"), std::nullopt);
  EXPECT_EQ(qb::lookup_local_path(s, "never"), std::nullopt);
}

TEST(AppState, the_sign_out_reset_clears_all_three_fields) {
  auto s = fresh();
  qb::set_signed_in(s, true);
  qb::set_pending_pdf(s, "x.pdf");
  qb::register_local_path(s, "u", "/x.pdf", {});
  EXPECT_TRUE(qb::is_signed_in(s));
  qb::reset_session_state(s);
  EXPECT_FALSE(qb::is_signed_in(s));
  EXPECT_EQ(qb::take_pending_pdf(s), std::nullopt);
  EXPECT_EQ(qb::lookup_local_path(s, "u"), std::nullopt);
}
