// Local paths as pages carry them: a name that is not UTF-8 must come back as the same bytes,
// or what the home page lists could not be opened; and which page-saved files the system may
// open, on the table the injected script's notice is tested on as well.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "documents/document_types.hpp"
#include "documents/local_names.hpp"

namespace qb::documents {
namespace {

TEST(PagePaths, a_path_that_is_text_is_itself_and_any_other_is_its_file_address) {
  struct Row {
    const char* name;
    std::string path;
    std::string carried;
  } rows[] = {
      {"text", "/home/ann/Papers/r\xC3\xA9sum\xC3\xA9 50%.pdf", "/home/ann/Papers/r\xC3\xA9sum\xC3\xA9 50%.pdf"},
      {"latin1_byte", "/home/ann/Papers/caf\xE9.pdf", "file:///home/ann/Papers/caf%E9.pdf"},
      // Beside a byte that is no text, "%" is escaped too and every character stays as it is.
      {"percent_and_text_beside", "/h/\xC3\xA9 50%\xFF\xFE \xEF\xBF\xBD.pdf", "file:///h/\xC3\xA9 50%25%FF%FE \xEF\xBF\xBD.pdf"},
      {"cut_sequence", "/h/\xE2\x82.pdf", "file:///h/%E2%82.pdf"},
      {"folder_not_text", "/h/d\xE9j\xE0/a.pdf", "file:///h/d%E9j%E0/a.pdf"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(path_for_page(row.path), row.carried) << row.name;
    EXPECT_EQ(path_from_page(row.carried), row.path) << row.name;
  }
}

TEST(PagePaths, a_page_text_with_a_nul_names_no_path) {
  EXPECT_EQ(path_from_page(std::string("/home/ann/Papers/secret\0.pdf", 28)), std::nullopt);
  EXPECT_EQ(path_from_page("file:///home/ann/Papers/secret%00.pdf"), std::nullopt);
  // Text that only looks like an address stays as written: no path begins with it.
  EXPECT_EQ(path_from_page("file://host/a.pdf"), "file://host/a.pdf");
  EXPECT_EQ(path_from_page(""), "");
}

TEST(DocumentTypes, only_documents_are_opened_for_a_page) {
  std::ifstream in(QB_SOURCE_DIR "/tests/support/document_names.json");
  ASSERT_TRUE(in) << "the shared table";
  auto table = nlohmann::json::parse(in);
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& row : table["cases"]) {
    auto path = row[0].get<std::string>();
    EXPECT_EQ(is_document_file_name(path), row[1].get<bool>()) << path;
  }
}

}  // namespace
}  // namespace qb::documents
