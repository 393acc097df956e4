// The script the test host serves as "/__qvx/host.js" and puts first into every HTML page it
// serves: it defines `window.qvxHost` with `invoke` and `listen`, like the desktop host's,
// over the page's own origin. Commands are posted to "/__qvx/invoke" with the run's token;
// replies and events come back on one server-sent event stream per page load, so they reach
// the page in the order the application produced them. Constant text; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qvx::host::http {

inline constexpr std::string_view kHostScriptPath = "/__qvx/host.js";
inline constexpr std::string_view kEventsPath = "/__qvx/events";
inline constexpr std::string_view kInvokePath = "/__qvx/invoke";
inline constexpr std::string_view kTokenHeader = "x-qvx-token";

// The script, with `token` (hexadecimal digits only) written into it.
std::string host_page_script(std::string_view token);

// `html` with the host script's tag inserted right after its opening head tag (at the start when
// it has none), so that the host object exists before any of the page's own scripts runs.
std::string inject_host_script(std::string_view html);

}  // namespace qvx::host::http
