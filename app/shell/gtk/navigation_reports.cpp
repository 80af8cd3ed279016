#include "navigation_reports.hpp"

namespace qb::shell::gtk {

ReportAction NavigationReports::judge(const std::string& uri, bool handler_allows, bool went_ahead) {
  if (handler_allows == went_ahead) {
    if (uri == started_again_) started_again_.clear();
    return ReportAction::None;
  }
  if (!handler_allows) return ReportAction::Stop;
  if (uri == started_again_) {
    started_again_.clear();
    return ReportAction::GiveUp;
  }
  started_again_ = uri;
  return ReportAction::LoadAgain;
}

}  // namespace qb::shell::gtk
