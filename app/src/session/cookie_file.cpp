// cookies.json: the persistent cookies of the jar, saved after each sign-in and sign-out and
// read back once at start-up. The session cookies are secrets: the file is private to the
// user (0600) and replaced whole through a temporary file, never left half-written.
#include <mutex>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/log.hpp"
#include "net/cookie_store.hpp"
#include "session/session.hpp"

namespace qb::session {

void save_cookie_jar(AuthSession& session) {
  auto path = session.jar_path.snapshot();
  if (!path) return;
  auto logger = log::get(targets::auth);
  // Saves run one at a time, so the last snapshot taken is the last one written; the jar's
  // own lock is held only while the text is taken, not across the flush.
  static std::mutex saving;
  std::lock_guard one_at_a_time(saving);
  std::string text = session.cookie_jar->with([](net::CookieStore& store) { return net::to_cookies_json(store); });
  // Always private and always a regular file of our own: a link, or an older file with other
  // permission bits, is replaced rather than written through.
  auto written = files::atomic_replace(*path, text, {.mode = 0600});
  if (written) return;
  if (written.error().step == files::WriteError::Step::creating)
    logger->warn("[auth] could not open cookie jar {}: {}", path->string(), written.error().text());
  else
    logger->warn("[auth] could not save cookie jar: {}", written.error().text());
}

void load_cookie_jar(AuthSession& session, const std::filesystem::path& path) {
  auto logger = log::get(targets::auth);
  // Only a missing file means "no saved session" silently; a FIFO, a device, an oversized file
  // or a file we may not read is refused at once and said.
  auto text = files::read_state_file(path);
  if (text && !*text) return;
  if (text && !text::is_valid_utf8(**text)) text = std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (!text) {
    logger->warn("[auth] could not load cookie jar from {}: {}", path.string(), text.error());
    return;
  }
  auto now = session.cookie_jar->with([](net::CookieStore& store) { return store.now(); });
  auto loaded = net::from_cookies_json(**text, [now] { return now; });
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

}  // namespace qb::session
