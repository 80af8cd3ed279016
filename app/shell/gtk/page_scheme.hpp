#pragma once
// How an app://localhost/… address maps to an embedded page, without GTK.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "context/page_table.hpp"

namespace qb::shell::gtk {

inline constexpr const char* kPageHost = "localhost";

struct PageResource {
  std::string key;            // the page table's key, "/login.html"
  std::string resource_path;  // where the bytes are in the compiled resource
  std::string mime_type;
};

// The type served for a page key, by its extension; nothing for a type the pages do not use.
std::optional<std::string> page_mime_type(std::string_view key);

// The embedded page an address asks for. Only the host "localhost" serves pages; an unknown
// path is served the entry page (the page table decides).
std::expected<PageResource, std::string> page_resource_for(std::string_view uri, const context::PageTable& pages);

}  // namespace qb::shell::gtk
