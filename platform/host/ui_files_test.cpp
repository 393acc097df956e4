/*
 * Checks the lookup against a small table holding an entry for each fallback step, then the MIME
 * types for mixed case, a missing extension and a dotted folder. The entries share one byte of
 * content, so a result is told apart by its path alone.
 */
#include "platform/host/ui_files.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qvx::host {
namespace {

// Has static storage because the entries' spans still point here after table() returns.
const unsigned char kByte[] = {'x'};

// Stores views of the given paths, so pass literals or strings that outlive the vector.
std::vector<UiFile> table(std::initializer_list<std::string_view> paths) {
    std::vector<UiFile> files;
    for (auto p : paths)
        files.push_back(UiFile{p, kByte});
    return files;
}

TEST(UiFiles, RequestsFallBackInOrder) {
    // The doubled extension proves that ".html" is added without looking at what the request
    // already ends with.
    const auto files = table({"/index.html", "/js/main.js", "/about.html", "/guide/index.html",
                              "/guide.html.html"});
    struct Case {
        std::string_view request;
        std::string_view served;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/js/main.js", "/js/main.js"},
        {"js/main.js", "/js/main.js"},
        {"/about", "/about.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/guide.html", "/guide.html.html"},
        {"/missing.js", "/index.html"},
        {"/JS/MAIN.JS", "/index.html"},
    };
    for (const auto& c : cases) {
        const auto file = find_ui_file(files, c.request);
        ASSERT_TRUE(file) << c.request;
        EXPECT_EQ(file->path, c.served) << c.request;
    }
    // Without "/index.html" in the table even the last fallback misses.
    EXPECT_FALSE(find_ui_file(table({"/a.js"}), "/b"));
}

TEST(UiFiles, MimeTypesFollowTheExtension) {
    EXPECT_EQ(ui_mime_type("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(ui_mime_type("/js/bridge.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(ui_mime_type("/styles.CSS"), "text/css; charset=utf-8");
    EXPECT_EQ(ui_mime_type("/i18n/pt-BR.json"), "application/json; charset=utf-8");
    EXPECT_EQ(ui_mime_type("/assets/icon.png"), "image/png");
    EXPECT_EQ(ui_mime_type("/assets/mark.svg"), "image/svg+xml");
    EXPECT_EQ(ui_mime_type("/LICENSE"), "application/octet-stream");
    EXPECT_EQ(ui_mime_type("/a.b/c"), "application/octet-stream");
}

}  // namespace
}  // namespace qvx::host
