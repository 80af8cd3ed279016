// load_library against the stand-in service: the folders, the account's documents, and the
// text that stands in for the documents when they cannot be listed.
#include <fstream>
#include <thread>

#include "commands/dispatch.hpp"
#include "documents/library.hpp"
#include "io_fixture.hpp"
#include "recording_responder.hpp"
#include "service/service.hpp"

namespace qb::doc_io_test {
namespace {

using documents::load_library;
using standin::Canned;

// Fixture for load_library: sets the folder list directly, parses the command's text answer,
// uploads through the real request path and collects warning lines from the log.
class Library : public DocumentIo {
 public:
  // Replaces the whole list inside the store's accessor.
  void set_folders(std::vector<std::string> list) {
    app.state->folder_store->list.with([&](auto& l) { l = std::move(list); });
  }
  // Parses the returned text; a rejection is reported and yields a null Json.
  Json library() {
    auto answer = rt::block_on(load_library(app));
    EXPECT_TRUE(answer.has_value()) << "load_library never rejects";
    return answer ? Json::parse(answer->text) : Json();
  }
  // Uploads through the application's own request, so the stand-in keeps the document.
  std::string run_upload(const fs::path& pdf) {
    auto uuid = rt::block_on(service::upload_pdf(app.state->session, pdf.string()));
    EXPECT_TRUE(uuid.has_value()) << uuid.error();
    return uuid.value_or("");
  }
  // Collects the text after each "warning " up to its newline: "warning [library] x\n" gives
  // "[library] x". Skipping 8 characters skips the word and its space.
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    std::string text = logs->text();
    for (std::size_t at = 0; (at = text.find("warning ", at)) != std::string::npos;) {
      auto end = text.find('\n', at);
      out.push_back(text.substr(at + 8, end - at - 8));
      at = end;
    }
    return out;
  }
};

// Signed out, the cloud side is empty with a fixed message, while folders are still listed. Each
// folder shows its path, last component, files with path, name and size (6 for "%PDF-1"), and a
// missing flag. A folder that does not exist is kept with no files and missing true.
TEST_F(Library, signed_out_it_lists_the_folders_and_asks_the_service_nothing) {
  write_file(dir / "one.pdf", "%PDF-1");
  set_folders({dir.string(), (dir / "gone").string()});
  Json lib = library();
  Json expected = Json::parse(R"({"cloud": [], "cloudError": "Sign in to see your account files.", "folders": []})");
  expected["folders"].push_back({{"path", dir.string()}, {"name", dir.filename().string()},
                                 {"files", Json::array({{{"path", (dir / "one.pdf").string()}, {"name", "one.pdf"}, {"size", 6}}})},
                                 {"missing", false}});
  expected["folders"].push_back({{"path", (dir / "gone").string()}, {"name", "gone"}, {"files", Json::array()},
                                 {"missing", true}});
  // dump() comparison makes the key order part of the contract.
  EXPECT_EQ(lib.dump(), expected.dump()) << "keys in their fixed order";
  EXPECT_TRUE(service().requests().empty());
  EXPECT_TRUE(warnings().empty());
}

// Signed in, with an empty service answer and no folders, all three keys are present and
// cloudError is null.
TEST_F(Library, with_no_folders_and_no_documents_all_three_keys_are_there) {
  sign_in();
  EXPECT_EQ(library().dump(), R"({"cloud":[],"cloudError":null,"folders":[]})");
}

TEST_F(Library, signed_in_it_passes_on_the_service_documents_in_its_order) {
  sign_in();
  write_file(dir / "first.pdf", "%PDF-first");
  write_file(dir / "second.pdf", "%PDF-2");
  auto a = run_upload(dir / "first.pdf");
  auto b = run_upload(dir / "second.pdf");
  // Clears the upload requests so only load_library's own requests are recorded below.
  service().clear();

  Json lib = library();
  ASSERT_EQ(lib["cloud"].size(), 2u) << lib.dump();
  EXPECT_EQ(lib["cloud"][0]["uuid"], b);  // the service lists the newest first
  // Compared as values: the element keeps the stand-in's own key order, which is not this one.
  EXPECT_EQ(nlohmann::json::parse(lib["cloud"][1].dump()),
            nlohmann::json::parse(R"({"uuid":")" + a + R"(","name_with_extension":"first.pdf",)"
                                  R"("name":"first","size":10,"created_at":"2024-05-01T10:00:00.000000Z"})"));
  EXPECT_EQ(lib["cloudError"], Json(nullptr));

  // Exactly one listing request, asking for at most 50 documents.
  auto requests = service().requests("GET", "/en/document/recent");
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.query, std::optional<std::string>("limit=50"));
  std::vector<std::string> own;
  // Host, User-Agent and Cookie are left out of the comparison; the rest must come in exactly this
  // order.
  for (const auto& h : r.headers)
    if (h.name != "Host" && h.name != "User-Agent" && h.name != "Cookie") own.push_back(h.name);
  EXPECT_EQ(own, (std::vector<std::string>{"Accept", "X-Requested-With", "Origin", "Referer"}));
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("X-Requested-With"), "XMLHttpRequest");
  EXPECT_EQ(r.header("Origin"), service().site_url());
  EXPECT_EQ(r.header("Referer"), service().site_url() + "/en");
  EXPECT_TRUE(r.cookie(standin::kSessionCookie).has_value()) << "the session's cookies go with it";
  EXPECT_TRUE(warnings().empty());
}

// One service answer and the cloud list and cloudError it must produce.
struct CloudCase {
  const char* name;
  Canned answer;
  Json cloud;
  std::optional<std::string> error;
};

// Non-200 answers report their status. An object without "documents" gives an empty list, while a
// documents array is passed on untouched. A top-level array is read positionally, taking its one
// element. Everything else is a decode error, including null or object documents, a repeated key,
// non-JSON, trailing text, two positions, or 200 levels of nesting. Each error also logs one
// warning.
TEST_F(Library, each_answer_of_the_service_gives_its_cloud_and_cloud_error) {
  std::string deep = std::string(200, '[') + std::string(200, ']');
  CloudCase cases[] = {
      {"unauthorised", Canned::json(401, R"({"message":"Unauthenticated."})"), Json::array(), "Could not load your files (HTTP 401)."},
      {"server error", Canned::html(503, "<h1>down</h1>"), Json::array(), "Could not load your files (HTTP 503)."},
      {"empty object", Canned::json(200, "{}"), Json::array(), std::nullopt},
      {"other keys ignored", Canned::json(200, R"({"total":3,"documents":[1,"x",{"b":1,"a":2}]})"),
       Json::parse(R"([1,"x",{"b":1,"a":2}])"), std::nullopt},
      {"positional array", Canned::json(200, R"([[{"uuid":"u"}]])"), Json::parse(R"([{"uuid":"u"}])"), std::nullopt},
      {"empty array", Canned::json(200, "[]"), Json::array(), std::nullopt},
      {"documents null", Canned::json(200, R"({"documents":null})"), Json::array(), "error decoding response body"},
      {"documents an object", Canned::json(200, R"({"documents":{}})"), Json::array(), "error decoding response body"},
      {"documents twice", Canned::json(200, R"({"documents":[],"documents":[]})"), Json::array(), "error decoding response body"},
      {"not json", Canned::html(200, "<html>"), Json::array(), "error decoding response body"},
      {"trailing text", Canned::json(200, R"({"documents":[]} x)"), Json::array(), "error decoding response body"},
      {"too many positions", Canned::json(200, "[[],[]]"), Json::array(), "error decoding response body"},
      {"nested too deep", Canned::json(200, R"({"documents":)" + deep + "}"), Json::array(), "error decoding response body"},
  };
  sign_in();
  set_folders({dir.string()});
  for (const auto& c : cases) {
    service().respond("GET", "/en/document/recent", c.answer);
    logs.reset();  // the old capture restores the level when it goes, so it goes first
    logs = std::make_unique<testing::LogCapture>(targets::commands, spdlog::level::info);
    Json lib = library();
    EXPECT_EQ(lib["cloud"].dump(), c.cloud.dump()) << c.name;
    EXPECT_EQ(lib["cloudError"], c.error ? Json(*c.error) : Json(nullptr)) << c.name;
    // Folders are listed whatever the service answered.
    EXPECT_EQ(lib["folders"].size(), 1u) << c.name << ": the folders are listed all the same";
    auto expected_warnings = c.error ? std::vector<std::string>{"[library] could not list account files: " + *c.error}
                                     : std::vector<std::string>{};
    EXPECT_EQ(warnings(), expected_warnings) << c.name;
  }
}

// drop makes the service end the exchange without an answer; the error starts with the request's
// full URL, query included.
TEST_F(Library, a_failed_exchange_is_a_network_error) {
  sign_in();
  Canned drop;
  drop.drop = true;
  service().respond("GET", "/en/document/recent", drop);
  Json lib = library();
  std::string error = lib["cloudError"].is_string() ? lib["cloudError"].get<std::string>() : "";
  EXPECT_TRUE(error.starts_with("Network error: error sending request for url (" + service().site_url() +
                                "/en/document/recent?limit=50)"))
      << error;
  EXPECT_EQ(lib["cloud"], Json::array());
  EXPECT_EQ(warnings(), std::vector<std::string>{"[library] could not list account files: " + error});
}

// The command table accepts the call, and its answer is the same text as a direct signed-out call.
TEST_F(Library, the_command_table_runs_it_as_a_task) {
  auto r = std::make_shared<testing::RecordingResponder>();
  shell::Call call{"load_library", Json::object(), r};
  ASSERT_TRUE(dispatch_command(app, call));
  EXPECT_EQ(r->wait_value().dump(), R"({"cloud":[],"cloudError":"Sign in to see your account files.","folders":[]})");
}

// The answer is written as text, not built as values: it must be exactly what the bridge's
// writer makes of the same value, for names that need escaping and paths that are no text.
TEST_F(Library, its_text_is_the_json_its_value_writes) {
  // Names that need escaping, control bytes, valid multi-byte text, an invalid byte, and a plain
  // name.
  for (const char* name : {"quote\"d.pdf", "back\\slash.pdf", "tab\tnew\nline.pdf", "bell\x07\x1f.pdf",
                           "caf\xC3\xA9 \xE2\x80\x94.pdf", "not \xFF text.pdf", "plain.pdf"})
    write_file(dir / name, "%PDF");
  // A folder whose own name has an invalid byte, so paths inside it are not valid text either.
  fs::path odd = dir / "odd \xFE";
  fs::create_directories(odd);
  write_file(odd / "inner.pdf", "%PDF-1");
  set_folders({dir.string(), odd.string(), (dir / "gone").string()});
  auto answer = rt::block_on(load_library(app));
  ASSERT_TRUE(answer.has_value());
  Json value = Json::parse(answer->text);
  // Compact, no ASCII escaping, invalid bytes replaced: the text must equal what the Json writer
  // makes with these settings.
  EXPECT_EQ(value.dump(-1, ' ', false, Json::error_handler_t::replace), answer->text);
  // Seven files, so the folder "odd \xFE" is not counted among them. They come in byte order:
  // back, bell, caf, not, plain, quote, tab, so index 2 is the accented name and 3 the invalid
  // one.
  ASSERT_EQ(value["folders"][0]["files"].size(), 7u);
  EXPECT_EQ(value["folders"][0]["files"][2]["name"], "caf\u00e9 \u2014.pdf");
  EXPECT_EQ(value["folders"][0]["files"][3]["name"], "not \uFFFD text.pdf");
  // A path with an invalid byte is carried as a file URL with that byte percent-encoded.
  EXPECT_EQ(value["folders"][0]["files"][3]["path"],
            "file://" + (dir / "not %FF text.pdf").string()) << "a path that is no text is carried as its address";
  EXPECT_EQ(value["folders"][1]["files"][0]["path"], "file://" + dir.string() + "/odd %FE/inner.pdf");
}

// Takes the text as the page bridge does, and notes the thread it came on.
class TextRecorder : public testing::RecordingResponder {
 public:
  // Notes the calling thread and the raw text, then resolves with a null value so wait_value
  // returns.
  void resolve_text(shell::JsonText value) override {
    thread = std::this_thread::get_id();
    text = value.text;
    resolve(Json());
  }
  std::thread::id thread;
  std::string text;
};

TEST_F(Library, the_command_hands_its_text_on_from_a_worker_as_it_wrote_it) {
  write_file(dir / "one.pdf", "%PDF-1");
  set_folders({dir.string()});
  auto r = std::make_shared<TextRecorder>();
  shell::Call call{"load_library", Json::object(), r};
  ASSERT_TRUE(dispatch_command(app, call));
  r->wait_value();
  // The text is produced on a runtime worker, not on the thread that dispatched the call.
  EXPECT_NE(r->thread, std::this_thread::get_id()) << "written on a runtime worker";
  EXPECT_EQ(Json::parse(r->text)["folders"][0]["files"][0]["name"], "one.pdf");
}

}  // namespace
}  // namespace qb::doc_io_test
