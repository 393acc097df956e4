/*
 * Keeps the promise of one answer per call: a sink still held means the answer is owed, and an
 * empty one means it was given or moved away.
 */
#include "platform/host/command.hpp"

#include <fmt/format.h>

namespace qvx::host {

Reply::Reply(Sink sink, std::string command)
    : sink_(std::move(sink)), command_(std::move(command)) {}

Reply::Reply(Reply&& other) noexcept
    : sink_(std::move(other.sink_)), command_(std::move(other.command_)) {
    // A moved-from std::function may still hold a target; without this the source's destructor
    // could answer too.
    other.sink_ = nullptr;
}

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        drop();
        sink_ = std::move(other.sink_);
        other.sink_ = nullptr;
        command_ = std::move(other.command_);
    }
    return *this;
}

Reply::~Reply() {
    drop();
}

void Reply::deliver(Answer answer) {
    if (!sink_)
        return;
    // The sink is emptied before it is called, so the reply already counts as answered while the
    // sink runs.
    Sink sink = std::move(sink_);
    sink_ = nullptr;
    sink(std::move(answer));
}

void Reply::drop() {
    if (sink_)
        reject(Json(fmt::format("command {} ended without an answer", command_)));
}

std::string command_not_found_text(const std::string& name) {
    return fmt::format("Command {} not found", name);
}

void serve_command(const CommandHandler& handler, CommandRequest request) {
    if (handler && handler(request))
        return;
    request.reply.reject(Json(command_not_found_text(request.name)));
}

}  // namespace qvx::host
