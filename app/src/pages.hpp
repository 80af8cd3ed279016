#pragma once
// The embedded pages the native side sends the window to. A test holds this list against
// the page table, so a missing page cannot turn into a redirect loop.
#include <array>
#include <string_view>

namespace qb::pages {

inline constexpr std::string_view kLoading = "loading.html";
inline constexpr std::string_view kLogin = "login.html";
inline constexpr std::string_view kHome = "welcome.html";

inline constexpr std::array<std::string_view, 3> kNavigated = {kLoading, kLogin, kHome};

}  // namespace qb::pages
