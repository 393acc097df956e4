// The reply forms of commands: a result as JSON, a `CmdError` as its object, the job-started
// answer {"jobId": n}, and task commands, whose body runs on the worker pool and answers from
// there. Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "app/shell/app.hpp"
#include "app/shell/errors.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

inline void respond_error(host::Reply& reply, CmdError error) {
    reply.reject(cmd_error_to_json(std::move(error)));
}

inline void respond(host::Reply& reply, std::expected<host::Json, CmdError> result) {
    if (result)
        reply.resolve(std::move(*result));
    else
        respond_error(reply, std::move(result.error()));
}

// {"jobId": n}, or the error.
void respond_job_started(host::Reply& reply, std::expected<std::uint64_t, CmdError> started);

// What a task answers when its body ends by an exception: by default a rejection with the text
// "task failed: <what>"; a command whose callers expect a plain value even on failure (false,
// an empty list) passes its own, so the page never has to read an error it cannot show.
using TaskFailure = std::function<void(host::Reply&, const std::string& what)>;
void reject_failed_task(host::Reply& reply, const std::string& what);

// Moves the request into a task on the worker pool, which runs `body` (decoding, work,
// answer). An exception leaving the body answers through `on_failure`; a body that returns
// without answering is answered by the reply's own drop rule.
void run_as_task(const App& app, host::CommandRequest&& request,
                 std::function<void(const App&, host::CommandRequest&)> body,
                 TaskFailure on_failure = &reject_failed_task);

}  // namespace qvx::shell
