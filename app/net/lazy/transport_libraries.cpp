/*
 * Opens curl, libssl and libcrypto with dlopen on first use, through a function-local static.
 * Loading stops at the first library that fails, and that failure is recorded.
 * load_transport_libraries reports the recorded failure. transport_symbol looks a name up in the
 * handle whose index equals the Library value, and ends the process with a line on stderr when
 * loading failed or the name is absent.
 */
#include "net/lazy/transport_libraries.hpp"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace qb::net::lazy {
namespace {

// The two levels let OPENSSL_VERSION_MAJOR expand before it is stringified. If it is defined as 3,
// the name becomes "libssl.so.3" rather than "libssl.so.OPENSSL_VERSION_MAJOR".
#define QB_STRING(x) QB_STRING_OF(x)
#define QB_STRING_OF(x) #x

// curl first: it brings the same TLS library in, which is then only looked up.
constexpr std::array<const char*, 3> kSonames{"libcurl.so.4", "libssl.so." QB_STRING(OPENSSL_VERSION_MAJOR),
                                              "libcrypto.so." QB_STRING(OPENSSL_VERSION_MAJOR)};

struct Opened {
  // All handles start null. After a failure, the failed library and those after it stay null.
  std::array<void*, kSonames.size()> handles{};
  std::string error;
};

Opened open_all() {
  Opened opened;
  for (std::size_t i = 0; i < kSonames.size(); ++i) {
    // Local: their names stay out of the lookups of every library loaded after them.
    opened.handles[i] = dlopen(kSonames[i], RTLD_NOW | RTLD_LOCAL);
    if (opened.handles[i] == nullptr) {
      const char* why = dlerror();
      opened.error = std::string(kSonames[i]) + " could not be loaded: " + (why ? why : "unknown error");
      // Later libraries are not tried once one fails, so error names only the first failure.
      break;
    }
  }
  return opened;
}

const Opened& opened() {
  static const Opened libraries = open_all();
  return libraries;
}

}  // namespace

std::expected<void, std::string> load_transport_libraries() {
  // A load failure is permanent for the process, because the static is never rebuilt.
  if (const auto& libraries = opened(); !libraries.error.empty()) return std::unexpected(libraries.error);
  return {};
}

void* transport_symbol(Library library, const char* name) {
  const auto& libraries = opened();
  // This cast relies on the enum's order (curl, ssl, crypto) matching kSonames.
  const auto index = static_cast<std::size_t>(library);
  // After a load failure, dlsym is not called at all, since the handle may be null.
  void* symbol = libraries.error.empty() ? dlsym(libraries.handles[index], name) : nullptr;
  if (symbol == nullptr) {
    // The message names the library and the missing function, followed by the load error when
    // there was one.
    std::fprintf(stderr, "quillbox-desktop: %s has no %s%s%s\n", kSonames[index], name,
                 libraries.error.empty() ? "" : ": ", libraries.error.c_str());
    std::abort();
  }
  return symbol;
}

}  // namespace qb::net::lazy
