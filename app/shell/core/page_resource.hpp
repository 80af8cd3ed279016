#pragma once
// Which embedded page an app://localhost/… address is served, and with which type, once the
// address has been taken apart.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "context/page_table.hpp"

namespace qb::shell::core {

inline constexpr const char* kPageHost = "localhost";

struct PageResource {
  std::string key;            // the page table's key, "/login.html"
  std::string resource_path;  // where the bytes are in the compiled resource
  std::string mime_type;
};

// The type served for a page key, by its extension; nothing for a type the pages do not use.
std::optional<std::string> page_mime_type(std::string_view key);

// Whether an address of this scheme and host is one of the embedded pages (both compared
// without regard to ASCII letter case). Only the host "localhost" serves pages.
bool serves_pages(std::string_view scheme, std::string_view host);

// The embedded page for the decoded path of such an address; an unknown path is served the
// entry page (the page table decides).
std::expected<PageResource, std::string> page_resource_at(std::string_view path, const context::PageTable& pages);

}  // namespace qb::shell::core
