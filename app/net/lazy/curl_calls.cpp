// The curl functions the application calls, passed on to the library opened at start-up.
#define CURL_DISABLE_TYPECHECK  // the checks wrap these very functions in macros
#include <curl/curl.h>

#include <cstdarg>

#include "net/lazy/transport_libraries.hpp"

namespace {

using qb::net::lazy::Library;
using qb::net::lazy::transport_function;

// An option's number says the type of its value (curl.h's CURLOPTTYPE_ ranges, which the
// multi options share), so the value goes on as that type.
template <typename Handle, typename Option, typename Code>
Code set_option(Code (*real)(Handle*, Option, ...), Handle* handle, Option option, va_list value) {
  // The option's type range is found by rounding it down to a multiple of 10000. For example,
  // 20011 / 10000 * 10000 gives 20000, which is CURLOPTTYPE_FUNCTIONPOINT, so that value is read
  // as a function pointer. Reading a variadic argument as the wrong type is undefined, so each
  // range reads its own type.
  switch (static_cast<long>(option) / 10000 * 10000) {
    case CURLOPTTYPE_LONG: return real(handle, option, va_arg(value, long));
    case CURLOPTTYPE_FUNCTIONPOINT: return real(handle, option, va_arg(value, void (*)()));
    case CURLOPTTYPE_OFF_T: return real(handle, option, va_arg(value, curl_off_t));
    // The object, string, list and blob ranges all take a pointer, so one void* read serves them.
    default: return real(handle, option, va_arg(value, void*));  // objects, strings, lists, blobs
  }
}

}  // namespace

extern "C" CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  // The real function is looked up on the first call only; a function-local static is initialised
  // once even when threads race. If the symbol is missing, transport_function ends the process.
  static const auto real = transport_function<CURLcode (*)(CURL*, CURLoption, ...)>(Library::curl, "curl_easy_setopt");
  va_list value;
  va_start(value, option);
  // The va_list is consumed inside set_option, and va_end runs only after the forwarded call has
  // returned.
  CURLcode code = set_option(real, easy, option, value);
  va_end(value);
  return code;
}

extern "C" CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  static const auto real =
      transport_function<CURLMcode (*)(CURLM*, CURLMoption, ...)>(Library::curl, "curl_multi_setopt");
  va_list value;
  va_start(value, option);
  CURLMcode code = set_option(real, multi, option, value);
  va_end(value);
  return code;
}

// Every piece of information is written through a pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  static const auto real = transport_function<CURLcode (*)(CURL*, CURLINFO, ...)>(Library::curl, "curl_easy_getinfo");
  va_list value;
  va_start(value, info);
  // Exactly one argument is read and passed on. That is correct because every CURLINFO result is
  // written through the pointer the caller supplies.
  void* out = va_arg(value, void*);
  va_end(value);
  return real(easy, info, out);
}

// Each line defines, under the library's own name, a C function that forwards to the loaded
// library's function. Any of these calls opens the libraries if that has not happened yet, and
// aborts with a message on stderr if they could not be opened.
QB_TRANSPORT_CALL(Library::curl, CURLcode, curl_global_init, (long flags), (flags))
QB_TRANSPORT_CALL(Library::curl, curl_version_info_data*, curl_version_info, (CURLversion age), (age))
QB_TRANSPORT_CALL(Library::curl, const char*, curl_easy_strerror, (CURLcode code), (code))
QB_TRANSPORT_CALL(Library::curl, void, curl_free, (void* p), (p))
QB_TRANSPORT_CALL(Library::curl, CURL*, curl_easy_init, (void), ())
QB_TRANSPORT_CALL(Library::curl, void, curl_easy_cleanup, (CURL * easy), (easy))
QB_TRANSPORT_CALL(Library::curl, struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* text),
                  (list, text))
QB_TRANSPORT_CALL(Library::curl, void, curl_slist_free_all, (struct curl_slist * list), (list))
QB_TRANSPORT_CALL(Library::curl, CURLM*, curl_multi_init, (void), ())
QB_TRANSPORT_CALL(Library::curl, CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
QB_TRANSPORT_CALL(Library::curl, CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy), (multi, easy))
QB_TRANSPORT_CALL(Library::curl, CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* easy), (multi, easy))
QB_TRANSPORT_CALL(Library::curl, CURLMcode, curl_multi_assign, (CURLM * multi, curl_socket_t socket, void* data),
                  (multi, socket, data))
QB_TRANSPORT_CALL(Library::curl, CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left))
QB_TRANSPORT_CALL(Library::curl, CURLMcode, curl_multi_socket_action,
                  (CURLM * multi, curl_socket_t socket, int events, int* running), (multi, socket, events, running))
QB_TRANSPORT_CALL(Library::curl, CURLU*, curl_url, (void), ())
QB_TRANSPORT_CALL(Library::curl, void, curl_url_cleanup, (CURLU * url), (url))
QB_TRANSPORT_CALL(Library::curl, CURLUcode, curl_url_get, (CURLU * url, CURLUPart what, char** part, unsigned int flags),
                  (url, what, part, flags))
QB_TRANSPORT_CALL(Library::curl, CURLUcode, curl_url_set,
                  (CURLU * url, CURLUPart what, const char* part, unsigned int flags), (url, what, part, flags))
