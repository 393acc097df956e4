/*
 * Looks a command up among the table entries whose names have the same length, and moves the
 * request to the handler found.
 */
#include "app/shell/dispatcher.hpp"

#include <array>
#include <vector>

namespace qvx::shell {

namespace {

// Every name in the table must have 8 to 24 bytes: a longer one would index past the end of the
// array below, and a shorter one would be grouped but never found.
constexpr std::size_t kShortest = 8;
constexpr std::size_t kLongest = 24;

// The table's entries grouped by name length, built once.
const std::array<std::vector<const CommandEntry*>, kLongest + 1>& by_length() {
    static const auto groups = [] {
        std::array<std::vector<const CommandEntry*>, kLongest + 1> out;
        for (const CommandEntry& entry : command_table())
            out[entry.name.size()].push_back(&entry);
        return out;
    }();
    return groups;
}

}  // namespace

const CommandEntry* find_command(std::string_view name) {
    if (name.size() < kShortest || name.size() > kLongest)
        return nullptr;
    for (const CommandEntry* entry : by_length()[name.size()])
        if (entry->name == name)
            return entry;
    return nullptr;
}

bool dispatch_command(const App& app, host::CommandRequest& request) {
    const CommandEntry* entry = find_command(request.name);
    if (!entry)
        return false;
    entry->handler(app, std::move(request));
    return true;
}

host::CommandHandler command_handler(const App& app) {
    // The callback keeps a reference to `app`, so the app must outlive it.
    return [&app](host::CommandRequest& request) { return dispatch_command(app, request); };
}

}  // namespace qvx::shell
