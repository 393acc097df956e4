/*
 * Serves the application's page over HTTP on the loopback address and runs the commands it sends.
 * One thread accepts connections, and each connection gets its own thread for a single request. A
 * command call is checked, posted to the loop in `run` and acknowledged with 204; its answer
 * travels later on the page's event stream, queued together with emitted events. Window, tray,
 * dialog and similar operations go to the recorder. `mutex_` guards the loop's queue, quit state
 * and callbacks, `streams_mutex_` the streams, `connections_mutex_` the connection threads and
 * descriptors.
 */
#include "platform/host/http/http_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <glib.h>

#include "platform/host/http/http_message.hpp"
#include "platform/host/http/http_page_script.hpp"

namespace qvx::host {

namespace {

using http::Request;

// The longest silence on an event stream. The ping also makes a vanished client show up as a
// failed write, which ends the thread serving it.
constexpr auto kStreamPing = std::chrono::seconds(15);

// Reads errno, so it must run before any other call that may change it, such as the `close` on an
// error path.
std::string system_error(const char* what) {
    return fmt::format("{}: {} (os error {})", what, std::strerror(errno), errno);
}

// `send` may take only part of the data: of 10 bytes it may accept 4, and the next round sends the
// other 6. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would
// end the process. False means the rest was not sent.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Compares in time that does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // Collects every differing bit: 'a' ^ 'b' is 3, and a bit once set in `diff` is not cleared by
    // later equal pairs, so the loop needs no early exit.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Accepts 1 to 64 ASCII letters or digits; "page-1" fails because of the hyphen. The id becomes a
// key of `streams_`, and the command call and the event stream apply the same rule so that both
// can name the same page.
bool valid_page_id(std::string_view page) {
    if (page.empty() || page.size() > 64)
        return false;
    for (char c : page)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// Makes 16 random bytes into 32 hex digits. The loop carries on after a short or interrupted read,
// so no byte is used unfilled.
std::expected<std::string, std::string> random_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(system_error("getrandom"));
        }
        got += static_cast<std::size_t>(n);
    }
    std::string token;
    // Two digits for each byte keep the length fixed: 10 becomes "0a", not "a".
    for (unsigned char b : bytes)
        token += fmt::format("{:02x}", b);
    return token;
}

// Frames one server-sent event, which ends at the blank line. The dump is a single line and JSON
// escapes line breaks inside strings, so a value cannot end the event early. Invalid UTF-8 is
// replaced, where the default handler would throw.
std::string sse_data(const Json& message) {
    return "data: " + message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
}

// Sends a whole plain-text answer. Failed writes are ignored because the callers return right
// after it and the connection is then closed.
void respond_text(int fd, int status, std::string_view reason, std::string_view body) {
    const std::string head = http::response_head(status, reason,
                                                 {{"Content-Type", "text/plain; charset=utf-8"},
                                                  {"Cache-Control", "no-store"},
                                                  {"Connection", "close"}},
                                                 body.size());
    write_all(fd, head);
    write_all(fd, body);
}

}  // namespace

// One page load's ordered stream of replies and events.
struct HttpHost::Stream {
    // Messages already framed by `sse_data` or `emit`. Once the stream is in `streams_`, all three
    // fields are used under `streams_mutex_`.
    std::deque<std::string> queue;
    // Asks the serving thread to leave, but only after it has sent what is still queued.
    bool closed = false;
    std::condition_variable wake;
};

// Opens the listening socket before any thread exists, so that a port already in use is reported
// here and not from `run`. The token is made first, while there is no descriptor to close on
// failure.
std::expected<std::unique_ptr<HttpHost>, std::string> HttpHost::create(HttpHostConfig config) {
    auto token = random_token();
    if (!token)
        return std::unexpected(token.error());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(system_error("socket"));
    // Lets a new run bind the port while connections of an earlier one still linger in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the system picks a free port; `getsockname` below reads back the real one, which
    // `origin` and the host check need.
    addr.sin_port = htons(config.port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        // The text is built before `close`, which may overwrite errno.
        const auto why = system_error("listening on 127.0.0.1");
        ::close(fd);
        return std::unexpected(why);
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const auto why = system_error("getsockname");
        ::close(fd);
        return std::unexpected(why);
    }
    return std::unique_ptr<HttpHost>(
        new HttpHost(std::move(config), fd, ntohs(addr.sin_port), std::move(*token)));
}

HttpHost::HttpHost(HttpHostConfig config, int listen_fd, std::uint16_t port, std::string token)
    : config_(std::move(config)), listen_fd_(listen_fd), port_(port), token_(std::move(token)) {
    // The desktop creates the window hidden; so does this host.
    recorder_.set_window({.exists = true, .visible = false, .minimized = false, .focused = false});
}

// The threads use the listening descriptor and this object's members, so they are stopped before
// the descriptor is closed. After a finished `run` the serving has already ended and only the
// close is left.
HttpHost::~HttpHost() {
    stop_serving();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
}

std::string HttpHost::origin() const {
    return fmt::format("http://127.0.0.1:{}", port_);
}

// Tells the two ways of leaving `run` apart, since a restart also ends it with code 0.
bool HttpHost::restart_requested() const {
    std::lock_guard lock(mutex_);
    return restart_;
}

// Runs commands on the calling thread until `quit`, then stops serving and returns the exit code.
// Connections are accepted before `on_ready` is called, so the page can already load from within
// it; commands arriving meanwhile wait in the queue. If `on_ready` fails, its error is returned
// and no command is run.
std::expected<int, std::string> HttpHost::run(const std::function<Status()>& on_ready) {
    acceptor_ = std::thread([this] { accept_loop(); });
    if (on_ready) {
        auto ready = on_ready();
        if (!ready) {
            stop_serving();
            return std::unexpected(ready.error());
        }
    }
    // The platform's main-thread work (the desktop's volume monitor) is posted to GLib's default
    // main context: this loop iterates it while no command is waiting.
    GMainContext* glib = g_main_context_default();
    // Fails when another thread owns the context. That thread then does the iterating, and this
    // loop waits on `loop_wake_` instead.
    const bool iterating = g_main_context_acquire(glib);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (iterating) {
            while (!quit_ && queue_.empty()) {
                // The lock is released while GLib blocks, or `post` could not add work. Work
                // posted between the unlock and the iteration is not missed: a wakeup sent early
                // makes the next iteration return at once.
                lock.unlock();
                g_main_context_iteration(glib, TRUE);  // `post` and `quit` wake it
                lock.lock();
            }
        } else {
            loop_wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        }
        // Checked before the queue, so work still waiting when the loop is told to quit is not
        // run. A batch already taken is finished first.
        if (quit_)
            break;
        // The batch runs without the lock, because a command may itself call `post`, `exit` or
        // `restart`, which take it. Work posted meanwhile goes into the next batch, after this
        // one.
        auto batch = std::move(queue_);
        queue_.clear();
        lock.unlock();
        for (auto& work : batch) {
            try {
                work();
            } catch (...) {
                // A command must answer itself; one that throws is dropped, and its reply,
                // destroyed unanswered, rejects the call.
            }
        }
        lock.lock();
    }
    const int code = exit_code_;
    lock.unlock();
    if (iterating)
        g_main_context_release(glib);
    stop_serving();
    return code;
}

// Callable from any thread; the work runs on the thread inside `run`, in the order posted. Both
// wakeups are sent because the loop may be waiting in either of its two ways.
void HttpHost::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    loop_wake_.notify_all();
    g_main_context_wakeup(g_main_context_default());
}

// Only sets the state and wakes the loop, so a command may call it on the loop's own thread. The
// last code wins, but a restart once asked for stays: `quit(0, true)` followed by `quit(3, false)`
// gives code 3 and still a restart.
void HttpHost::quit(int code, bool restart) {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        exit_code_ = code;
        restart_ = restart_ || restart;
    }
    loop_wake_.notify_all();
    g_main_context_wakeup(g_main_context_default());
}

// --- serving ---

void HttpHost::accept_loop() {
    while (!stopping_) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_)
                break;
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            break;
        }
        // A connection that sends nothing is not held for ever.
        timeval timeout{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Threads of finished connections are joined when the next one arrives. This comes before
        // the lock below because the function takes that mutex itself.
        reap_finished();
        std::lock_guard lock(connections_mutex_);
        if (stopping_) {
            ::close(fd);
            break;
        }
        const auto id = next_connection_++;
        connection_fds_[id] = fd;
        // The lock is held until the thread is stored. A very short connection therefore waits at
        // its own lock, and its id cannot reach `finished_` before `connections_` has the thread.
        connections_[id] = std::thread([this, fd, id] {
            serve_connection(fd);
            // Forgetting the descriptor and closing it are one step under the lock. Otherwise
            // `stop_serving` could shut down a number the system had already given to something
            // else.
            std::lock_guard done(connections_mutex_);
            connection_fds_.erase(id);
            ::close(fd);
            finished_.push_back(id);
        });
    }
}

// Moves the finished threads out under the lock and joins them without it. A thread adds its id as
// its last act, so the join is short.
void HttpHost::reap_finished() {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(connections_mutex_);
        for (auto id : finished_) {
            auto it = connections_.find(id);
            if (it != connections_.end()) {
                done.push_back(std::move(it->second));
                connections_.erase(it);
            }
        }
        finished_.clear();
    }
    for (auto& t : done)
        if (t.joinable())
            t.join();
}

// Ends serving in a fixed order: the acceptor first, so that no connection is added later, then
// the streams, then the remaining sockets. Only the first call does this; later ones find the flag
// set.
void HttpHost::stop_serving() {
    if (stopping_.exchange(true)) {
        if (acceptor_.joinable())
            acceptor_.join();
        return;
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable())
        acceptor_.join();
    {
        std::lock_guard lock(streams_mutex_);
        for (auto& [page, stream] : streams_) {
            stream->closed = true;
            stream->wake.notify_all();
        }
    }
    // Shutting the sockets down wakes threads blocked in `recv` or `send`. They are joined outside
    // the lock because each needs `connections_mutex_` to finish.
    std::map<std::uint64_t, std::thread> threads;
    {
        std::lock_guard lock(connections_mutex_);
        for (const auto& [id, fd] : connection_fds_)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(connections_);
        finished_.clear();
    }
    for (auto& [id, t] : threads)
        if (t.joinable())
            t.join();
}

// Handles one request: reads the head, checks the host, then picks the endpoint by path. The
// caller owns `fd` and closes it after the return, so every early return simply ends the
// connection.
void HttpHost::serve_connection(int fd) {
    std::string data;
    std::size_t head_end = std::string::npos;
    char buffer[16 * 1024];
    while (head_end == std::string::npos) {
        // Checked before each further read, so at most the limit plus one buffer of 16384 bytes is
        // held.
        if (data.size() > http::kMaxHeadBytes) {
            respond_text(fd, 431, "Request Header Fields Too Large", "request head too large");
            return;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            // The client closed, failed, or stayed silent until the receive timeout; there is no
            // request to answer.
            return;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        head_end = data.find("\r\n\r\n");
    }
    auto parsed = http::parse_request_head(std::string_view(data).substr(0, head_end));
    if (!parsed) {
        respond_text(fd, 400, "Bad Request", parsed.error());
        return;
    }
    const Request& request = *parsed;

    // Only requests addressed to this server by name are served: a page of another site that
    // had a name of its own resolve to the loopback address gets nothing.
    const std::string own_ip = fmt::format("127.0.0.1:{}", port_);
    const std::string own_name = fmt::format("localhost:{}", port_);
    const auto host_header = request.header("host");
    if (!host_header || (*host_header != own_ip && *host_header != own_name)) {
        respond_text(fd, 403, "Forbidden", "unknown host");
        return;
    }
    // A command call must carry this origin. The event stream below refuses only a wrong one,
    // since browsers leave the header out of same-origin GET requests.
    const auto origin = request.header("origin");
    const bool origin_ok =
        origin && (*origin == "http://" + own_ip || *origin == "http://" + own_name);

    if (request.path == http::kInvokePath) {
        if (request.method != "POST") {
            respond_text(fd, 405, "Method Not Allowed", "POST only");
            return;
        }
        const auto token = request.header(http::kTokenHeader);
        if (!origin_ok || !token || !same_secret(*token, token_)) {
            respond_text(fd, 403, "Forbidden",
                         "the call does not come from the application's page");
            return;
        }
        const auto length = http::body_length(request);
        if (!length) {
            respond_text(fd, 413, "Content Too Large", "the body's length is missing or too large");
            return;
        }
        // The read that completed the head may have brought part or all of the body with it; 4 is
        // the length of the blank-line marker.
        std::string body = data.substr(head_end + 4);
        while (body.size() < *length) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return;
            }
            body.append(buffer, static_cast<std::size_t>(n));
        }
        // Drops bytes received beyond the declared length, which would make the JSON invalid.
        body.resize(*length);
        // With exceptions off, bad JSON yields a discarded value, which is not an object and so
        // gets the 400. Each `contains` stands before the lookup of its key. An id of -1 or 1.5 is
        // refused too.
        Json message = Json::parse(body, nullptr, false);
        if (!message.is_object() || !message.contains("id") ||
            !message["id"].is_number_unsigned() || !message.contains("cmd") ||
            !message["cmd"].is_string() || !message.contains("page") ||
            !message["page"].is_string() || !valid_page_id(message["page"].get<std::string>())) {
            respond_text(fd, 400, "Bad Request", "a malformed command call");
            return;
        }
        const auto id = message["id"].get<std::uint64_t>();
        const auto page = message["page"].get<std::string>();
        auto call = std::make_shared<CommandRequest>();
        call->name = message["cmd"].get<std::string>();
        if (message.value("bytes", false)) {
            call->bytes_payload = true;
            call->arguments = Json();
        } else if (message.contains("args")) {
            call->arguments = std::move(message["args"]);
        }
        call->window = "main";
        // Answers through the stream of the page that asked, found by id when the answer comes,
        // not through this connection, which is closed by then or soon after. An answer to call 7
        // reads {"id":7,"kind":"reply","ok":true,"value":...}.
        call->reply = Reply(
            [this, id, page](Answer answer) {
                Json envelope = Json::object();
                envelope["kind"] = "reply";
                envelope["id"] = id;
                envelope["ok"] = answer.ok;
                envelope["value"] = std::move(answer.value);
                push_to_page(page, envelope);
            },
            call->name);
        // The handler is copied under the lock and called without it, so a command can use host
        // operations that take `mutex_`. The shared pointer lets the copyable `std::function`
        // carry the request, which is moved out when it runs.
        post([this, call] {
            CommandHandler handler;
            {
                std::lock_guard lock(mutex_);
                handler = callbacks_.on_command;
            }
            serve_command(handler, std::move(*call));
        });
        // Says only that the call was queued. The command may already be running, so its reply can
        // reach the page before this answer does.
        write_all(fd, http::response_head(204, "No Content",
                                          {{"Cache-Control", "no-store"}, {"Connection", "close"}},
                                          std::nullopt));
        return;
    }

    if (request.method != "GET" && request.method != "HEAD") {
        respond_text(fd, 405, "Method Not Allowed", "GET and HEAD only");
        return;
    }
    const bool head_only = request.method == "HEAD";

    if (request.path == http::kEventsPath) {
        // The token comes in the query because a browser's EventSource cannot set request headers.
        const auto token = http::query_param(request.query, "token");
        const auto page = http::query_param(request.query, "page");
        if ((origin && !origin_ok) || !token || !same_secret(*token, token_) || !page ||
            !valid_page_id(*page)) {
            respond_text(fd, 403, "Forbidden",
                         "the stream does not belong to the application's page");
            return;
        }
        auto stream = std::make_shared<Stream>();
        // Queued before the stream is visible to other threads, so "ready" precedes every reply
        // and event.
        stream->queue.push_back(sse_data(Json{{"kind", "ready"}}));
        {
            std::lock_guard lock(streams_mutex_);
            // Read under the lock `stop_serving` takes to close the streams: a stream is either
            // registered in time to be closed there or sees the flag here.
            if (stopping_)
                return;
            auto& slot = streams_[*page];
            // The same page has connected again. The older stream is told to close and its thread
            // leaves once its queue is sent; new messages go to the new stream.
            if (slot) {
                slot->closed = true;
                slot->wake.notify_all();
            }
            slot = stream;
        }
        // Sent without a length, since the stream has no known end. The stream is already
        // registered, so messages arriving during this write wait in its queue.
        bool open = write_all(fd, http::response_head(200, "OK",
                                                      {{"Content-Type", "text/event-stream"},
                                                       {"Cache-Control", "no-store"},
                                                       {"X-Content-Type-Options", "nosniff"}},
                                                      std::nullopt));
        std::unique_lock lock(streams_mutex_);
        while (open) {
            // False only when 15 seconds passed with nothing to send and no request to close; that
            // is when the ping goes out.
            const bool woke = stream->wake.wait_for(lock, kStreamPing, [&] {
                return !stream->queue.empty() || stream->closed || stopping_;
            });
            if (stream->queue.empty() && (stream->closed || stopping_))
                break;
            // The messages are written without the lock, so a slow client does not hold up `emit`
            // or the other pages. After a failed write the rest of the batch is dropped and the
            // loop ends.
            std::deque<std::string> batch;
            batch.swap(stream->queue);
            lock.unlock();
            if (!woke)
                open = write_all(fd, ": ping\n\n");
            for (const auto& message : batch)
                if (open)
                    open = write_all(fd, message);
            lock.lock();
        }
        // If the page has reconnected, the slot belongs to the newer stream and must stay.
        const auto it = streams_.find(*page);
        if (it != streams_.end() && it->second == stream)
            streams_.erase(it);
        return;
    }

    if (request.path == http::kHostScriptPath) {
        // A page of another site may not pull the token in with a script tag.
        const auto site = request.header("sec-fetch-site");
        // Browsers state here where a request comes from. "same-site" is refused as well, because
        // it covers pages on another port of the same host; a client that sends no such header is
        // let through.
        if (site && *site != "same-origin" && *site != "none") {
            respond_text(fd, 403, "Forbidden", "the host script is for the application's page");
            return;
        }
        const std::string script = http::host_page_script(token_);
        write_all(fd, http::response_head(200, "OK",
                                          {{"Content-Type", "text/javascript; charset=utf-8"},
                                           {"Cache-Control", "no-store"},
                                           {"X-Content-Type-Options", "nosniff"},
                                           {"Connection", "close"}},
                                          script.size()));
        if (!head_only)
            write_all(fd, script);
        return;
    }

    // Unknown names under this prefix stop here, so they are not looked up among the page's files.
    if (request.path.starts_with("/__qvx/")) {
        respond_text(fd, 404, "Not Found", "no such endpoint");
        return;
    }

    const auto file = find_ui_file(config_.files, request.path);
    if (!file) {
        respond_text(fd, 404, "Not Found", "no such file");
        return;
    }
    const std::string mime = ui_mime_type(file->path);
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", mime},
                                                             {"Cache-Control", "no-store"},
                                                             {"X-Content-Type-Options", "nosniff"},
                                                             {"Connection", "close"}};
    std::string body(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
    // The script goes in before the head is written, because Content-Length must count the body as
    // sent. HEAD reports the same length without the body.
    if (mime.starts_with("text/html")) {
        body = http::inject_host_script(body);
        headers.emplace_back("Content-Security-Policy", config_.content_security_policy);
    }
    write_all(fd, http::response_head(200, "OK", headers, body.size()));
    if (!head_only)
        write_all(fd, body);
}

// Callable from any thread. The text is built before the lock is taken; the lock shared with
// `emit` keeps replies and events in one order for the page.
void HttpHost::push_to_page(const std::string& page, const Json& message) {
    const std::string data = sse_data(message);
    std::lock_guard lock(streams_mutex_);
    const auto it = streams_.find(page);
    if (it == streams_.end())
        return;  // the page has gone (reloaded or closed): its replies go nowhere
    it->second->queue.push_back(data);
    it->second->wake.notify_all();
}

// --- Host ---

void HttpHost::set_callbacks(HostCallbacks callbacks) {
    // The recorder gets a copy, so user actions simulated on it reach the application; the host's
    // own copy serves the command calls.
    recorder_.set_callbacks(callbacks);
    std::lock_guard lock(mutex_);
    callbacks_ = std::move(callbacks);
}

Status HttpHost::emit(std::string_view event, const Json& payload) {
    // Events go to the page only: the recorder keeps no copy (nothing here reads one back, and a
    // phone's catalogue would otherwise stay in memory a second time, as a JSON tree). The
    // envelope is written out around the payload rather than around a copy of it.
    const std::string data =
        fmt::format("data: {{\"kind\":\"event\",\"event\":{},\"payload\":{}}}\n\n",
                    Json(std::string(event)).dump(),
                    payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    // The event goes to the streams connected now; with none it is dropped and the call still
    // succeeds. Event "done" with payload 3 is sent as
    // {"kind":"event","event":"done","payload":3}.
    std::lock_guard lock(streams_mutex_);
    for (auto& [page, stream] : streams_) {
        stream->queue.push_back(data);
        stream->wake.notify_all();
    }
    return {};
}

bool HttpHost::main_window_exists() {
    return recorder_.main_window_exists();
}

Status HttpHost::window_request(WindowRequest request) {
    return recorder_.window_request(request);
}

std::expected<bool, std::string> HttpHost::window_query(WindowQuery query) {
    return recorder_.window_query(query);
}

Status HttpHost::create_tray(const TraySpec& spec) {
    return recorder_.create_tray(spec);
}

Status HttpHost::notify(std::string_view title, std::string_view body) {
    return recorder_.notify(title, body);
}

// No dialog appears: the recorder answers from its script, and with no answer left the result is
// absent, as when the user cancels.
std::optional<std::string> HttpHost::pick_folder(const FolderDialog& dialog) {
    return recorder_.pick_folder(dialog);
}

Status HttpHost::open_path(const std::string& path) {
    return recorder_.open_path(path);
}

Status HttpHost::reveal_path(const std::string& path) {
    return recorder_.reveal_path(path);
}

std::expected<bool, std::string> HttpHost::autostart_is_enabled() {
    return recorder_.autostart_is_enabled();
}

Status HttpHost::autostart_enable() {
    return recorder_.autostart_enable();
}

Status HttpHost::autostart_disable() {
    return recorder_.autostart_disable();
}

// Records the call and returns at once; `run` returns the code when the loop next checks for it.
void HttpHost::exit(int code) {
    recorder_.exit(code);
    quit(code, false);
}

// Ends the loop like an exit with code 0. Starting again is left to the caller of `run`, who
// learns of it from `restart_requested`.
void HttpHost::restart() {
    recorder_.restart();
    quit(0, true);
}

}  // namespace qvx::host
