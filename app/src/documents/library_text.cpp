// The Library written out as JSON text as it is gathered. A folder of hundreds of thousands
// of PDFs built as JSON values first took several times the text's memory and most of the
// answer's time; written straight, the text is the one copy.
#include <array>
#include <charconv>

#include "documents/library.hpp"

namespace qb::documents {
namespace {

// As the bridge's writer escapes: quote, backslash and control characters; the rest of
// valid UTF-8 as it is.
void put_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s, plain, s.size() - plain);
  out.push_back('"');
}

void put_number(std::string& out, std::uint64_t n) {
  std::array<char, 24> digits{};
  auto end = std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
  out.append(digits.data(), end);
}

// What the folder's text will take, so that it is allocated once.
std::size_t estimate(const ListedFolder& folder) {
  std::size_t size = folder.path.size() + folder.name.size() + 64;
  for (const auto& f : folder.files)
    size += 40 + 2 * f.name.size() + (f.page_path ? f.page_path->size() : folder.joined.size());
  return size;
}

void put_folder(std::string& out, const ListedFolder& folder) {
  out += "{\"path\":";
  put_string(out, folder.path);
  out += ",\"name\":";
  put_string(out, folder.name);
  out += ",\"files\":[";
  std::string path;
  for (std::size_t i = 0; i < folder.files.size(); ++i) {
    const ListedFile& f = folder.files[i];
    if (i > 0) out.push_back(',');
    out += "{\"path\":";
    if (f.page_path) {
      put_string(out, *f.page_path);
    } else {
      path.assign(folder.joined).append(f.name);
      put_string(out, path);
    }
    out += ",\"name\":";
    put_string(out, f.name);
    out += ",\"size\":";
    put_number(out, f.size);
    out.push_back('}');
  }
  out += "],\"missing\":";
  out += folder.missing ? "true" : "false";
  out.push_back('}');
}

}  // namespace

JsonText library_text(const Json& cloud, const std::optional<std::string>& cloud_error,
                      const std::vector<ListedFolder>& folders) {
  std::string cloud_text = cloud.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::size_t size = cloud_text.size() + 64 + (cloud_error ? cloud_error->size() * 2 : 0);
  for (const auto& folder : folders) size += estimate(folder);
  JsonText answer;
  std::string& out = answer.text;
  out.reserve(size);
  out += "{\"cloud\":";
  out += cloud_text;
  out += ",\"cloudError\":";
  if (cloud_error) put_string(out, *cloud_error);
  else out += "null";
  out += ",\"folders\":[";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) out.push_back(',');
    put_folder(out, folders[i]);
  }
  out += "]}";
  return answer;
}

}  // namespace qb::documents
