/*
 * Drives a live `HttpHost` over plain loopback sockets, so the checks see the raw bytes the server
 * sends. The fixture runs the host's loop on a second thread, while the test body sends single
 * requests through `exchange` and reads a page's messages through `EventStream`. Commands reach
 * the fixture's callback on that loop. A test that posts commands first opens a stream and reads
 * its "ready" message, because results come back on the stream and not in the answer to the post.
 */
#include "platform/host/http/http_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/host/testing/main_context_probe.hpp"

namespace qvx::host {
namespace {

const unsigned char kIndex[] =
    "<!doctype html><html><head><script type=module src=js/m.js>"
    "</script></head><body></body></html>";
const unsigned char kScript[] = "export const x = 1;";
// `sizeof` counts the literal's terminating NUL, hence the `- 1`: `kScript` takes 20 bytes but is
// served as 19. With the NUL included, the `ends_with` check on the script would fail.
const UiFile kFiles[] = {{"/index.html", {kIndex, sizeof kIndex - 1}},
                         {"/js/m.js", {kScript, sizeof kScript - 1}}};

// One request on its own connection; everything the server sent until it closed.
std::string exchange(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // Stands in place of a response, so a check on the status line fails instead of reading
        // from a dead socket.
        return "connect failed";
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buffer[4096];
    // The end of the response is the server closing the connection, not a parsed Content-Length.
    // There is no timeout: a server that kept the connection open after its answer would block the
    // test here.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// A page's event stream, read message by message.
class EventStream {
  public:
    EventStream(std::uint16_t port, const std::string& token, const std::string& page) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // The token travels in the query, as in the page script, because a browser's `EventSource`
        // cannot set request headers.
        const auto request =
            fmt::format("GET /__qvx/events?token={}&page={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n",
                        token, page, port);
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~EventStream() { ::close(fd_); }

    // The next message's JSON, or null when the stream ended.
    Json next() {
        // Looks for a complete message in the bytes already held before receiving more, since one
        // `recv` may bring several messages or part of one.
        for (;;) {
            const auto end = data_.find("\n\n");
            if (end != std::string::npos) {
                std::string block = data_.substr(0, end);
                data_.erase(0, end + 2);
                // A head that ends in "\r\n\r\n" contains no "\n\n", so it stays at the front of
                // the first block. Searching for "data: " anywhere in the block steps over it.
                // What follows those 6 characters, up to the block's end, must be one JSON text.
                const auto at = block.find("data: ");
                if (at != std::string::npos)
                    return Json::parse(block.substr(at + 6));
                continue;  // the response head, or a comment
            }
            char buffer[4096];
            // Blocks without a timeout, so call `next` when a message is due or the stream is
            // about to end.
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return Json();
            data_.append(buffer, static_cast<std::size_t>(n));
            // The response head ends with a blank line too; it is skipped like a comment.
        }
    }

  private:
    int fd_ = -1;
    // Bytes received but not yet returned as messages; it can end in the middle of one.
    std::string data_;
};

class HttpHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made =
            HttpHost::create({.files = kFiles, .content_security_policy = "default-src 'self'"});
        ASSERT_TRUE(made) << made.error();
        host_ = std::move(*made);
        // Set before `run` starts, so no command can reach the loop without a callback. Returning
        // true means the command was taken; false makes the host reply that it was not found.
        host_->set_callbacks({.on_command = [this](CommandRequest& request) {
            if (request.name == "emit_then_answer") {
                // The event goes out before the reply is resolved. The ordering test depends on
                // these two steps staying in this order.
                host_->emit("qvx://thing", Json{{"n", 1}});
                request.reply.resolve(Json{{"answer", request.arguments}});
                return true;
            }
            if (request.name == "fail")
                request.reply.reject(Json{{"code", "busy"}, {"message", "later"}});
            else
                return false;
            return true;
        }});
        // `std::launch::async` is required: a deferred call would start the loop only inside
        // `get()`, after the test body. Requests sent before the loop is up can still connect,
        // because `create` already listens.
        ready_ = std::async(std::launch::async, [this] { return host_->run({}); });
    }
    void TearDown() override {
        // `exit` ends the loop and `get` waits for `run` to return, so the host is idle before it
        // is destroyed. The code 7 cannot be mistaken for the default 0.
        host_->exit(7);
        auto code = ready_.get();
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 7);
    }

    // `extra` holds whole header lines with their own "\r\n"; the format adds just the blank line
    // that ends the head.
    std::string get(const std::string& path, const std::string& extra = "") {
        return exchange(host_->port(),
                        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", path,
                                    host_->port(), extra));
    }
    // Origin and token are parameters so that a test can get one of them wrong while the rest of
    // the request stays valid.
    std::string post(const std::string& body, const std::string& origin, const std::string& token) {
        return exchange(host_->port(),
                        fmt::format("POST /__qvx/invoke HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                    "Origin: {}\r\nX-Qvx-Token: {}\r\nContent-Length: {}\r\n\r\n{}",
                                    host_->port(), origin, token, body.size(), body));
    }

    std::unique_ptr<HttpHost> host_;
    // Declared after `host_`, so it is destroyed first. The destructor of a future from
    // `std::async` waits for its thread, which still uses the host.
    std::future<std::expected<int, std::string>> ready_;
};

// The platform's main-thread work (the desktop's volume monitor releasing a phone) is posted to
// GLib's default main context: it runs on the loop, where commands run.
TEST_F(HttpHostTest, IteratesGlibsDefaultContextOnItsLoop) {
    std::promise<std::thread::id> loop;
    host_->post([&] { loop.set_value(std::this_thread::get_id()); });
    const auto ran = testing_support::main_context_thread();
    ASSERT_TRUE(ran) << "nothing iterates GLib's default main context";
    // `get` waits until the posted work has run, then the two thread ids must match: GLib's work
    // and posted work share one thread.
    EXPECT_EQ(*ran, loop.get_future().get());
}

TEST_F(HttpHostTest, ServesThePageWithItsPolicyAndTheHostScriptFirst) {
    const auto page = get("/");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'self'\r\n"), std::string::npos);
    EXPECT_NE(page.find("<head><script src=\"/__qvx/host.js\"></script><script type=module"),
              std::string::npos);
    const auto script = get("/js/m.js");
    EXPECT_NE(script.find("Content-Type: text/javascript"), std::string::npos);
    EXPECT_EQ(script.find("Content-Security-Policy"), std::string::npos);
    EXPECT_TRUE(script.ends_with("export const x = 1;"));
    // A raw socket adds no browser headers, so the test supplies the one that marks a same-origin
    // load. The script contains the token; the next test checks that a cross-site load is refused.
    const auto host_script = get("/__qvx/host.js", "Sec-Fetch-Site: same-origin\r\n");
    EXPECT_NE(host_script.find(fmt::format("const token = '{}';", host_->token())),
              std::string::npos);
}

TEST_F(HttpHostTest, RefusesOtherHostsOriginsAndTokens) {
    const auto wrong_host = exchange(host_->port(), "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n");
    EXPECT_TRUE(wrong_host.starts_with("HTTP/1.1 403")) << wrong_host;
    EXPECT_TRUE(
        get("/__qvx/host.js", "Sec-Fetch-Site: cross-site\r\n").starts_with("HTTP/1.1 403"));
    EXPECT_TRUE(get("/__qvx/events?token=0&page=p").starts_with("HTTP/1.1 403"));

    EventStream stream(host_->port(), host_->token(), "p1");
    EXPECT_EQ(stream.next()["kind"], "ready");
    const std::string call = R"({"page":"p1","id":1,"cmd":"emit_then_answer","args":{}})";
    // This post and the next have one thing wrong at a time, first the origin and then the token,
    // so neither check can hide behind the other.
    EXPECT_TRUE(post(call, "http://evil.example", host_->token()).starts_with("HTTP/1.1 403"));
    EXPECT_TRUE(post(call, host_->origin(), "wrong").starts_with("HTTP/1.1 403"));
    EXPECT_TRUE(post("{", host_->origin(), host_->token()).starts_with("HTTP/1.1 400"));
    // None of the refused calls ran: the first message after a good call is its own event.
    EXPECT_TRUE(post(call, host_->origin(), host_->token()).starts_with("HTTP/1.1 204"));
    EXPECT_EQ(stream.next()["kind"], "event");
}

TEST_F(HttpHostTest, EventsAndRepliesReachThePageInTheOrderTheyWereProduced) {
    EventStream stream(host_->port(), host_->token(), "p2");
    EXPECT_EQ(stream.next()["kind"], "ready");
    post(R"({"page":"p2","id":5,"cmd":"emit_then_answer","args":{"x":[1]}})", host_->origin(),
         host_->token());
    const auto event = stream.next();
    EXPECT_EQ(event["kind"], "event");
    EXPECT_EQ(event["event"], "qvx://thing");
    EXPECT_EQ(event["payload"]["n"], 1);
    const auto reply = stream.next();
    EXPECT_EQ(reply["kind"], "reply");
    EXPECT_EQ(reply["id"], 5);
    EXPECT_EQ(reply["ok"], true);
    // The callback wraps the arguments it was given, so `{"x":[1]}` comes back as
    // `{"answer":{"x":[1]}}`.
    EXPECT_EQ(reply["value"]["answer"]["x"][0], 1);
    // Once an event is on its way to the page, the host keeps no copy of it: a phone's catalogue
    // goes out in such events and would otherwise stay in memory a second time.
    EXPECT_TRUE(host_->recorder().events().empty());

    // The call has no "args" member and is still delivered to the callback.
    post(R"({"page":"p2","id":6,"cmd":"fail"})", host_->origin(), host_->token());
    const auto failed = stream.next();
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["value"]["code"], "busy");

    post(R"({"page":"p2","id":7,"cmd":"qvx_nothing"})", host_->origin(), host_->token());
    const auto unknown = stream.next();
    EXPECT_EQ(unknown["ok"], false);
    EXPECT_EQ(unknown["value"], "Command qvx_nothing not found");
}

TEST_F(HttpHostTest, FacilitiesOutsideThePageAreRecorded) {
    host_->recorder().script_dialog_answer("/chosen");
    EXPECT_EQ(host_->pick_folder({.title = "T"}), "/chosen");
    // The one scripted answer was used up by the call before, so this dialog counts as cancelled.
    EXPECT_EQ(host_->pick_folder({}), std::nullopt);
    ASSERT_TRUE(host_->open_path("/a"));
    EXPECT_EQ(host_->recorder().opened().at(0).second, "/a");
    EXPECT_EQ(host_->window_query(WindowQuery::visible), false);
}

}  // namespace
}  // namespace qvx::host
