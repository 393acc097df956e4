// The script the desktop host puts into the page before the page's own scripts: it defines
// `window.qvxHost` with `invoke` and `listen`, and the receiver through which the host
// delivers replies and events. Constant text; safe from any thread.
#pragma once

#include <string_view>

namespace qvx::host {

// The name of the page's message handler ("window.webkit.messageHandlers.<name>").
inline constexpr std::string_view kMessageHandlerName = "qvx";
// The page function that receives one envelope from the host.
inline constexpr std::string_view kPageReceiver = "__qvxHostReceive";

std::string_view host_page_script();

}  // namespace qvx::host
