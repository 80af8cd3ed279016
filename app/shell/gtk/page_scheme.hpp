#pragma once
// The app:// addresses as GLib takes them apart, mapped to the embedded pages.
#include <expected>
#include <string>
#include <string_view>

#include "context/page_table.hpp"
#include "shell/core/page_resource.hpp"

namespace qb::shell::gtk {

// The embedded page an address asks for. Only the host "localhost" serves pages; an unknown
// path is served the entry page (the page table decides).
std::expected<core::PageResource, std::string> page_resource_for(std::string_view uri,
                                                                 const context::PageTable& pages);

}  // namespace qb::shell::gtk
