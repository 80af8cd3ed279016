#pragma once
// curl and its TLS library, opened by the application once it runs instead of by the loader
// before main. Only the application's own executable links these definitions; every other
// program of the tree links curl and OpenSSL as usual.
#include <expected>
#include <string>

namespace qb::net::lazy {

enum class Library { curl, ssl, crypto };

// Opens the libraries once, from whichever thread comes first; later calls wait for that.
std::expected<void, std::string> load_transport_libraries();

// A function of one of them; the process ends with a line on stderr if it is not there.
void* transport_symbol(Library library, const char* name);

template <typename Function>
Function transport_function(Library library, const char* name) {
  return reinterpret_cast<Function>(transport_symbol(library, name));
}

}  // namespace qb::net::lazy

// Defines the C function `name` as a call of the same function in `library`, looked up on
// its first call.
#define QB_TRANSPORT_CALL(library, ret, name, params, args)                                           \
  extern "C" ret name params {                                                                        \
    static const auto real = ::qb::net::lazy::transport_function<ret(*) params>(library, #name);      \
    return real args;                                                                                 \
  }
