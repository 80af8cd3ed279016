#pragma once
// What the window does with the web process's report of a main-frame load it checked, given
// the handler's own answer. The two should agree; where they do not, the handler wins once:
// a load the web process refused again after being started again stays where it is, so a
// disagreement can never turn into a loop of loads.
#include <string>

namespace qb::shell::gtk {

enum class ReportAction { None, LoadAgain, Stop, GiveUp };

class NavigationReports {
 public:
  ReportAction judge(const std::string& uri, bool handler_allows, bool went_ahead);

 private:
  std::string started_again_;  // the load started again after the web process refused it
};

}  // namespace qb::shell::gtk
