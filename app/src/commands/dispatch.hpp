#pragma once
// The page-command table and its dispatch.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app.hpp"
#include "runtime/task.hpp"

namespace qb {

using Json = shell::Json;
using CommandResult = std::expected<Json, std::string>;
// An answer the command wrote out as JSON text itself.
using TextResult = std::expected<shell::JsonText, std::string>;

enum class ArgType { Text, Bytes };
enum class Runs { MainThread, Task };

struct ArgSpec {
  const char* key;
  ArgType type;
};

// The arguments a command receives, taken from the page's object in the order of the
// table's specs.
class Args {
 public:
  using Value = std::variant<std::string, std::vector<std::uint8_t>>;
  void add(std::string key, Value v) { values_.emplace_back(std::move(key), std::move(v)); }
  // The i-th argument, moved out.
  template <class T>
  T take(std::size_t i) {
    return std::get<T>(std::move(values_.at(i).second));
  }

 private:
  std::vector<std::pair<std::string, Value>> values_;
};

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  Runs runs;
  std::function<CommandResult(const App&, Args)> main_body;      // Runs::MainThread
  std::function<rt::Task<CommandResult>(App, Args)> task_body;          // Runs::Task
  std::function<rt::Task<TextResult>(App, Args)> text_task_body;        // Runs::Task, in place of task_body
};

const std::vector<Command>& command_table();

// Takes the command's arguments from the page's object, moving bytes out of it; the
// bridge's rejection text on failure.
std::expected<Args, std::string> take_args(const Command& command, Json& page_args);

// Called by the bridge on a worker; false when the name is not a command. Task commands run
// on the workers, main-thread commands are posted to the main thread (run at once where no
// main thread was installed, as in tests).
bool dispatch_command(const App& app, shell::Call& call);

}  // namespace qb
