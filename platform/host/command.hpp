// One command call from the page as a host delivers it to the application: the name, the JSON
// arguments and the reply channel. A `Reply` is answered exactly once: the first answer is
// delivered, later ones are ignored, and a reply dropped without an answer rejects the call
// with a text, so the page never waits forever. A `Reply` is moved to whichever thread answers
// it; one thread uses it at a time.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace qvx::host {

using Json = nlohmann::ordered_json;

// How a call ended. `ok`: `value` is the command's result. Otherwise `value` is the rejection:
// a command's error object ({"code", "message"}) or a plain text that the page reports as an
// internal error (unknown command, arguments that do not decode).
struct Answer {
    bool ok = true;
    Json value;
};

class Reply {
  public:
    using Sink = std::function<void(Answer)>;

    // A reply whose answer goes nowhere.
    Reply() = default;
    // `command` names the call in the text sent when the reply is dropped unanswered.
    explicit Reply(Sink sink, std::string command = {});
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void resolve(Json result) { deliver(Answer{true, std::move(result)}); }
    void reject(Json rejection) { deliver(Answer{false, std::move(rejection)}); }
    bool answered() const { return !sink_; }

  private:
    void deliver(Answer answer);
    void drop();

    Sink sink_;
    std::string command_;
};

struct CommandRequest {
    std::string name;
    // The arguments; the page always sends an object, `{}` when a command takes none.
    Json arguments = Json::object();
    // The call carried raw bytes instead of a JSON object (no command of ours accepts them).
    bool bytes_payload = false;
    // The label of the calling window.
    std::string window = "main";
    Reply reply;
};

// The text with which a host refuses a name that no command answers to.
std::string command_not_found_text(const std::string& name);

// Hands `request` to `handler`; when the handler declines it (returns false without having
// taken the request), refuses the call with `command_not_found_text`. Every host routes its
// calls through this, so unknown names are answered the same everywhere.
using CommandHandler = std::function<bool(CommandRequest& request)>;
void serve_command(const CommandHandler& handler, CommandRequest request);

}  // namespace qvx::host
