#include "documents/document_types.hpp"

#include <array>

#include "base/text.hpp"

namespace qb::documents {
namespace {

// Each names a single kind in the system's type database, so the handler is found by the
// name alone and the file's content is never sniffed for another kind. SVG is left out: its
// handler is often a browser, which runs the scripts it may hold.
constexpr std::array<std::string_view, 21> kDocumentExtensions = {
    "pdf",                                                 // PDF
    "png", "jpg", "jpeg", "gif", "webp", "bmp", "tif", "tiff",  // images
    "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "rtf",  // office documents
    "txt", "csv",                                          // text
};

}  // namespace

bool is_document_file_name(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view extension = name.substr(dot + 1);
  for (std::string_view known : kDocumentExtensions)
    if (text::iequals_ascii(extension, known)) return true;
  return false;
}

}  // namespace qb::documents
