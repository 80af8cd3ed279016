// The opener service: addresses and paths handed to the system's default handlers, each
// bounded by the service's scope.
#include <fmt/format.h>

#include "shell/core/builtins/ops.hpp"
#include "base/try.hpp"

namespace qb::shell::core::builtin {
namespace {

const char* kNoOpener = "the opener is not available";

// Paths are resolved as in the file-system service but checked against the opener's scope.
std::expected<std::string, std::string> admitted_path(State& s, std::string_view op, const std::string& path) {
  auto resolved = scoped_path(path);
  if (!resolved || !context::path_in_scope(s.permissions(), "opener", *resolved))
    return std::unexpected(fmt::format("the path {} is not allowed for {}", path, op));
  return *resolved;
}

// An error from the host rejects with the host's text; success resolves to null.
Outcome from(std::expected<void, std::string> done) {
  QB_TRY(std::move(done));
  return now(nullptr);
}

}  // namespace

Outcome opener_open_url(State& s, std::string_view op, const Json& args, const Answer&) {
  auto url = QB_TRY(text_arg(op, args, "url"));
  // The address is checked as the page wrote it, and before the host is looked for, so a refused
  // address is reported even without an opener.
  if (!context::url_in_scope(s.permissions(), "opener", url))
    return std::unexpected(fmt::format("the address {} is not allowed for {}", url, op));
  if (s.env.host.shell == nullptr) return std::unexpected(std::string(kNoOpener));
  return from(s.env.host.shell->open_url(url));
}

Outcome opener_open_path(State& s, std::string_view op, const Json& args, const Answer&) {
  auto path = QB_TRY(text_arg(op, args, "path"));
  auto admitted = QB_TRY(admitted_path(s, op, path));
  if (s.env.host.shell == nullptr) return std::unexpected(std::string(kNoOpener));
  return from(s.env.host.shell->open_path(admitted));
}

// One item (`path`) or several (`paths`); every one must be admitted before any is shown.
Outcome opener_reveal_item(State& s, std::string_view op, const Json& args, const Answer&) {
  std::vector<std::string> paths;
  const Json& list = value_arg(args, "paths");
  // An array under `paths` takes precedence. Otherwise `path` is required, and an empty `paths`
  // array is caught by the check below.
  if (list.is_array()) {
    for (const Json& p : list) {
      if (!p.is_string()) return std::unexpected(invalid_args(op, "`paths` must be a list of strings"));
      paths.push_back(p.get<std::string>());
    }
  } else {
    auto path = QB_TRY(text_arg(op, args, "path"));
    paths.push_back(std::move(path));
  }
  if (paths.empty()) return std::unexpected(invalid_args(op, "no path given"));
  std::vector<std::string> admitted;
  // Every path is admitted before any is shown, so one refused path means none is revealed.
  for (const auto& p : paths) {
    auto a = QB_TRY(admitted_path(s, op, p));
    admitted.push_back(std::move(a));
  }
  if (s.env.host.shell == nullptr) return std::unexpected(std::string(kNoOpener));
  // Paths are revealed in order. A failure stops the rest, but paths revealed before it stay
  // shown.
  for (const auto& p : admitted)
    QB_TRY(s.env.host.shell->reveal(p));
  return now(nullptr);
}

}  // namespace qb::shell::core::builtin
