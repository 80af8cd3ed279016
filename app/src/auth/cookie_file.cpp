// cookies.json: the persistent cookies of the jar, saved after each sign-in and sign-out and
// read back once at start-up. The session cookies are secrets: the file is private to the
// user (0600) and replaced whole through a temporary file, never left half-written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "auth.hpp"
#include "logging.hpp"
#include "net/cookie_store.hpp"
#include "text.hpp"

namespace qb::auth {
namespace {

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

struct WriteFailure {
  bool opening = false;  // the file could not be created, as against written
  std::string text;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes `bytes` to a temporary file beside `target` and renames it over the target. A new
// file gets mode 0600; an existing one keeps its permission bits.
std::expected<void, WriteFailure> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(WriteFailure{true, os_error(errno)});
  struct stat existing{};
  if (::stat(target.c_str(), &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);
  auto fail = [&](int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(WriteFailure{false, os_error(code)});
  };
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(WriteFailure{false, os_error(code)});
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(WriteFailure{false, os_error(code)});
  }
  return {};
}

std::expected<std::string, std::string> read_text(int fd) {
  std::string bytes;
  char buffer[8 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

void save_cookie_jar(AuthSession& session) {
  auto path = session.jar_path.with([](const std::optional<std::filesystem::path>& p) { return p; });
  if (!path) return;
  auto logger = log::get(targets::auth);
  // The jar stays locked while the file is written, so no answer changes it half-way.
  session.cookie_jar->with([&](net::CookieStore& store) {
    auto written = replace_file(*path, net::to_cookies_json(store));
    if (written) return;
    if (written.error().opening)
      logger->warn("[auth] could not open cookie jar {}: {}", path->string(), written.error().text);
    else
      logger->warn("[auth] could not save cookie jar: {}", written.error().text);
  });
}

void load_cookie_jar(AuthSession& session, const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // no saved cookies: start signed out, silently
  auto text = read_text(fd);
  ::close(fd);
  auto logger = log::get(targets::auth);
  if (text && !text::is_valid_utf8(*text)) text = std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (!text) {
    logger->warn("[auth] could not load cookie jar from {}: {}", path.string(), text.error());
    return;
  }
  auto now = session.cookie_jar->with([](net::CookieStore& store) { return store.now(); });
  auto loaded = net::from_cookies_json(*text, [now] { return now; });
  if (!loaded) {
    logger->warn("[auth] could not load cookie jar from {}: {}", path.string(), loaded.error());
    return;
  }
  session.cookie_jar->with([&](net::CookieStore& store) {
    store.clear();
    for (const auto& cookie : loaded->all()) store.insert(cookie);
    logger->info("[auth] restored {} cookies from {}", store.size(), path.string());
  });
}

}  // namespace qb::auth
