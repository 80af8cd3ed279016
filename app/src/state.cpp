/*
 * Accessors of the process state. Each one takes the lock of `inner` once through `with` and does
 * all its reads and writes inside that single hold, so a caller never sees a half-made change. The
 * pending PDF and pdf_opener_running form a hand-over between launches and the single opener task:
 * set_pending_pdf_for_opener starts an opener only when none runs, and
 * take_pending_pdf_or_end_opener clears the flag in the same hold that finds nothing waiting.
 * session_changes counts sign-ins and sign-outs so that apply_session_check can drop a start-up
 * answer that arrives late.
 */
#include "state.hpp"

#include <utility>

namespace qb {

void set_pending_pdf(AppState& state, std::string path) {
  state.inner.with([&](AppStateInner& in) { in.pending_pdf = std::move(path); });
}

std::optional<std::string> take_pending_pdf(AppState& state) {
  return state.inner.with([](AppStateInner& in) { return std::exchange(in.pending_pdf, std::nullopt); });
}

bool set_pending_pdf_for_opener(AppState& state, std::string path) {
  return state.inner.with([&](AppStateInner& in) {
    in.pending_pdf = std::move(path);
    // std::exchange returns the old flag, so only the first caller after the opener ended gets
    // true. For example, two quick launches give true and then false, and the second path simply
    // replaces the first.
    return !std::exchange(in.pdf_opener_running, true);
  });
}

std::optional<std::string> take_pending_pdf_or_end_opener(AppState& state) {
  return state.inner.with([](AppStateInner& in) {
    auto pdf = std::exchange(in.pending_pdf, std::nullopt);
    // Ending the opener in the same hold that found no PDF means a PDF set just after sees the
    // flag false and starts a new opener.
    if (!pdf) in.pdf_opener_running = false;
    return pdf;
  });
}

void end_pdf_opener(AppState& state) {
  state.inner.with([](AppStateInner& in) { in.pdf_opener_running = false; });
}

bool claim_opener_for_waiting_pdf(AppState& state) {
  return state.inner.with([](AppStateInner& in) {
    // Returns false when nothing waits or an opener already runs, so at most one opener is ever
    // claimed.
    if (!in.pending_pdf || in.pdf_opener_running) return false;
    in.pdf_opener_running = true;
    return true;
  });
}

bool has_pending_pdf(AppState& state) {
  return state.inner.with([](AppStateInner& in) { return in.pending_pdf.has_value(); });
}

bool is_signed_in(AppState& state) {
  return state.inner.with([](AppStateInner& in) { return in.signed_in; });
}

void set_signed_in(AppState& state, bool value) {
  state.inner.with([&](AppStateInner& in) {
    in.signed_in = value;
    // The count rises on every call, even when the value does not change.
    ++in.session_changes;
  });
}

void register_local_path(AppState& state, std::string uuid, std::filesystem::path path, files::NamedFile named) {
  auto file = std::make_shared<LocalFile>();
  file->path = std::move(path);
  file->named.with([&](files::NamedFile& slot) { slot = named; });
  // insert_or_assign replaces any earlier record for the same uuid.
  state.inner.with([&](AppStateInner& in) { in.local_paths.insert_or_assign(std::move(uuid), std::move(file)); });
}

std::shared_ptr<LocalFile> lookup_local_file(AppState& state, const std::string& uuid) {
  return state.inner.with([&](AppStateInner& in) -> std::shared_ptr<LocalFile> {
    auto it = in.local_paths.find(uuid);
    // The record is shared, so a caller's copy stays alive even after reset_session_state clears
    // the map.
    return it == in.local_paths.end() ? nullptr : it->second;
  });
}

std::optional<std::filesystem::path> lookup_local_path(AppState& state, const std::string& uuid) {
  auto file = lookup_local_file(state, uuid);
  if (!file) return std::nullopt;
  return file->path;
}

std::uint64_t session_changes(AppState& state) {
  return state.inner.with([](AppStateInner& in) { return in.session_changes; });
}

bool apply_session_check(AppState& state, bool signed_in, std::uint64_t seen) {
  return state.inner.with([&](AppStateInner& in) {
    // Any sign-in or sign-out since `seen` leaves signed_in untouched and returns false. For
    // example, with seen 0 and a count of 1, the check's answer is dropped.
    if (in.session_changes != seen) return false;
    in.signed_in = signed_in;
    return true;
  });
}

void reset_session_state(AppState& state) {
  state.inner.with([](AppStateInner& in) {
    in.pending_pdf.reset();
    in.local_paths.clear();
    in.signed_in = false;
    // The count rises here so that a start-up check still running sees the sign-out and does not
    // route.
    ++in.session_changes;
  });
}

}  // namespace qb
