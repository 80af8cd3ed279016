// Bytes the editor downloaded, saved into the Downloads folder under a name that replaces
// nothing.
#include <sys/stat.h>

#include <fmt/format.h>

#include "documents/document_files.hpp"
#include "documents/free_name.hpp"
#include "documents/known_paths.hpp"
#include "documents/local_names.hpp"
#include "documents/saving.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "runtime/runtime.hpp"

namespace qb::documents {
namespace {

namespace fs = std::filesystem;

// The path service finds no folder only when there is no home directory to put it in.
constexpr const char* kNoDownloadFolder = "the home directory is unknown";

bool something_at(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::string write_failure(const fs::path& path, const std::string& why) {
  return fmt::format("Could not write {}: {}", path.string(), why);
}

// The name, else its first free numbered name; a name taken between the look and the write
// moves on to the next number.
std::expected<fs::path, std::string> create_under_free_name(const fs::path& folder, const std::string& name,
                                                            std::string_view bytes) {
  const fs::path first = folder / name;
  const NameParts parts = split_name(name);
  for (int n = 0; n <= kMaxNumberedName; ++n) {
    fs::path candidate = n == 0 ? first : folder / numbered_name(parts, n);
    if (something_at(candidate)) continue;
    auto created = create_document(candidate, bytes);
    if (created) return candidate;
    if (!created.error().name_taken()) return std::unexpected(write_failure(candidate, created.error().text()));
  }
  return std::unexpected(write_failure(first, "no free file name"));
}

std::expected<fs::path, std::string> save_into(const fs::path& folder, const std::string& name, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("Could not create Downloads folder: {}", files::os_error(ec.value())));
  return create_under_free_name(folder, name, bytes);
}

}  // namespace

rt::Task<Answer> save_downloaded_file(App app, std::string filename, std::vector<std::uint8_t> bytes) {
  std::string name = clean_download_name(filename);
  auto folder = app.shell->download_dir();
  if (!folder) co_return std::unexpected(fmt::format("Could not locate the Downloads folder: {}", kNoDownloadFolder));
  std::size_t size = bytes.size();
  // Named rather than a temporary of the co_await expression: GCC 12 destroys such a
  // temporary twice.
  auto save = [folder = fs::path(*folder), name, bytes = std::move(bytes)] {
    return save_into(folder, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  auto saved = co_await rt::blocking(std::move(save));
  fs::path path = QB_CO_TRY(saved);
  remember_written(*app.state, path);
  log::get(targets::commands)->info("[download] wrote {} bytes to {}", size, path.string());
  co_return Json(path_for_page(path.native()));
}

}  // namespace qb::documents
