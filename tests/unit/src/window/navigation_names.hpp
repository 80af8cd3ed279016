#pragma once
// A navigation verdict as text, for test failure messages.
#include "window/navigation.hpp"

namespace qb::testing {

inline const char* decision_name(NavigationDecision d) {
  switch (d) {
    case NavigationDecision::Allow: return "Allow";
    case NavigationDecision::HandOff: return "HandOff";
    case NavigationDecision::Block: return "Block";
  }
  return "?";
}

}  // namespace qb::testing
