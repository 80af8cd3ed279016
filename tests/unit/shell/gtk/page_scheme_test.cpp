// Which embedded page an app:// address is served, with which type, from the linked resource.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "case_name.hpp"

#include <fstream>
#include <sstream>

#include "shell/gtk/page_scheme.hpp"

namespace qb::shell::gtk {
namespace {

// key is the table entry expected to be served. When key is null, page_resource_for must refuse
// the address.
struct AddressCase {
  const char* uri;
  const char* key;  // null: refused
};

class PageAddress : public ::testing::TestWithParam<AddressCase> {};

// A small table with a fixed prefix. The resource path must be the prefix plus the key, for
// example "/com/quillbox/desktop/pages" + "/icon.png".
TEST_P(PageAddress, maps_to_the_page_the_table_names) {
  context::PageTable pages{"/com/quillbox/desktop/pages", {"/index.html", "/loading.html", "/icon.png", "/notes.txt"}};
  auto resource = page_resource_for(GetParam().uri, pages);
  if (GetParam().key == nullptr) {
    EXPECT_FALSE(resource) << GetParam().uri;
    return;
  }
  ASSERT_TRUE(resource) << GetParam().uri << ": " << resource.error();
  EXPECT_EQ(resource->key, GetParam().key);
  EXPECT_EQ(resource->resource_path, std::string("/com/quillbox/desktop/pages") + GetParam().key);
}

// In these rows, ".html" is added to a path without an extension, query and fragment are dropped,
// percent escapes are decoded and host case is ignored. An empty, unknown or climbing path falls
// back to /index.html. Other hosts, an empty host, other schemes and unreadable text are refused,
// and so is a listed file whose type, .txt, is not served.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageAddress,
    ::testing::Values(AddressCase{"app://localhost/loading.html", "/loading.html"},
                      AddressCase{"app://localhost/loading", "/loading.html"},
                      AddressCase{"app://localhost/loading.html?x=1#top", "/loading.html"},
                      AddressCase{"app://localhost/%6Coading.html", "/loading.html"},
                      AddressCase{"app://LOCALHOST/icon.png", "/icon.png"},
                      AddressCase{"app://localhost/", "/index.html"},
                      AddressCase{"app://localhost", "/index.html"},
                      AddressCase{"app://localhost/missing.html", "/index.html"},
                      AddressCase{"app://localhost/../../etc/passwd", "/index.html"},
                      AddressCase{"app://localhost/notes.txt", nullptr},  // a type that is not served
                      AddressCase{"app://evil.com/loading.html", nullptr},
                      AddressCase{"app://localhost.evil.com/loading.html", nullptr},
                      AddressCase{"app:///loading.html", nullptr},
                      AddressCase{"https://localhost/loading.html", nullptr},
                      AddressCase{"not an address", nullptr}),
    [](const auto& info) { return qb::testing::case_name(info.param.uri); });

// Uses the real embedded table and the linked GResource. Each page's bytes are compared with the
// source file under QB_SOURCE_DIR/web/pages, so a resource built from stale or altered files
// fails.
TEST(PageResource, the_linked_resource_holds_each_page_uncompressed) {
  auto pages = context::embedded_page_table();
  for (const char* name : {"loading.html", "index.html", "icon.png"}) {
    auto resource = page_resource_for(std::string("app://localhost/") + name, pages);
    ASSERT_TRUE(resource) << name;
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(resource->resource_path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    ASSERT_NE(bytes, nullptr) << name << ": " << (error ? error->message : "");
    std::ifstream file(std::string(QB_SOURCE_DIR) + "/web/pages/" + name, std::ios::binary);
    std::stringstream expected;
    expected << file.rdbuf();
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    EXPECT_EQ(std::string(data, size), expected.str()) << name;
    g_bytes_unref(bytes);
  }
}

}  // namespace
}  // namespace qb::shell::gtk
