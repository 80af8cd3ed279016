// The origins are read once per process: point them at a closed local port before any test
// reads them, so nothing in this program reaches a real service.
#include <cstdlib>

namespace {
const bool origins_set = [] {
  setenv("QUILLBOX_BASE_URL", "http://127.0.0.1:9", 0);
  setenv("QUILLBOX_EDITOR_URL", "http://localhost:9", 0);
  return true;
}();
}  // namespace
