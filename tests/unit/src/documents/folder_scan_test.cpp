// list_folder on a real folder: which entries count as PDFs, their sizes, their order, and a
// folder that cannot be listed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "documents/library.hpp"
#include "io_fixture.hpp"
#include "log_capture.hpp"
#include "private_dir.hpp"

namespace qb::documents {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const ListedFolder& f) {
  std::vector<std::string> out;
  for (const auto& file : f.files) out.push_back(file.name);
  return out;
}

// The order in which the system lists the folder.
std::vector<std::string> listing_order(const fs::path& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d)) out.emplace_back(e->d_name);
  ::closedir(d);
  return out;
}

class ScanFolder : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(folder / "x.pdf");  // a subfolder named like a PDF
    ::chmod(root.c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    for (auto [name, bytes] : std::initializer_list<std::pair<const char*, std::string>>{
             {"b.pdf", "%PDF-b"}, {"A.PDF", "%PDF-AA"}, {"a.pdf", "%PDF-aaa"}, {"notes.txt", "text"},
             {".pdf", "%PDF hidden, no extension"}, {".notes.pdf", "%PDF"}, {"a.pdf.bak", "%PDF"},
             {"empty.pdf", ""}, {"Zeta.Pdf", "%PDF-z"}, {"\xC3\x84rger.pdf", "%PDF"}, {"caf\xE9.pdf", "%PDF-l1"}})
      std::ofstream(folder / name, std::ios::binary) << bytes;
    std::ofstream(root / "elsewhere.pdf") << std::string(5000, 'x');
    fs::create_symlink(root / "elsewhere.pdf", folder / "link.pdf");
    fs::create_symlink(root / "nowhere.pdf", folder / "broken.pdf");
    fs::create_directory_symlink(folder / "x.pdf", folder / "dirlink.pdf");
  }

  testing::PrivateDir tmp{"qb-scan"};
  fs::path root = tmp.path();
  fs::path folder = root / "My PDFs";
  testing::LogCapture logs{"quillbox_desktop_lib::folders"};
};

TEST_F(ScanFolder, lists_regular_pdfs_by_lower_cased_name) {
  ListedFolder f = list_folder(folder.string());
  EXPECT_EQ(f.path, folder.string());
  EXPECT_EQ(f.name, "My PDFs");
  EXPECT_FALSE(f.missing);
  // A.PDF and a.pdf tie; they keep the order the system listed them in.
  auto order = listing_order(folder);
  bool upper_first = std::find(order.begin(), order.end(), "A.PDF") < std::find(order.begin(), order.end(), "a.pdf");
  std::vector<std::string> tie = upper_first ? std::vector<std::string>{"A.PDF", "a.pdf"}
                                             : std::vector<std::string>{"a.pdf", "A.PDF"};
  std::vector<std::string> expected = {".notes.pdf", tie[0], tie[1], "b.pdf", "caf\xEF\xBF\xBD.pdf", "empty.pdf",
                                       "link.pdf", "Zeta.Pdf", "\xC3\x84rger.pdf"};
  EXPECT_EQ(names(f), expected);
  EXPECT_EQ(logs.text(), "");
}

TEST_F(ScanFolder, sizes_and_paths_are_those_of_the_entries_themselves) {
  ListedFolder f = list_folder(folder.string() + "/");
  struct Found {
    std::string path;
    std::uint64_t size = 0;
  };
  auto find = [&](const std::string& name) {
    std::string scratch;
    for (const auto& file : f.files)
      if (file.name == name) return Found{page_path(f, file, scratch), file.size};
    ADD_FAILURE() << name << " not listed";
    return Found{};
  };
  EXPECT_EQ(find("a.pdf").size, 8u);
  EXPECT_EQ(find("empty.pdf").size, 0u);
  // A link reports its own length: that of the address it holds.
  EXPECT_EQ(find("link.pdf").size, (root / "elsewhere.pdf").string().size());
  // No second "/" after a folder path that ends in one. A name that is not UTF-8 is shown as
  // text, and its path is carried as its file address, which names the file itself.
  EXPECT_EQ(find("b.pdf").path, folder.string() + "/b.pdf");
  EXPECT_EQ(find("caf\xEF\xBF\xBD.pdf").path, "file://" + folder.string() + "/caf%E9.pdf");
  EXPECT_EQ(f.name, "My PDFs");
}

TEST_F(ScanFolder, a_folder_that_cannot_be_listed_is_missing_with_no_files) {
  fs::create_directory(root / "private");
  ::chmod((root / "private").c_str(), 0700);
  std::ofstream(root / "private" / "p.pdf") << "%PDF";
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {{root / "deleted", "No such file or directory (os error 2)"},
               {folder / "a.pdf", "Not a directory (os error 20)"},
               {root / "private", "Permission denied (os error 13)"}};
  doc_io_test::AsUnprivileged unprivileged;
  for (const auto& c : cases) {
    ListedFolder f = list_folder(c.path.string());
    EXPECT_TRUE(f.missing) << c.path;
    EXPECT_TRUE(f.files.empty()) << c.path;
    EXPECT_EQ(f.name, c.path.filename().string());
  }
  EXPECT_EQ(logs.text(), "warning [folders] cannot read " + cases[0].path.string() + ": " + cases[0].error + "\n" +
                             "warning [folders] cannot read " + cases[1].path.string() + ": " + cases[1].error + "\n" +
                             "warning [folders] cannot read " + cases[2].path.string() + ": " + cases[2].error + "\n");
}

TEST(NameOrder, equal_keys_keep_their_order_and_prefixes_come_first) {
  for (bool upper_first : {true, false}) {
    std::vector<ListedFile> files;
    for (const char* name : {"b.pdf", upper_first ? "A.PDF" : "a.pdf", upper_first ? "a.pdf" : "A.PDF", "a.pdf.pdf",
                             "\xC3\xA9.pdf", "Z.pdf"})
      files.emplace_back().name = name;
    sort_by_lower_name(files);
    std::vector<std::string> got;
    for (const auto& f : files) got.push_back(f.name);
    std::vector<std::string> expected = {upper_first ? "A.PDF" : "a.pdf", upper_first ? "a.pdf" : "A.PDF",
                                         "a.pdf.pdf", "b.pdf", "Z.pdf", "\xC3\xA9.pdf"};
    EXPECT_EQ(got, expected);
  }
}

// The comparison lower-cases as it goes; it must order every pair as the whole lower-cased
// names compare, ASCII prefixes, İ's two characters and final sigma included.
TEST(NameOrder, comparing_as_it_goes_agrees_with_the_lower_cased_names) {
  const std::vector<std::string> names = {"", "a", "A", "a.pdf", "A.PDF", "ab", "aB.pdf", "a\xC3\xA9.pdf",
                                          "A\xC3\x89.pdf", "i", "\xC4\xB0", "\xC4\xB0x", "ix", "i\xCC\x87",
                                          "\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82", "\xCE\xB1\xCF\x83", "Z.pdf", "z"};
  for (const auto& a : names)
    for (const auto& b : names)
      EXPECT_EQ(lower_name_less(a, b), unicode_lower(a) < unicode_lower(b)) << a << " / " << b;
}

TEST(NameOrder, lower_cases_with_the_full_unicode_mapping) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"ABC xyz 09", "abc xyz 09"},
               {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},          // ÀÉÎ
               {"\xC4\xB0", "i\xCC\x87"},                                         // İ: two characters
               {"\xC7\x84", "\xC7\x86"},                                          // Ǆ
               {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                          // Deseret
               {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final sigma
               {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                          // ΣΑ
               {"\xCE\xA3", "\xCF\x83"},                                          // Σ alone
               {"\xCE\x91\xCE\xA3.pdf", "\xCE\xB1\xCF\x83.pdf"},                  // ΑΣ.pdf: "." is skipped, "p" follows
               {"\xCE\x91\xCE\xA3-x", "\xCE\xB1\xCF\x82-x"},                      // ΑΣ-x: the word ends
               {"\xEF\xBF\xBD", "\xEF\xBF\xBD"}};
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qb::documents
