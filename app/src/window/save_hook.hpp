#pragma once
// The script that `trigger_save_in_editor` evaluates in the page: it clicks the page's save
// control, if it finds one.
#include <string>

namespace qb {

const std::string& save_hook_script();

}  // namespace qb
