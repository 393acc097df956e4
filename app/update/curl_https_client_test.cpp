/*
 * Runs `CurlHttpsClient` against a TLS server on the loopback address whose routes answer with a
 * small JSON text, a large body, redirects or 404. The first test covers answers that must come
 * through, the second those that must end in an error. Both read the server's port only after it
 * has started, and both trust its certificate through `ca_file`.
 */
#include "app/update/curl_https_client.hpp"

#include <gtest/gtest.h>

#include "app/update/testing/tls_server.hpp"

namespace qvx::update {
namespace {

using testing_support::TlsResponse;
using testing_support::TlsServer;

std::string text(const std::vector<std::uint8_t>& body) {
    return {body.begin(), body.end()};
}

// Every route of the loopback server.
TlsServer::Route routes(const int* port) {
    // Holds a pointer to the port, not its value: the routes are built before the server has one.
    // The test fills it in before the first request, and each redirect reads it then.
    return [port](const std::string& path) -> TlsResponse {
        const std::string self = "https://127.0.0.1:" + std::to_string(*port);
        if (path == "/latest.json")
            return {200, R"({"version":"1.8.0"})"};
        if (path == "/big")
            return {200, std::string(300'000, 'x')};
        if (path == "/moved")
            return {302, "", {"Location: " + self + "/latest.json"}};
        if (path == "/to-plain-http")
            return {302, "", {"Location: http://127.0.0.1:" + std::to_string(*port) + "/x"}};
        if (path == "/loop")
            return {302, "", {"Location: " + self + "/loop"}};
        return {404, "not here"};
    };
}

TEST(CurlHttpsClient, FetchesFromATrustedServerAndFollowsHttpsRedirects) {
    int port = 0;
    TlsServer server(routes(&port));
    port = server.port();
    CurlHttpsClient client({.ca_file = server.ca_file()});

    std::size_t chunked = 0;
    std::optional<std::uint64_t> total;
    // 300000 bytes fit the limit of 1000000. The pieces must add up to the whole body, however
    // libcurl divides it, and the announced length must reach the callback.
    const auto big = client.get(server.url("/big"), 1'000'000,
                                [&](std::size_t bytes, std::optional<std::uint64_t> whole) {
                                    chunked += bytes;
                                    total = whole;
                                });
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(big->status, 200);
    EXPECT_EQ(big->body.size(), 300'000u);
    EXPECT_EQ(chunked, 300'000u);
    EXPECT_EQ(total, 300'000u);

    // The status is that of the last answer, so the 302 does not show. The empty callback also
    // checks that `get` works without one.
    const auto moved = client.get(server.url("/moved"), 1000, {});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->status, 200);
    EXPECT_EQ(text(moved->body), R"({"version":"1.8.0"})");

    // Any status is an answer; the updater decides what it means.
    const auto missing = client.get(server.url("/nothing"), 1000, {});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST(CurlHttpsClient, RefusesWhatIsNotSafeOrTooLarge) {
    int port = 0;
    TlsServer server(routes(&port));
    port = server.port();
    CurlHttpsClient client({.ca_file = server.ca_file()});

    const auto plain =
        client.get("http://127.0.0.1:" + std::to_string(port) + "/latest.json", 1000, {});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "refused to fetch http://127.0.0.1:" + std::to_string(port) +
                                 "/latest.json: not an HTTPS address");
    // No recorded path shows that the address was refused before any request was sent.
    EXPECT_TRUE(server.paths().empty());

    const auto downgraded = client.get(server.url("/to-plain-http"), 1000, {});
    ASSERT_FALSE(downgraded);
    EXPECT_TRUE(downgraded.error().starts_with("could not fetch " + server.url("/to-plain-http")))
        << downgraded.error();
    // Only the redirecting page was asked for; its plain HTTP target was not.
    EXPECT_EQ(server.paths(), std::vector<std::string>{"/to-plain-http"});

    // The route redirects to itself, so only the client's redirect limit ends this call.
    const auto looping = client.get(server.url("/loop"), 1000, {});
    EXPECT_FALSE(looping);

    // The body of 300000 bytes is over the limit of 100000, and the error names the limit, not the
    // body's size.
    const auto big = client.get(server.url("/big"), 100'000, {});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(),
              "the answer from " + server.url("/big") + " is larger than 100000 bytes");

    // Without the test's certificate the server is not trusted.
    CurlHttpsClient strict;
    const auto untrusted = strict.get(server.url("/latest.json"), 1000, {});
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().starts_with("could not fetch ")) << untrusted.error();
}

}  // namespace
}  // namespace qvx::update
