#include "commands/dispatch.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "runtime/runtime.hpp"

namespace qb {
namespace {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: return "a string";
    case Json::value_t::array:
    case Json::value_t::binary: return "a sequence";
    default: return "a map";
  }
}

// A long list of integers that are not all bytes arrives as its own text, the subtype
// saying where its first value outside 0-255 starts; the bridge's reader found it.
std::string first_non_byte(const Json::binary_t& list) {
  auto from = static_cast<std::size_t>(list.subtype());
  std::string_view text(reinterpret_cast<const char*>(list.data()), list.size());
  if (from >= text.size()) return {};
  std::string_view rest = text.substr(from);
  return std::string(rest.substr(0, rest.find_first_of(",]")));
}

std::expected<std::vector<std::uint8_t>, std::string> to_bytes(Json& v) {
  // A long list of byte values, and bytes the page sent as bytes, arrive read already:
  // moved out, not copied.
  if (v.is_binary() && v.get_binary().has_subtype())
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u8", first_non_byte(v.get_binary())));
  if (v.is_binary()) return std::move(static_cast<std::vector<std::uint8_t>&>(v.get_binary()));
  if (!v.is_array()) return std::unexpected(fmt::format("invalid type: {}, expected a sequence", describe(v)));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_number_integer()) return std::unexpected(fmt::format("invalid type: {}, expected u8", describe(e)));
    bool in_range = e.is_number_unsigned() ? e.get<std::uint64_t>() <= 255
                                           : e.get<std::int64_t>() >= 0 && e.get<std::int64_t>() <= 255;
    if (!in_range) return std::unexpected(fmt::format("invalid value: integer `{}`, expected u8", e.dump()));
    out.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
  }
  return out;
}

void answer(shell::Responder& responder, CommandResult result) {
  if (result) responder.resolve(std::move(*result));
  else responder.reject(std::move(result.error()));
}

void answer(shell::Responder& responder, TextResult result) {
  if (result) responder.resolve_text(std::move(*result));
  else responder.reject(std::move(result.error()));
}

rt::Task<void> run_task(const Command& command, App app, shell::Call call) {
  auto args = take_args(command, call.args);
  // The page's form of the arguments is not needed past here; a long byte list in it would
  // hold its memory for as long as the task runs.
  call.args = Json();
  if (!args) {
    call.responder->reject(args.error());
    co_return;
  }
  if (command.text_task_body) answer(*call.responder, co_await command.text_task_body(std::move(app), std::move(*args)));
  else answer(*call.responder, co_await command.task_body(std::move(app), std::move(*args)));
}

// The body runs on the main thread; the arguments were taken on the caller's thread, so a
// long list of bytes is never read there.
void post_main_body(const Command& command, const App& app, Args args, std::shared_ptr<shell::Responder> responder) {
  rt::post_to_main([&command, app, args = std::move(args), responder = std::move(responder)]() mutable {
    try {
      answer(*responder, command.main_body(app, std::move(args)));
    } catch (const std::exception& e) {
      spdlog::warn("page bridge: command {} failed: {}", command.name, e.what());
      responder->reject(fmt::format("Command {} failed", command.name));
    }
  });
}

}  // namespace

std::expected<Args, std::string> take_args(const Command& command, Json& page_args) {
  Args args;
  for (const auto& wanted : command.args) {
    auto fail = [&](const std::string& reason) {
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", wanted.key, command.name, reason));
    };
    if (!page_args.is_object() || !page_args.contains(wanted.key))
      return fail(fmt::format("command {} missing required key {}", command.name, wanted.key));
    Json& v = page_args.at(wanted.key);
    if (wanted.type == ArgType::Text) {
      if (!v.is_string()) return fail(fmt::format("invalid type: {}, expected a string", describe(v)));
      args.add(wanted.key, v.get<std::string>());
    } else {
      auto bytes = to_bytes(v);
      if (!bytes) return fail(bytes.error());
      args.add(wanted.key, std::move(*bytes));
    }
  }
  return args;
}

bool dispatch_command(const App& app, shell::Call& call) {
  for (const auto& command : command_table()) {
    if (command.name != call.name) continue;
    if (command.runs == Runs::MainThread) {
      auto args = take_args(command, call.args);
      if (!args) call.responder->reject(args.error());
      else post_main_body(command, app, std::move(*args), call.responder);
    } else {
      rt::spawn(run_task(command, app, std::move(call)));
    }
    return true;
  }
  return false;
}

}  // namespace qb
