// The page file-system service: reading only, and every path bounded by the service's scope
// (which, as configured, holds nothing).
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <iterator>

#include "base/files.hpp"
#include "shell/core/builtins/ops.hpp"
#include "base/try.hpp"

namespace qb::shell::core::builtin {
namespace {

namespace fs = std::filesystem;

// The page's path, once the scope admits it.
std::expected<std::string, std::string> admitted_path(State& s, std::string_view op, const Json& args) {
  // The scope is checked against the resolved form, not the page's text. A path that cannot be
  // resolved is refused with the same message as one outside the scope.
  auto path = QB_TRY(text_arg(op, args, "path"));
  auto resolved = scoped_path(path);
  if (!resolved || !context::path_in_scope(s.permissions(), "fs", *resolved))
    return std::unexpected(fmt::format("the path {} is not allowed for {}", path, op));
  return *resolved;
}

// For example: "failed to read /a/b: No such file or directory".
std::string failure(std::string_view what, const std::string& path, const std::error_code& ec) {
  return fmt::format("failed to {} {}: {}", what, path, ec.message());
}

std::expected<std::string, std::string> read_whole(const std::string& path) {
  // O_CLOEXEC closes the descriptor in any program this process later executes.
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(failure("read", path, std::error_code(errno, std::generic_category())));
  auto bytes = files::read_whole_fd(fd.get());
  // read_whole_fd gives no cause, so every failed read is reported as EIO.
  if (!bytes) return std::unexpected(failure("read", path, std::error_code(EIO, std::generic_category())));
  return bytes;
}

}  // namespace

std::optional<std::string> scoped_path(std::string_view path) {
  // Empty text and text containing a NUL byte are refused before the file system is touched, since
  // a NUL would cut the name short at system calls.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path p(path);
  // Relative paths are refused because they would depend on the current directory.
  if (!p.is_absolute()) return std::nullopt;
  std::error_code ec;
  // weakly_canonical resolves the part that exists and normalises the rest lexically, so a path to
  // a file not yet created still resolves. For example, "/tmp/a/../b" becomes "/tmp/b".
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return resolved.string();
}

Outcome fs_exists(State& s, std::string_view op, const Json& args, const Answer&) {
  auto path = QB_TRY(admitted_path(s, op, args));
  std::error_code ec;
  // An error while checking counts as "not found" rather than a rejection.
  bool found = fs::exists(path, ec);
  return now(found && !ec);
}

Outcome fs_mkdir(State& s, std::string_view op, const Json& args, const Answer&) {
  auto path = QB_TRY(admitted_path(s, op, args));
  std::error_code ec;
  // create_directories succeeds when the folder already exists. The plain form's false result with
  // no error is turned into file_exists, so making an existing folder rejects unless `recursive`
  // is true.
  if (flag_arg(args, "recursive")) fs::create_directories(path, ec);
  else if (!fs::create_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
  if (ec) return std::unexpected(failure("create", path, ec));
  return now(nullptr);
}

Outcome fs_read_dir(State& s, std::string_view op, const Json& args, const Answer&) {
  auto path = QB_TRY(admitted_path(s, op, args));
  std::error_code ec;
  Json entries = Json::array();
  // An error opening the folder or advancing ends the loop and rejects the whole listing. Entries
  // gathered so far are dropped.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Errors reading an entry's type go to type_ec and are not checked, so such an entry is listed
    // with its type flags false.
    auto status = it->symlink_status(type_ec);
    entries.push_back({{"name", it->path().filename().string()},
                       {"isDirectory", it->is_directory(type_ec)},
                       {"isFile", it->is_regular_file(type_ec)},
                       {"isSymlink", fs::is_symlink(status)}});
  }
  if (ec) return std::unexpected(failure("list", path, ec));
  return now(std::move(entries));
}

Outcome fs_read_file(State& s, std::string_view op, const Json& args, const Answer&) {
  auto path = QB_TRY(admitted_path(s, op, args));
  auto bytes = QB_TRY(read_whole(path));
  Json list = Json::array();
  // Each byte becomes a JSON number from 0 to 255, in file order.
  for (unsigned char b : bytes) list.push_back(b);
  return now(std::move(list));
}

Outcome fs_read_text_file(State& s, std::string_view op, const Json& args, const Answer&) {
  auto path = QB_TRY(admitted_path(s, op, args));
  auto text = QB_TRY(read_whole(path));
  return now(std::move(text));
}

Outcome fs_read_text_file_lines(State& s, std::string_view op, const Json& args, const Answer&) {
  auto path = QB_TRY(admitted_path(s, op, args));
  // Binary mode keeps "\r\n" intact; the "\r" is stripped when each line is read.
  auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!*in) return std::unexpected(failure("read", path, std::error_code(errno, std::generic_category())));
  // Ids start at 1 and only grow. The reader stays open in the state until the end of the file is
  // reached.
  std::uint64_t rid = s.next_resource++;
  s.line_readers[rid] = std::move(in);
  return now(rid);
}

Outcome fs_read_text_file_lines_next(State& s, std::string_view op, const Json& args, const Answer&) {
  auto rid = QB_TRY(id_arg(op, args, "rid"));
  auto it = s.line_readers.find(rid);
  if (it == s.line_readers.end()) return std::unexpected(fmt::format("{}: no open file with id {}", op, rid));
  std::string line;
  // Each call answers [line, false], and the end answers [null, true]. After the end, the id is
  // unknown and further calls reject.
  if (!std::getline(*it->second, line)) {
    s.line_readers.erase(it);  // at the end the reader is released
    return now(Json::array({nullptr, true}));
  }
  // "a\r\n" is answered as "a"; a line ending in "\n" alone is unchanged.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return now(Json::array({Json(std::move(line)), false}));
}

}  // namespace qb::shell::core::builtin
