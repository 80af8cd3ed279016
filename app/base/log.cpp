/*
 * Keeps one registry of loggers, one per target, that share a single stderr sink and take their
 * levels from a Filter parsed from SPDLOG_LEVEL. `get` creates and caches loggers, and
 * `install_from_env` re-parses the filter, sets the sink's colour mode and re-levels every cached
 * logger. Both lock `registry_mutex` around the shared state. A logger made by `get` before
 * `install_from_env` runs is levelled by a default Filter, which passes only errors, until the
 * install re-levels it.
 */
#include "base/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "base/text.hpp"

namespace qb::log {
namespace {

// Guards the three values below; every access to them goes through `get` or `install_from_env`,
// which take this lock.
std::mutex registry_mutex;
Filter active_filter;
std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> shared_sink;
std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::optional<spdlog::level::level_enum> level_named(std::string name) {
  name = text::ascii_lower(name);
  if (name == "trace") return spdlog::level::trace;
  if (name == "debug") return spdlog::level::debug;
  if (name == "info") return spdlog::level::info;
  if (name == "warn" || name == "warning") return spdlog::level::warn;
  if (name == "error") return spdlog::level::err;
  if (name == "off") return spdlog::level::off;
  return std::nullopt;
}

// Called only under `registry_mutex`, so only one sink is ever made. Every logger writes through
// it, which is why the colour mode set once in `install_from_env` reaches all of them.
std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink() {
  if (!shared_sink) {
    shared_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    shared_sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%Y-%m-%dT%H:%M:%SZ %^%-5l%$ %n] %v", spdlog::pattern_time_type::utc));
  }
  return shared_sink;
}

}  // namespace

// With targets a=info and a::b=debug, "a::b::c" is covered by both and the longer name wins,
// giving debug. "ab" is not covered by "a", because the "::" separator is required. Because the
// comparison uses >=, a repeated target's last directive wins.
spdlog::level::level_enum Filter::level_for(std::string_view target) const {
  std::size_t best = 0;
  auto level = fallback;
  for (const auto& [name, lvl] : targets) {
    bool covers = target == name ||
                  (target.size() > name.size() + 1 && target.substr(0, name.size()) == name &&
                   target.substr(name.size(), 2) == "::");
    if (covers && name.size() >= best) {
      best = name.size();
      level = lvl;
    }
  }
  return level;
}

Filter parse_filter(const char* directives) {
  Filter f;
  if (directives == nullptr) return f;
  std::string text(directives);
  bool any = false;
  std::size_t start = 0;
  // Uses <= so an empty last part after a trailing comma is still visited. Setting `start` to
  // size+1 ends the loop after the final part.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string part = trim(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string::npos) {
      if (auto l = level_named(part)) {
        // A later bare level overrides an earlier one, so "debug,info" leaves the fallback at
        // info.
        f.fallback = *l;
        any = true;
      } else {
        // A bare word that is no level names a target at the most verbose level.
        f.targets.emplace_back(part, spdlog::level::trace);
        any = true;
      }
      continue;
    }
    std::string target = trim(std::string_view(part).substr(0, eq));
    auto l = level_named(trim(std::string_view(part).substr(eq + 1)));
    if (target.empty() || !l) {
      f.problems.push_back(part);
      continue;
    }
    f.targets.emplace_back(target, *l);
    any = true;
  }
  // Input with only invalid parts, such as "a=loud", keeps just the error level and reports those
  // parts.
  if (!any) f.fallback = spdlog::level::err;
  return f;
}

Style parse_style(const char* value) {
  if (value == nullptr) return Style::Auto;
  std::string v(value);
  if (v == "always") return Style::Always;
  if (v == "never") return Style::Never;
  return Style::Auto;
}

void install_from_env() {
  std::lock_guard lock(registry_mutex);
  active_filter = parse_filter(std::getenv("SPDLOG_LEVEL"));
  for (const auto& p : active_filter.problems)
    std::fprintf(stderr, "warning: invalid logging directive '%s', ignoring it\n", p.c_str());
  auto s = sink();
  switch (parse_style(std::getenv("QUILLBOX_LOG_STYLE"))) {
    case Style::Always: s->set_color_mode(spdlog::color_mode::always); break;
    case Style::Never: s->set_color_mode(spdlog::color_mode::never); break;
    case Style::Auto: s->set_color_mode(spdlog::color_mode::automatic); break;
  }
  // Loggers handed out earlier keep their shared_ptr, so they are re-levelled in place here.
  for (auto& [name, logger] : loggers) logger->set_level(active_filter.level_for(name));
  // Lines from code without a target of its own (the runtime) pass the same filter.
  auto fallback = std::make_shared<spdlog::logger>("quillbox_desktop", s);
  fallback->set_level(active_filter.level_for("quillbox_desktop"));
  spdlog::set_default_logger(fallback);
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  std::lock_guard lock(registry_mutex);
  auto it = loggers.find(target);
  if (it != loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(target, sink());
  logger->set_level(active_filter.level_for(target));
  loggers.emplace(target, logger);
  return logger;
}

}  // namespace qb::log
