// The Library written out as JSON text as it is gathered. A folder of hundreds of thousands
// of PDFs built as JSON values first took several times the text's memory and most of the
// answer's time; written straight, the text is the one copy.
#include <array>
#include <charconv>

#include "base/text.hpp"
#include "documents/library.hpp"

namespace qb::documents {
namespace {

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
  text::append_json_string(out, folder.path);
  out += ",\"name\":";
  text::append_json_string(out, folder.name);
  out += ",\"files\":[";
  std::string path;
  for (std::size_t i = 0; i < folder.files.size(); ++i) {
    const ListedFile& f = folder.files[i];
    if (i > 0) out.push_back(',');
    out += "{\"path\":";
    text::append_json_string(out, page_path(folder, f, path));
    out += ",\"name\":";
    text::append_json_string(out, f.name);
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
  if (cloud_error) text::append_json_string(out, *cloud_error);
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
