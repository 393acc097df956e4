// The application as users run it, for benchmarks: `quonderavelix-http` started in a process of
// its own on private XDG folders, and driven the way its page drives it (commands posted with
// the run's token, replies and events read from its one event stream), so that every event the
// application sends is taken off the wire as the page takes it. The process's own counters
// (CPU time, minor page faults, peak memory) are read from /proc while it runs.
// Single-threaded use in one benchmark process (the stream is read on a thread of its own).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Starts the application as a child process, learns its port from its first output, takes the
// token from its script, and then keeps one event stream open beside short-lived command
// connections. A command's HTTP response only says whether it was accepted; its result comes later
// over the stream. A reader thread splits the stream into JSON messages and queues them under a
// mutex, and the calling thread takes out the first one that matches. The order is fixed: spawn
// sets the port, connect needs the port and sets the token, and commands need both.
extern char** environ;

namespace qvx::bench {

// What /proc says of a running process: user and system seconds (every thread), minor page
// faults, and its peak resident memory in MB.
struct ProcessCounters {
    double cpu = 0;
    long minor_faults = 0;
    double peak_mb = 0;
};

// Returns nothing when the stat file can't be read or is too short, for example when the process
// is gone. A missing VmHWM line in status leaves the peak at 0 instead.
inline std::optional<ProcessCounters> process_counters(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // Skipping ") " makes f[0] the third field of stat, so f[i] is field i + 3: f[7] is field 10
    // (minor faults), f[11] and f[12] are fields 14 and 15 (user and system time).
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string v; fields >> v;)
        f.push_back(v);
    if (f.size() < 13)
        return std::nullopt;
    ProcessCounters c;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    c.minor_faults = std::stol(f[7]);
    // Both times are in clock ticks: 150 + 50 ticks at 100 a second give 2.0 s.
    c.cpu = static_cast<double>(std::stoll(f[11]) + std::stoll(f[12])) / tick;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            c.peak_mb = std::stod(line.substr(6)) / 1024.0;
    return c;
}

// Owns the child process, the stream's socket and the reader thread, and ends all three in its
// destructor. Commands are meant to come from one thread, as next_id_ is not locked.
class HostSession {
  public:
    using Json = nlohmann::json;

    // Starts `program` with `env` added to a clean environment, on fresh XDG folders under
    // `home`, and connects to it. Null after saying on standard error why not.
    static std::unique_ptr<HostSession> start(const std::string& program,
                                              const std::vector<std::string>& env,
                                              const std::filesystem::path& home) {
        // Held by the pointer from the start, so a failure halfway still runs the destructor,
        // which stops a child already spawned.
        std::unique_ptr<HostSession> s(new HostSession());
        if (!s->spawn(program, env, home) || !s->connect())
            return nullptr;
        return s;
    }

    ~HostSession() {
        // The guard matters: kill with a pid of -1 would signal every process the user may signal.
        // The wait has no time limit and lasts until the child exits.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        // Shutdown wakes a reader blocked in recv so that the join can return. The descriptor is
        // closed only after the join; closed earlier, its number could be reused while the reader
        // still used it.
        if (events_fd_ >= 0)
            ::shutdown(events_fd_, SHUT_RDWR);
        if (reader_.joinable())
            reader_.join();
        if (events_fd_ >= 0)
            ::close(events_fd_);
    }

    pid_t pid() const { return pid_; }

    // Posts a command and waits for its reply: the value, or the failure's text.
    std::optional<Json> invoke(const std::string& cmd, const Json& args,
                               std::chrono::seconds limit = std::chrono::seconds(600)) {
        const std::uint64_t id = next_id_++;
        const std::string body =
            Json{{"page", kPage}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump();
        const std::string request = "POST /__qvx/invoke HTTP/1.1\r\nHost: " + authority() +
                                    "\r\nOrigin: http://" + authority() +
                                    "\r\nContent-Type: application/json\r\nX-Qvx-Token: " + token_ +
                                    "\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body;
        if (!exchange(request)) {
            std::fprintf(stderr, "%s: the host refused the call\n", cmd.c_str());
            return std::nullopt;
        }
        // Matched by id, so replies may arrive in any order; others stay queued for their own
        // caller. The limit starts here, after the request was accepted.
        auto reply =
            wait_for([&](const Json& m) { return m["kind"] == "reply" && m["id"] == id; }, limit);
        if (!reply || !(*reply)["ok"].get<bool>()) {
            std::fprintf(stderr, "%s failed: %s\n", cmd.c_str(),
                         reply ? (*reply)["value"].dump().c_str() : "no reply");
            return std::nullopt;
        }
        return (*reply)["value"];
    }

    // The payload of the next event `name` (an earlier one not yet waited for included).
    std::optional<Json> wait_event(const std::string& name,
                                   std::chrono::seconds limit = std::chrono::seconds(600)) {
        // Only the event names that read_events keeps can be found here; waiting for another name
        // ends at the limit or when the stream closes.
        auto m = wait_for([&](const Json& e) { return e["kind"] == "event" && e["event"] == name; },
                          limit);
        if (!m)
            return std::nullopt;
        return (*m)["payload"];
    }

  private:
    // Sent both when the stream is opened and with each command, so that the two name the same
    // page.
    static constexpr const char* kPage = "0123456789abcdef0123456789abcdef";

    HostSession() = default;

    std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }

    bool spawn(const std::string& program, const std::vector<std::string>& extra,
               const std::filesystem::path& home) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "LANGUAGE=en",
                                        "TZ=UTC", "HOME=" + home.string()};
        for (const char* x : {"CONFIG", "STATE", "CACHE", "DATA", "RUNTIME"}) {
            const auto dir = home / std::string(x);
            std::filesystem::create_directories(dir);
            // The XDG rules require the runtime folder to be accessible to its owner alone; the
            // others get the same mode.
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
            // Gives XDG_CONFIG_HOME and the like, but XDG_RUNTIME_DIR for the runtime folder.
            env.push_back(std::string("XDG_") + x +
                          (std::string(x) == "RUNTIME" ? "_DIR=" : "_HOME=") + dir.string());
        }
        env.insert(env.end(), extra.begin(), extra.end());
        // These pointers lead into the strings of env, which must not change or grow until
        // posix_spawn has returned.
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string prog = program;
        char* argv[] = {prog.data(), nullptr};
        const int r = ::posix_spawn(&pid_, prog.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (r != 0) {
            ::close(out[0]);
            pid_ = -1;
            std::fprintf(stderr, "cannot start %s\n", program.c_str());
            return false;
        }
        std::string said;
        char buffer[512];
        const std::string mark = "QVX-HTTP-HOST http://127.0.0.1:";
        // Reads on until a newline follows the mark, since a read may end in the middle of the
        // port number. While the mark is absent the search starts at the end of the text and finds
        // nothing, so reading continues. The parent's write end is closed above, so a child that
        // exits early ends the loop.
        while (
            said.find('\n', said.find(mark) == std::string::npos ? said.size() : said.find(mark)) ==
            std::string::npos) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            said.append(buffer, static_cast<std::size_t>(n));
        }
        const auto at = said.find(mark);
        if (at == std::string::npos) {
            std::fprintf(stderr, "%s did not say where it serves\n", program.c_str());
            return false;
        }
        // stoi stops at the first character that is no digit, so whatever follows the port is
        // ignored.
        port_ = static_cast<std::uint16_t>(std::stoi(said.substr(at + mark.size())));
        // Its later output is read and dropped, so that it never blocks on a full pipe.
        std::thread([fd = out[0]] {
            // The thread has its own copy of the descriptor and touches no member, so it may
            // outlive the session; it ends when the pipe's write side is closed.
            char sink[4096];
            while (::read(fd, sink, sizeof sink) > 0) {
            }
            ::close(fd);
        }).detach();
        return true;
    }

    int open_socket() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }

    static bool send_all(int fd, const std::string& data) {
        std::size_t at = 0;
        while (at < data.size()) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
            // connection into an error return, where SIGPIPE would end the benchmark.
            const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One request on a connection of its own; the whole response, or nothing.
    std::optional<std::string> exchange(const std::string& request) const {
        const int fd = open_socket();
        if (fd < 0 || !send_all(fd, request)) {
            if (fd >= 0)
                ::close(fd);
            return std::nullopt;
        }
        std::string response;
        char buffer[4096];
        // Reads until the host closes the connection, which is why requests sent this way carry
        // "Connection: close"; without it the loop could wait on a connection kept open.
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            response.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        // Accepts any 2xx status: "HTTP/1.1 204" passes, "HTTP/1.1 403" gives nothing.
        if (response.rfind("HTTP/1.1 2", 0) != 0)
            return std::nullopt;
        return response;
    }

    bool connect() {
        auto script = exchange("GET /__qvx/host.js HTTP/1.1\r\nHost: " + authority() +
                               "\r\nConnection: close\r\n\r\n");
        const std::string mark = "const token = '";
        const auto at = script ? script->find(mark) : std::string::npos;
        if (at == std::string::npos) {
            std::fprintf(stderr, "the host script holds no token\n");
            return false;
        }
        // Takes the text between the quotes: from const token = 'abc' it keeps abc.
        token_ = script->substr(at + mark.size(),
                                script->find('\'', at + mark.size()) - at - mark.size());
        events_fd_ = open_socket();
        if (events_fd_ < 0 ||
            !send_all(events_fd_, "GET /__qvx/events?token=" + token_ + "&page=" + kPage +
                                      " HTTP/1.1\r\nHost: " + authority() + "\r\n\r\n"))
            return false;
        // Started only once events_fd_ is set, because the thread reads it without the lock.
        // Waiting for "ready" means that no command is posted before the stream delivers messages.
        reader_ = std::thread([this] { read_events(); });
        return wait_for([](const Json& m) { return m["kind"] == "ready"; },
                        std::chrono::seconds(60))
            .has_value();
    }

    // The stream: a response head, then "data: <json>" blocks, each ended by a blank line.
    void read_events() {
        std::string data;
        bool head = true;
        char buffer[65536];
        for (ssize_t n; (n = ::recv(events_fd_, buffer, sizeof buffer, 0)) > 0;) {
            data.append(buffer, static_cast<std::size_t>(n));
            // The head may arrive in pieces, so nothing is parsed until its blank line is in;
            // bytes after it in the same read already belong to the stream.
            if (head) {
                const auto end = data.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                data.erase(0, end + 4);
                head = false;
            }
            std::size_t used = 0;
            // Takes each complete block; a partial one stays in data for the next read. A skipped
            // block still moves used past its end, as continue runs the loop's step.
            for (std::size_t end; (end = data.find("\n\n", used)) != std::string::npos;
                 used = end + 2) {
                const std::string_view block(data.data() + used, end - used);
                if (block.rfind("data: ", 0) != 0)
                    continue;
                Json m = Json::parse(block.substr(6), nullptr, false);
                if (m.is_discarded() || !m.is_object())
                    continue;
                std::lock_guard lock(m_);
                // Looking up "kind" on this non-const object adds a null when it is missing, so
                // the const lookups in the waiting predicates always find that key.
                if (m["kind"] == "event" && m["event"] != "qvx://download-done" &&
                    m["event"] != "qvx://catalog-done" && m["event"] != "qvx://external-done" &&
                    m["event"] != "qvx://external-copy-done")
                    continue;  // read off the wire as the page does; kept only when awaited
                messages_.push_back(std::move(m));
                cv_.notify_all();
            }
            // Erased once per read, after the loop, because block points into data while it is
            // parsed.
            data.erase(0, used);
        }
        std::lock_guard lock(m_);
        // Wakes waiters when the stream ends, so they fail at once and don't sit out their limit.
        closed_ = true;
        cv_.notify_all();
    }

    template <typename Pred>
    std::optional<Json> wait_for(Pred pred, std::chrono::seconds limit) {
        std::unique_lock lock(m_);
        // A fixed deadline, so wake-ups for messages that don't match do not extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            for (auto it = messages_.begin(); it != messages_.end(); ++it)
                if (pred(*it)) {
                    Json m = std::move(*it);
                    messages_.erase(it);
                    return m;
                }
            // Checked after the queue is searched, so a message that came before the stream closed
            // is still delivered.
            if (closed_ || cv_.wait_until(lock, deadline) == std::cv_status::timeout)
                return std::nullopt;
        }
    }

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::string token_;
    std::uint64_t next_id_ = 1;
    int events_fd_ = -1;
    std::thread reader_;
    // Guards messages_ and closed_, which the reader thread and the caller share.
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Json> messages_;
    bool closed_ = false;
};

}  // namespace qvx::bench
