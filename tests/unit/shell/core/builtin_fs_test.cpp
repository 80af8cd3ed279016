// Page file-system access: nothing is inside the shipped scope; with a scope that admits a
// folder, the reading operations work inside it and nowhere else.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "builtin_fixture.hpp"
#include "shell/core/builtins/ops.hpp"

namespace qb::shell::core::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Under the shipped scope, every path operation gives the same refusal for absolute, root and
// relative paths alike. The lines_next operation takes no path, so it fails on the unopened rid
// instead.
TEST_F(BuiltinsTest, the_shipped_scope_refuses_every_path) {
  const char* ops[] = {"fs.exists", "fs.mkdir", "fs.read_dir", "fs.read_file", "fs.read_text_file",
                       "fs.read_text_file_lines"};
  for (const char* op : ops)
    for (const char* path : {"/etc/passwd", "/tmp", "/", "relative"})
      EXPECT_EQ(error_of(op, {{"path", path}}), std::string("the path ") + path + " is not allowed for " + op);
  EXPECT_THAT(error_of("fs.read_text_file_lines_next", {{"rid", 1}}), HasSubstr("no open file"));
}

// Builds a temporary tree with an allowed folder holding a text file, a secret file outside it,
// and a symlink from inside that points to the secret.
class ScopedFs : public BuiltinsTest {
 protected:
  ScopedFs() {
    // The pid in the name keeps parallel test processes apart, and remove_all clears anything left
    // by an earlier run.
    root_ = fs::temp_directory_path() / ("qb-bridge-fs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "inside");
    fs::create_directories(root_ / "outside");
    // canonical resolves any symlinks in the temporary path, so the allowed pattern and the paths
    // built by in() share one spelling.
    root_ = fs::canonical(root_);
    // The file mixes CRLF and LF endings and has no final newline, which exercises how lines are
    // split.
    write(root_ / "inside" / "a.txt", "one\r\ntwo\nthree");
    write(root_ / "outside" / "secret.txt", "secret");
    fs::create_symlink(root_ / "outside" / "secret.txt", root_ / "inside" / "link.txt");
    context_.permissions.service_scopes["fs"].allow_paths = {(root_ / "inside").string() + "/*"};
  }
  ~ScopedFs() override { fs::remove_all(root_); }
  // Writing in binary mode keeps the \r\n bytes exactly as given.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  std::string in(const char* name) const { return (root_ / "inside" / name).string(); }
  fs::path root_;
};

// read_file answers a JSON array of byte values, 14 of them for this file (3 + 2 + 3 + 1 + 5).
// mkdir with recursive creates both levels. Without recursive, creating the now-existing folder
// fails. read_dir reports each entry's name and isDirectory.
TEST_F(ScopedFs, reads_inside_the_scope) {
  EXPECT_EQ(value_of("fs.exists", {{"path", in("a.txt")}}), true);
  EXPECT_EQ(value_of("fs.exists", {{"path", in("missing.txt")}}), false);
  EXPECT_EQ(value_of("fs.read_text_file", {{"path", in("a.txt")}}), "one\r\ntwo\nthree");
  Json bytes = value_of("fs.read_file", {{"path", in("a.txt")}});
  ASSERT_TRUE(bytes.is_array());
  EXPECT_EQ(bytes.size(), 14u);
  EXPECT_EQ(bytes[0], 'o');
  EXPECT_EQ(value_of("fs.mkdir", {{"path", in("new/deeper")}, {"recursive", true}}), nullptr);
  EXPECT_TRUE(fs::is_directory(root_ / "inside" / "new" / "deeper"));
  EXPECT_THAT(error_of("fs.mkdir", {{"path", in("new")}}), HasSubstr("failed to create"));
  Json entries = value_of("fs.read_dir", {{"path", in("new")}});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["name"], "deeper");
  EXPECT_EQ(entries[0]["isDirectory"], true);
}

// Opening answers a resource id, and each next call answers [line, done], with the \r of the CRLF
// line removed. After the last line comes [null, true]. The id is then released, so a fifth call
// finds no open file.
TEST_F(ScopedFs, reads_a_file_line_by_line_and_then_lets_it_go) {
  Json rid = value_of("fs.read_text_file_lines", {{"path", in("a.txt")}});
  std::vector<Json> lines;
  for (int i = 0; i < 4; ++i) lines.push_back(value_of("fs.read_text_file_lines_next", {{"rid", rid}}));
  EXPECT_EQ(lines[0], Json::array({"one", false}));
  EXPECT_EQ(lines[1], Json::array({"two", false}));
  EXPECT_EQ(lines[2], Json::array({"three", false}));
  EXPECT_EQ(lines[3], Json::array({nullptr, true}));
  EXPECT_THAT(error_of("fs.read_text_file_lines_next", {{"rid", rid}}), HasSubstr("no open file"));
}

// A .. climb, a symlink that leads outside, a relative path and a direct outside path are all
// refused. Paths are judged after resolution, not by their text.
TEST_F(ScopedFs, paths_that_leave_the_scope_are_refused) {
  std::string climbing = in("../outside/secret.txt");
  std::string through_link = in("link.txt");
  std::string relative = "inside/a.txt";
  for (const std::string& path : {climbing, through_link, relative, (root_ / "outside" / "secret.txt").string()})
    EXPECT_THAT(error_of("fs.read_text_file", {{"path", path}}), HasSubstr("is not allowed")) << path;
}

// nullopt comes back for a relative path, an empty path, and a path with an embedded NUL (the
// 8-byte string). Dots are collapsed by text even where the folders do not exist, so
// /no-such-dir/../also-not/./x becomes /also-not/x.
TEST(ScopedPath, is_absolute_and_resolved) {
  EXPECT_EQ(builtin::scoped_path("relative/x"), std::nullopt);
  EXPECT_EQ(builtin::scoped_path(""), std::nullopt);
  EXPECT_EQ(builtin::scoped_path(std::string("/tmp/a\0b", 8)), std::nullopt);
  EXPECT_EQ(builtin::scoped_path("/no-such-dir/../also-not/./x"), "/also-not/x");
}

}  // namespace
}  // namespace qb::shell::core::testing
