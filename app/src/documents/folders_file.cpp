// folders.json: the folder list, written whole after each change and read once at start-up.
#include <nlohmann/json.hpp>

#include <mutex>

#include "base/files.hpp"
#include "base/text.hpp"
#include "documents/folders.hpp"
#include "base/log.hpp"

namespace qb::documents {
namespace {

const char* kind_of(const nlohmann::json& value) {
  if (value.is_object()) return "an object";
  if (value.is_array()) return "an array";
  if (value.is_string()) return "a string";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  return "null";
}

}  // namespace

std::string folders_json(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    text::append_json_string(out, text::to_valid_utf8(paths[i]));
  }
  if (!paths.empty()) out += "\n";
  out += "]";
  return out;
}

std::expected<std::vector<std::string>, std::string> parse_folders_json(std::string_view text) {
  // The reader takes JSON text only; a byte-order mark is not white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1, column 1"));
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    std::string message = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: …" without its tag.
    if (auto tag_end = message.find("] "); message.starts_with("[json.") && tag_end != std::string::npos)
      message.erase(0, tag_end + 2);
    return std::unexpected(message);
  }
  if (!value.is_array()) return std::unexpected(std::string("expected an array of strings, found ") + kind_of(value));
  std::vector<std::string> paths;
  paths.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string())
      return std::unexpected("expected a string at index " + std::to_string(i) + ", found " + kind_of(value[i]));
    paths.push_back(value[i].get<std::string>());
  }
  return paths;
}

void save_folders(FolderStore& store) {
  auto path = store.store_path.snapshot();
  if (!path) return;
  // Saves run one at a time, so the last list copied is the last one written.
  static std::mutex saving;
  std::lock_guard one_at_a_time(saving);
  std::string text = folders_json(store.list.snapshot());
  // Private like cookies.json: the folder names tell what the user keeps where.
  if (auto written = files::atomic_replace(*path, text, {.mode = 0600}); !written)
    log::get(targets::folders)->warn("[folders] could not write {}: {}", path->string(), written.error().text());
}

void load_folders(FolderStore& store, const std::filesystem::path& data_dir) {
  auto file = data_dir / "folders.json";
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  // The same reading as cookies.json: a FIFO, a device or an oversized file is refused at
  // once with one line, so start-up never waits on it or fills memory with it.
  auto text = files::read_state_file(file);
  auto logger = log::get(targets::folders);
  if (!text) logger->warn("[folders] could not read {}: {}", file.string(), text.error());
  if (text && *text && text::is_valid_utf8(**text)) {
    if (auto paths = parse_folders_json(**text)) {
      logger->info("[folders] restored {} folders", paths->size());
      store.list.with([&](std::vector<std::string>& list) { list = std::move(*paths); });
    } else {
      logger->warn("[folders] could not parse {}: {}", file.string(), paths.error());
    }
  }
  store.store_path.with([&](auto& p) { p = file; });
}

}  // namespace qb::documents
