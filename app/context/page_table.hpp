#pragma once
// The embedded pages: the files of web/pages/ and web/inject/, packed into a compressed
// resource at build time.
// The table knows the keys; the shell reads the bytes.
#include <string>
#include <string_view>
#include <vector>

namespace qb::context {

struct PageTable {
  std::string resource_prefix;     // where the shell finds the bytes of key "/x" (prefix + "/x")
  std::vector<std::string> keys;   // "/index.html", "/loading.html", …

  bool contains(std::string_view key) const;
  // The key to serve for a requested path: the path itself, then with ".html", then with
  // "/index.html"; else "/index.html".
  std::string resolve(std::string_view request_path) const;
};

// The table compiled into this binary.
PageTable embedded_page_table();

}  // namespace qb::context
