#pragma once
// The page-command table and its dispatch.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app.hpp"
#include "runtime/task.hpp"

namespace qb {

using Json = shell::Json;
using CommandResult = std::expected<Json, std::string>;

enum class ArgType { Text, Bytes };
enum class Runs { MainThread, Task };

struct ArgSpec {
  const char* key;
  ArgType type;
};

// The arguments a command receives, taken from the page's object by the table's specs.
class Args {
 public:
  const std::string& text(const std::string& key) const { return std::get<std::string>(values_.at(key)); }
  const std::vector<std::uint8_t>& bytes(const std::string& key) const {
    return std::get<std::vector<std::uint8_t>>(values_.at(key));
  }
  void set(std::string key, std::variant<std::string, std::vector<std::uint8_t>> v) { values_[std::move(key)] = std::move(v); }

 private:
  std::map<std::string, std::variant<std::string, std::vector<std::uint8_t>>> values_;
};

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  Runs runs;
  std::function<CommandResult(const App&, const Args&)> main_body;      // Runs::MainThread
  std::function<rt::Task<CommandResult>(App, Args)> task_body;          // Runs::Task
};

const std::vector<Command>& command_table();

// Takes the command's arguments from the page's object; the bridge's rejection text on failure.
std::expected<Args, std::string> take_args(const Command& command, const Json& page_args);

// Called by the bridge on the main thread; false when the name is not a command.
bool dispatch_command(const App& app, shell::Call& call);

}  // namespace qb
