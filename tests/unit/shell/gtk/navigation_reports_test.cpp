#include <gtest/gtest.h>

#include "shell/gtk/navigation_reports.hpp"

namespace {

using qb::shell::gtk::NavigationReports;
using A = qb::shell::gtk::ReportAction;

TEST(NavigationReports, agreement_does_nothing_and_a_refusal_the_handler_overrules_is_retried_once) {
  NavigationReports reports;
  const std::string editor = "https://editor.quillbox.com/en/1";
  EXPECT_EQ(reports.judge(editor, true, true), A::None);
  EXPECT_EQ(reports.judge(editor, false, false), A::None);
  // The web process refuses what the handler allows: started again, once.
  EXPECT_EQ(reports.judge(editor, true, false), A::LoadAgain);
  EXPECT_EQ(reports.judge(editor, true, false), A::GiveUp);
  // Given up, the load stays; a later load of the same address may be started again once more.
  EXPECT_EQ(reports.judge(editor, true, false), A::LoadAgain);
  EXPECT_EQ(reports.judge(editor, true, true), A::None);
  EXPECT_EQ(reports.judge(editor, true, false), A::LoadAgain);
}

TEST(NavigationReports, a_load_let_through_against_the_handler_is_stopped_every_time) {
  NavigationReports reports;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reports.judge("https://elsewhere.example/", false, true), A::Stop);
}

TEST(NavigationReports, another_load_between_keeps_the_retried_one_counted) {
  NavigationReports reports;
  EXPECT_EQ(reports.judge("http://127.0.0.6/en/1", true, false), A::LoadAgain);
  EXPECT_EQ(reports.judge("app://localhost/loading.html", true, true), A::None);
  EXPECT_EQ(reports.judge("http://127.0.0.6/en/1", true, false), A::GiveUp);
}

}  // namespace
