#include "system_pdfs.hpp"

#include <filesystem>

#include "base/text.hpp"
#include "base/log.hpp"
#include "documents/local_names.hpp"
#include "session/routing.hpp"
#include "runtime/runtime.hpp"

namespace qb {
namespace {

bool ends_with_pdf(const std::string& arg) {
  std::string lower = text::ascii_lower(arg);
  return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".pdf") == 0;
}

// The file manager hands over addresses (the .desktop file's %U): a file address is its
// path; any other address names no local file.
std::optional<std::string> local_path_of_argument(const std::string& arg) {
  if (!text::ascii_lower(arg).starts_with("file:")) return arg;
  auto path = documents::file_uri_to_path(arg);
  if (!path) log::get(targets::lib)->warn("[open] ignored {}: not a local file", arg);
  return path;
}

// The launch's folder joined in front of a relative path, without its "." steps; ".." steps
// stay, as folding them would be wrong past a symbolic link.
std::filesystem::path absolute_against(const std::filesystem::path& cwd, const std::filesystem::path& p) {
  std::filesystem::path out;
  for (const auto& step : cwd / p)
    if (step != "." && !step.empty()) out /= step;
  return out;
}

}  // namespace

std::optional<std::string> find_pdf_arg(const std::vector<std::string>& args, const std::string& cwd) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto arg = local_path_of_argument(args[i]);
    if (!arg || !ends_with_pdf(*arg)) continue;
    std::filesystem::path p(*arg);
    // A launch names files relative to the folder its user typed the command in. The path is
    // kept whole from here on: it is registered, written back and handed to the system, and
    // a relative one would mean another file, or none, to each of them.
    if (p.is_relative()) {
      std::error_code ec;
      std::filesystem::path base = cwd.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(cwd);
      if (ec || base.is_relative()) continue;
      p = absolute_against(base, p);
    }
    std::error_code ec;
    if (!std::filesystem::exists(p, ec) || ec) continue;
    return p.string();
  }
  return std::nullopt;
}

void request_open_pdf(const App& app, const std::string& path) {
  // While the opener runs, the new path only replaces the waiting one: it takes it next.
  if (set_pending_pdf_for_opener(*app.state, path)) rt::spawn(open_pending_pdf_if_signed_in(app));
}

void handle_second_instance(const App& app, const std::vector<std::string>& args, const std::string& cwd) {
  if (auto pdf = find_pdf_arg(args, cwd)) request_open_pdf(app, *pdf);
  if (auto window = main_window(app)) {
    window->unminimize();
    window->focus();
  }
}

void handle_open_documents(const App& app, const std::vector<std::string>& uris) {
  for (const auto& uri : uris) {
    auto path = documents::file_uri_to_path(uri);
    if (!path) {
      log::get(targets::lib)->warn("[open] ignored {}: not a local file", uri);
      continue;
    }
    std::filesystem::path p(*path);
    std::string name = p.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;  // no extension, or a dot-file
    std::string ext = name.substr(dot + 1);
    if (ext != "pdf") continue;
    request_open_pdf(app, *path);
  }
}

}  // namespace qb
