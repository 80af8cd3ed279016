#pragma once
// The two service origins, read once from the environment, and the addresses built on them.
#include <optional>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace qb::config {

inline constexpr const char* kDefaultEditorUrl = "https://editor.quillbox.com";
inline constexpr const char* kDefaultBaseUrl = "https://quillbox.com";
inline constexpr const char* LOCALE = "en";
inline constexpr int MAX_REDIRECTS = 5;
// The shell's name, "frame", keeps the text the length the service expects.
inline constexpr const char* USER_AGENT = "QuillboxDesktop/" QB_VERSION " (frame)";

// The value to use for one origin: the variable when it holds an absolute http(s) address,
// in its normal form (scheme and host in lower case, default port dropped, no trailing
// "/"), else `fallback`. The log line shows the address as typed, trimmed.
std::string env_url(const char* name, std::string_view fallback);

// Computed on first read, fixed afterwards.
const std::string& EDITOR_URL();
const std::string& BASE_URL();

// BASE_URL parsed once.
const std::optional<net::Url>& base_url();

std::string site_home_url();                              // BASE_URL/en
std::string editor_document_url(std::string_view uuid);   // EDITOR_URL/en/{uuid}

}  // namespace qb::config
