#pragma once
// Which files a page may have the system open. A page can write a file of any name into
// Downloads; the default handler of a script, a program, a launcher or a web page would run
// what the page wrote. Documents (PDFs, images, office documents, text) are only viewed.
#include <string_view>

namespace qb::documents {

// True when the last component of `path` has an extension (the part after its last ".",
// that "." not being the name's first character) that names a document, in any ASCII case:
// the default handlers look the kind up by that name.
bool is_document_file_name(std::string_view path);

}  // namespace qb::documents
