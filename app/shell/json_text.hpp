#pragma once
// An answer written out as JSON text already, on the thread that gathered it: one too large
// to build as values first (a library of hundreds of thousands of files).
#include <string>

namespace qb::shell {

struct JsonText {
  std::string text;
};

// A responder that hands such text on as it is, never reading it back into a value.
// Thread-safe, as every responder.
class TextResponder {
 public:
  virtual ~TextResponder() = default;
  virtual void resolve_text(JsonText value) = 0;
};

}  // namespace qb::shell
