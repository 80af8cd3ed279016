#pragma once
// The permission set of the shell's built-in page services: fixed at build time, complete
// before the first page loads. Application commands are not in it.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qb::context {

enum class PageKind { Own, Remote };

// Who makes a call of a built-in operation.
struct Caller {
  PageKind kind = PageKind::Remote;
  std::string page_url;
  std::string window_label;
  std::string webview_label;
};

struct GrantEntry {
  PageKind kind = PageKind::Own;
  std::string remote_url_pattern;        // Remote entries only; "*" matches any rest
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
};

// A service scope: allowed and refused patterns ("*" matches any rest).
struct Scope {
  std::vector<std::string> allow_urls;
  std::vector<std::string> allow_paths;
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::vector<std::string> refused;                         // operation names
  std::map<std::string, std::vector<GrantEntry>> grants;    // operation name -> entries
  std::map<std::string, Scope> service_scopes;              // service name -> scope
};

PermissionSet build_permission_set();

// Judges one call of a built-in operation ("service.operation"). Empty text: allowed;
// otherwise the refusal text, which names the operation.
std::string judge(const PermissionSet& set, std::string_view operation, const Caller& caller);

// Whether an address or path is inside a service's scope.
bool url_in_scope(const PermissionSet& set, std::string_view service, std::string_view url);
bool path_in_scope(const PermissionSet& set, std::string_view service, std::string_view path);

}  // namespace qb::context
