// The command dispatcher: the one entry point of the application's own commands. It matches
// the name exactly (byte for byte, by its length first, so matching allocates nothing) against
// the command table and hands the whole request to that command's handler, which decodes its
// arguments, works and answers exactly once. A name it does not know is declined (the host
// then answers "Command {} not found"). It holds no state and takes no lock; it runs on the
// thread that delivers commands.
#pragma once

#include <span>
#include <string_view>

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

// Owns the request and answers it, now or later.
using CommandFn = void (*)(const App& app, host::CommandRequest request);

struct CommandEntry {
    std::string_view name;
    CommandFn handler;
};

// Every command built, with its handler.
std::span<const CommandEntry> command_table();

// The entry of `name`, or null.
const CommandEntry* find_command(std::string_view name);

// True when `name` is a command: the request now belongs to its handler. False for an unknown
// name: the request is left untouched, unanswered, for the host to refuse.
bool dispatch_command(const App& app, host::CommandRequest& request);

// The host's command callback over `app`.
host::CommandHandler command_handler(const App& app);

}  // namespace qvx::shell
