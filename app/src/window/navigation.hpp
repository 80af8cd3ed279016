#pragma once
// The navigation policy of the window "main": the application's own pages, the editor and
// the site's web-viewer pages stay in the window; other site pages go to the browser; every
// other address is refused.
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "net/url.hpp"
#include "shell/shell.hpp"

namespace qb {

// The host key of an address: its host as serialised, plus ":" and the port when it names
// one other than its scheme's default. Absent when the text does not parse or has no host.
std::optional<std::string> host_port_of_text(std::string_view text);
std::optional<std::string> host_port_of_url(const net::Url& url);

enum class NavigationDecision { Allow, HandOff, Block };

// The policy itself, without logging or side effects.
NavigationDecision decide_navigation(const net::Url& url, const std::optional<std::string>& site_key,
                                     const std::optional<std::string>& editor_key);

// The same policy's allowed addresses as data, for a web view that must answer each
// main-frame load at once: the editor's host for any path, then the site's viewer pages.
shell::NavigationRule navigation_rule(const std::optional<std::string>& site_key,
                                      const std::optional<std::string>& editor_key);
// With the configured origins.
shell::NavigationRule navigation_rule();

// The hook of the window "main" (main thread, answers at once): true lets the load go ahead.
// Logs the decision; a refused site page is handed to the browser by a detached task.
bool check_navigation(const App& app, const net::Url& url);

}  // namespace qb
