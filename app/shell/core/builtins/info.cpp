// The application-information and operating-system-information services.
#include <sys/utsname.h>

#include <cstdlib>

#include "shell/core/builtins/ops.hpp"
#include "base/try.hpp"

namespace qb::shell::core::builtin {
namespace {

// Wraps a string as an immediate answer.
Outcome text(std::string value) { return now(Json(std::move(value))); }

// The processor this program was built for, in the names pages expect.
constexpr const char* kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__powerpc64__)
    "powerpc64";
#elif defined(__s390x__)
    "s390x";
#else
    "";
#endif

}  // namespace

// This dereferences env.context, so the Builtins must be built with a context.
Outcome app_name(State& s, std::string_view, const Json&, const Answer&) { return text(s.env.context->package.name); }

Outcome app_version(State& s, std::string_view, const Json&, const Answer&) {
  return text(s.env.context->package.version.str());
}

Outcome app_identifier(State& s, std::string_view, const Json&, const Answer&) {
  return text(s.env.context->settings.identifier);
}

Outcome app_shell_version(State&, std::string_view, const Json&, const Answer&) { return text(kShellVersion); }

Outcome app_bundle_type(State&, std::string_view, const Json&, const Answer&) { return text(kBundleType); }

// Application events (such as a platform's back button) do not occur on this platform; the
// registrations are kept so that registering and removing behave as the page expects.
Outcome app_register_listener(State& s, std::string_view op, const Json& args, const Answer&) {
  // The id is only recorded. Registering it twice keeps one entry, and removing an unknown id is
  // not an error.
  auto id = QB_TRY(id_arg(op, args, "handler"));
  s.app_listeners.insert(id);
  return now(nullptr);
}

Outcome app_remove_listener(State& s, std::string_view op, const Json& args, const Answer&) {
  auto id = QB_TRY(id_arg(op, args, "handler"));
  s.app_listeners.erase(id);
  return now(nullptr);
}

Outcome os_arch(State&, std::string_view, const Json&, const Answer&) {
  // The build-time name wins. An unlisted processor falls back to the kernel's machine name, or to
  // an empty string if uname fails.
  if (*kArch != '\0') return text(kArch);
  struct utsname u{};
  return text(uname(&u) == 0 ? u.machine : "");
}

// Linux executables carry no extension, so the answer is always the empty string.
Outcome os_exe_extension(State&, std::string_view, const Json&, const Answer&) { return text(""); }

Outcome os_family(State&, std::string_view, const Json&, const Answer&) { return text("unix"); }

Outcome os_locale(State&, std::string_view, const Json&, const Answer&) {
  auto tag = locale_from_environment();
  // Null, not an empty string, when no variable gives a tag.
  return now(tag ? Json(*tag) : Json(nullptr));
}

Outcome os_type(State&, std::string_view, const Json&, const Answer&) { return text("linux"); }

Outcome os_platform(State&, std::string_view, const Json&, const Answer&) { return text("linux"); }

Outcome os_version(State&, std::string_view, const Json&, const Answer&) {
  struct utsname u{};
  // Answers the kernel release string reported by uname.
  if (uname(&u) != 0) return std::unexpected(std::string("the kernel version is not available"));
  return text(u.release);
}

std::optional<std::string> bcp47_from_posix(std::string_view posix) {
  // language[_territory][.codeset][@modifier]: the codeset and modifier are not part of a tag.
  auto end = posix.find_first_of(".@");
  // "de_DE.UTF-8" is cut to "de_DE" and becomes "de-DE"; "sr_RS@latin" becomes "sr-RS". A name
  // with neither "." nor "@" is kept whole.
  std::string tag(posix.substr(0, end));
  // "C" and "POSIX" name the default locale, which carries no language.
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

std::optional<std::string> locale_from_environment() {
  // The variables are checked in this order, and the first that gives a tag wins. One set to "C"
  // is skipped, so LC_ALL=C with LANG=fr_FR.UTF-8 yields "fr-FR".
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string_view first(value);
    first = first.substr(0, first.find(':'));  // LANGUAGE is a list of preferences
    if (auto tag = bcp47_from_posix(first)) return tag;
  }
  return std::nullopt;
}

}  // namespace qb::shell::core::builtin
