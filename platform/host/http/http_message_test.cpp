/*
 * Checks the HTTP text functions and the two page script functions on literal strings, with no
 * server or socket. The cases fix both what is accepted and what is refused, so a change to the
 * parsing rules shows here first.
 */
#include "platform/host/http/http_message.hpp"

#include <gtest/gtest.h>

#include "platform/host/http/http_page_script.hpp"

namespace qvx::host::http {
namespace {

TEST(HttpMessage, ReadsARequestHead) {
    // The head stops after the last field's "\r\n", without the blank line. The two token headers
    // differ in case but fold to one key, and the blanks around "t1" are trimmed.
    const auto r = parse_request_head(
        "GET /js/a%20b.js?token=ab%2Bc&page=7 HTTP/1.1\r\nHost: 127.0.0.1:80\r\n"
        "X-Qvx-Token:  t1 \r\nx-qvx-token: second\r\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->method, "GET");
    EXPECT_EQ(r->path, "/js/a b.js");
    EXPECT_EQ(r->query, "token=ab%2Bc&page=7");
    EXPECT_EQ(r->header("host"), "127.0.0.1:80");
    EXPECT_EQ(r->header("x-qvx-token"), "t1");  // the first of two
    EXPECT_EQ(query_param(r->query, "token"), "ab+c");
    EXPECT_EQ(query_param(r->query, "page"), "7");
    EXPECT_EQ(query_param(r->query, "missing"), std::nullopt);
}

TEST(HttpMessage, RefusesMalformedHeads) {
    // The entries have one fault apiece, so a loosened check fails on its own entry, which the
    // message prints.
    for (const char* head : {
             "GET /a HTTP/2",                   // version
             "GET a HTTP/1.1",                  // not a path
             "GET http://x/a HTTP/1.1",         // absolute form
             "GET /a%zz HTTP/1.1",              // bad escape
             "GET /a%2 HTTP/1.1",               // truncated escape
             "GET /a%00b HTTP/1.1",             // escaped NUL
             "GET  /a HTTP/1.1",                // two blanks
             "G(T /a HTTP/1.1",                 // method
             "GET /a HTTP/1.1\r\nNoColon",      // header
             "GET /a HTTP/1.1\r\nBad Name: x",  // header name
             "GET /a HTTP/1.1\r\nX: a\x01z",    // control character
         }) {
        EXPECT_FALSE(parse_request_head(head)) << head;
    }
}

TEST(HttpMessage, BodyLength) {
    // Dereferences the result unchecked, so `extra` must be empty or a well-formed header line.
    const auto with = [](const char* extra) {
        return *parse_request_head(std::string("POST /x HTTP/1.1\r\n") + extra);
    };
    EXPECT_EQ(body_length(with("")), 0u);
    EXPECT_EQ(body_length(with("Content-Length: 12")), 12u);
    EXPECT_EQ(body_length(with("Content-Length: 12x")), std::nullopt);
    EXPECT_EQ(body_length(with("Content-Length: -1")), std::nullopt);
    // A decimal number, but far above the 67,108,864 bytes allowed.
    EXPECT_EQ(body_length(with("Content-Length: 999999999999")), std::nullopt);
    EXPECT_EQ(body_length(with("Transfer-Encoding: chunked")), std::nullopt);
}

TEST(HttpMessage, HostScriptGoesFirstIntoThePage) {
    const std::string tag = "<script src=\"/__qvx/host.js\"></script>";
    // The tag name is matched whatever its case and with attributes, and the page's own spelling
    // is kept.
    EXPECT_EQ(inject_host_script("<html><HEAD lang=x><script src=a.js></script></HEAD></html>"),
              "<html><HEAD lang=x>" + tag + "<script src=a.js></script></HEAD></html>");
    // "<header" must not pass for "<head", so the tag goes in front of the whole text.
    EXPECT_EQ(inject_host_script("<body><header>x</header></body>"),
              tag + "<body><header>x</header></body>");
    const std::string script = host_page_script("00ff");
    EXPECT_NE(script.find("const token = '00ff';"), std::string::npos);
    // "@" marks the placeholders, so none left means they were all filled in.
    EXPECT_EQ(script.find('@'), std::string::npos);
}

}  // namespace
}  // namespace qvx::host::http
