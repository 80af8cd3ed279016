#pragma once
// The one state value of the process and its accessors.
#include <filesystem>
#include <memory>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/files.hpp"
#include "base/locked.hpp"
#include "net/cookie_jar.hpp"
#include "net/http.hpp"

namespace qb {

struct AuthSession {
  std::shared_ptr<net::HttpClient> client;
  std::shared_ptr<net::CookieJar> cookie_jar;
  Locked<std::optional<std::filesystem::path>> jar_path;
};

struct FolderStore {
  Locked<std::vector<std::string>> list;
  Locked<std::optional<std::filesystem::path>> store_path;
};

// The local file a document was opened from: its path, and which file that path named when
// it was read for the upload. A write-back puts a new file in the old one's place, so each
// one that succeeds records its file here; writes of one document hold the record in turn.
struct LocalFile {
  std::filesystem::path path;
  Locked<files::NamedFile> named;
};

struct AppStateInner {
  std::optional<std::string> pending_pdf;
  std::unordered_map<std::string, std::shared_ptr<LocalFile>> local_paths;
  // Files this run wrote for the user (Save As, Downloads), lexically normal.
  std::set<std::string> written_paths;
  bool signed_in = false;
  // Counts every change of `signed_in` by a sign-in or sign-out, so a slower start-up check
  // can tell that it has been overtaken.
  std::uint64_t session_changes = 0;
  // A task is opening handed-over PDFs: later ones only replace `pending_pdf` for it to take.
  bool pdf_opener_running = false;
};

struct AppState {
  std::shared_ptr<AuthSession> session;
  std::shared_ptr<FolderStore> folder_store;
  Locked<AppStateInner> inner;
};

void set_pending_pdf(AppState& state, std::string path);
std::optional<std::string> take_pending_pdf(AppState& state);
bool is_signed_in(AppState& state);
void set_signed_in(AppState& state, bool value);
// The count of sign-ins and sign-outs so far.
std::uint64_t session_changes(AppState& state);
// The start-up check's answer, applied only when no sign-in or sign-out came after `seen`;
// false when it was overtaken.
bool apply_session_check(AppState& state, bool signed_in, std::uint64_t seen);
// The one task that opens handed-over PDFs, one at a time. A burst of launches then costs one
// upload at a time, never one each.
// Sets `pending_pdf`; true when no opener runs, and the caller is to start it.
bool set_pending_pdf_for_opener(AppState& state, std::string path);
// The waiting PDF for the opener; when none waits, the opener ends in the same hold, so a PDF
// set after this is never left without one.
std::optional<std::string> take_pending_pdf_or_end_opener(AppState& state);
// Ends the opener and leaves a waiting PDF for the next sign-in.
void end_pdf_opener(AppState& state);
// Starts the opener again when a PDF waits and none runs.
bool claim_opener_for_waiting_pdf(AppState& state);
bool has_pending_pdf(AppState& state);
// `named`: what the path named when the document's bytes were read from it.
void register_local_path(AppState& state, std::string uuid, std::filesystem::path path, files::NamedFile named);
std::optional<std::filesystem::path> lookup_local_path(AppState& state, const std::string& uuid);
std::shared_ptr<LocalFile> lookup_local_file(AppState& state, const std::string& uuid);
// Sign-out's reset: all three fields in one hold.
void reset_session_state(AppState& state);

}  // namespace qb
