// save_cookie_jar and load_cookie_jar: cookies.json on disk.
#include <sys/stat.h>

#include "service/fixture.hpp"
#include "net/cookie_store.hpp"

namespace qb::service_test {
namespace {

class CookieFile : public SessionTest {
 public:
  // Reads the jar as JSON in the form save writes, so the file can be compared with it as text.
  std::string jar_json() {
    return session->cookie_jar->with([](net::CookieStore& s) { return net::to_cookies_json(s); });
  }
  std::size_t jar_size() {
    return session->cookie_jar->with([](net::CookieStore& s) { return s.size(); });
  }
  std::vector<std::string> folder_entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }
  // Builds one record in the file's layout, with a host-only domain and the expiry JSON given, so
  // tests can write jar files by hand.
  static std::string record(const std::string& raw, const std::string& expires) {
    return "  {\n    \"raw_cookie\": \"" + raw +
           "\",\n    \"path\": [\n      \"/\",\n      true\n    ],\n    \"domain\": {\n      \"HostOnly\": \"127.0.0.1\"\n"
           "    },\n    \"expires\": " + expires + "\n  }";
  }
};

TEST_F(CookieFile, save_writes_the_persistent_cookies_to_a_private_file) {
  set_site_cookie("keep=1; Max-Age=3600; Path=/");
  set_site_cookie("session_only=2; Path=/");
  // keep has a Max-Age and is written; session_only has no expiry and is left out.
  session::save_cookie_jar(*session);
  std::string text = read_file(jar_file);
  // The file text is exactly to_cookies_json of the jar, which itself leaves session cookies out.
  EXPECT_EQ(text, jar_json());
  EXPECT_NE(text.find("keep=1; Path=/; Max-Age=3600"), std::string::npos) << text;
  EXPECT_EQ(text.find("session_only"), std::string::npos);
  // Mode 0600 leaves the file readable and writable by its owner only.
  EXPECT_EQ(file_mode(jar_file), 0600u);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"cookies.json"});  // no temporary left behind
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(CookieFile, a_jar_of_session_cookies_only_is_saved_as_an_empty_array) {
  set_site_cookie("session_only=2; Path=/");
  session::save_cookie_jar(*session);
  EXPECT_EQ(read_file(jar_file), "[]\n");
}

// A world-readable file, or a link planted at the path, must not carry the session: the
// saved file is always a private regular file of its own.
TEST_F(CookieFile, whatever_was_at_the_path_is_replaced_by_a_private_regular_file) {
  // A long file with mode 0644 is planted first; the save must keep neither its bytes nor its
  // mode.
  write_file(jar_file, std::string(10000, 'x'));
  ::chmod(jar_file.c_str(), 0644);
  session::save_cookie_jar(*session);
  EXPECT_EQ(read_file(jar_file), "[]\n");
  EXPECT_EQ(file_mode(jar_file), 0600u);

  auto elsewhere = dir / "elsewhere.json";
  write_file(elsewhere, "untouched");
  std::filesystem::remove(jar_file);
  // A link now points at another file; the save must replace the link itself, not write through
  // it.
  std::filesystem::create_symlink(elsewhere, jar_file);
  session::save_cookie_jar(*session);
  EXPECT_FALSE(std::filesystem::is_symlink(jar_file));
  EXPECT_EQ(read_file(jar_file), "[]\n");
  // The link's target keeps its old content.
  EXPECT_EQ(read_file(elsewhere), "untouched");
}

TEST_F(CookieFile, a_fifo_a_device_or_an_oversized_file_is_refused_at_once_with_one_line) {
  // Three paths are loaded in turn, each giving one warning: a FIFO, a link to a device, and a
  // file past the size limit.
  ASSERT_EQ(::mkfifo(jar_file.c_str(), 0600), 0);
  session::load_cookie_jar(*session, jar_file);
  std::filesystem::remove(jar_file);
  // The link is followed, so the check sees the device and gives the same "Not a regular file"
  // line as the FIFO.
  std::filesystem::create_symlink("/dev/zero", jar_file);
  session::load_cookie_jar(*session, jar_file);
  std::filesystem::remove(jar_file);
  std::ofstream(jar_file) << "[";
  std::filesystem::resize_file(jar_file, 300'000'000);  // sparse: read whole, it would fill memory
  session::load_cookie_jar(*session, jar_file);
  std::string line = "[auth] could not load cookie jar from " + jar_file.string() + ": Not a regular file";
  // The length is checked before any read: 300,000,000 bytes is over the 33554432 bytes named in
  // the message.
  std::string too_long = "[auth] could not load cookie jar from " + jar_file.string() +
                         ": the file is longer than 33554432 bytes";
  EXPECT_EQ(logs.texts(targets::auth, spdlog::level::warn), (std::vector<std::string>{line, line, too_long}));
  // None of the three loads adds a cookie.
  EXPECT_EQ(jar_size(), 0u);
}

TEST_F(CookieFile, nothing_is_written_while_jar_path_is_unset) {
  // With jar_path cleared, save writes nothing and logs nothing.
  session->jar_path.with([](auto& p) { p.reset(); });
  set_site_cookie("keep=1; Max-Age=3600; Path=/");
  session::save_cookie_jar(*session);
  EXPECT_TRUE(folder_entries().empty());
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(CookieFile, a_file_that_cannot_be_created_is_logged_and_swallowed) {
  auto missing = dir / "no-such-folder" / "cookies.json";
  session->jar_path.with([&](auto& p) { p = missing; });
  session::save_cookie_jar(*session);
  // The open failure becomes one warning with the OS error text and number; save still returns
  // normally.
  EXPECT_EQ(logs.texts(targets::auth, spdlog::level::warn),
            std::vector<std::string>{"[auth] could not open cookie jar " + missing.string() +
                                     ": No such file or directory (os error 2)"});
}

TEST_F(CookieFile, load_restores_what_save_wrote) {
  set_site_cookie("keep=1; Max-Age=3600; Path=/; HttpOnly");
  // %3D in the saved value comes back as "=" from xsrf_token after the load.
  set_site_cookie("XSRF-TOKEN=t%3D; Max-Age=3600; Path=/");
  session::save_cookie_jar(*session);
  std::string saved = jar_json();

  // A new session starts with an empty jar, so everything checked below comes from the file.
  session = make_session();
  session::load_cookie_jar(*session, jar_file);
  EXPECT_EQ(jar_json(), saved);
  EXPECT_EQ(service::xsrf_token(*session), std::optional<std::string>("t="));
  EXPECT_EQ(logs.texts(targets::auth, spdlog::level::info),
            std::vector<std::string>{"[auth] restored 2 cookies from " + jar_file.string()});
}

TEST_F(CookieFile, load_drops_expired_records_and_counts_what_is_left) {
  // Three records: one expired, one far in the future, and one that lasts until the session ends.
  write_file(jar_file, "[\n" + record("old=1; Path=/", R"({"AtUtc": "2001-01-01T00:00:00Z"})") + ",\n" +
                           record("fresh=2; Path=/", R"({"AtUtc": "2999-01-01T00:00:00Z"})") + ",\n" +
                           record("until_exit=3; Path=/", R"("SessionEnd")") + "\n]\n");
  session::load_cookie_jar(*session, jar_file);
  // The expired record is dropped and the SessionEnd one kept, so the logged count is 2, what is
  // left, not the 3 records read.
  EXPECT_EQ(jar_size(), 2u);
  EXPECT_EQ(jar_cookie("old"), std::nullopt);
  EXPECT_EQ(jar_cookie("fresh"), std::optional<std::string>("2"));
  EXPECT_EQ(logs.texts(targets::auth, spdlog::level::info),
            std::vector<std::string>{"[auth] restored 2 cookies from " + jar_file.string()});
}

TEST_F(CookieFile, a_missing_file_loads_nothing_silently) {
  // No file is not an error: nothing loads and nothing is logged.
  session::load_cookie_jar(*session, jar_file);
  EXPECT_EQ(jar_size(), 0u);
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(CookieFile, a_bad_file_is_logged_and_leaves_the_jar_as_it_was) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  // Invalid UTF-8 must be reported with that text; for the other cases any message after the
  // prefix will do.
  const Case cases[] = {
      {"[\"\xff\"]", "stream did not contain valid UTF-8"},
      {"not json", ""},
      // One sound record and one without "raw_cookie": nothing loads.
      {"[\n" + record("fine=1; Path=/", R"("SessionEnd")") +
           ",\n  {\n    \"path\": [\"/\", true],\n    \"domain\": \"Empty\",\n    \"expires\": \"SessionEnd\"\n  }\n]",
       ""},
  };
  for (const auto& c : cases) {
    // A capture of its own per case, so each case's single warning is counted alone.
    LogCapture local;
    write_file(jar_file, c.text);
    session::load_cookie_jar(*session, jar_file);
    // A failed load adds nothing, not even the sound records of the file.
    EXPECT_EQ(jar_size(), 0u) << c.text;
    auto warns = local.texts(targets::auth, spdlog::level::warn);
    ASSERT_EQ(warns.size(), 1u) << c.text;
    std::string prefix = "[auth] could not load cookie jar from " + jar_file.string() + ": ";
    EXPECT_TRUE(warns[0].starts_with(prefix + c.error_start)) << warns[0];
    EXPECT_GT(warns[0].size(), prefix.size()) << warns[0];
  }
  EXPECT_EQ(read_file(jar_file), cases[2].text);  // the bad file stays until the next save
}

}  // namespace
}  // namespace qb::service_test
