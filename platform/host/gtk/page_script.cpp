#include "platform/host/gtk/page_script.hpp"

#include <string>

#include "platform/host/page_listeners.hpp"

namespace qvx::host {

namespace {

// Commands go out as one JSON text per call: {"page", "id", "cmd", "args"} (or "bytes": true for
// a binary payload, which no command accepts). Replies come back as {"kind": "reply", "page",
// "id", "ok", "value"} and events as {"kind": "event", "event", "payload"}, each through its own
// call of the receiver, so every event callback runs as a task of its own. "page" is a random
// token of this page load: a reply meant for a page that has since been reloaded is dropped
// instead of settling an unrelated call that happens to reuse its number.
constexpr std::string_view kBeforeListeners = R"JS((() => {
  'use strict';
  if (window.qvxHost) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.qvx;
  const token = Array.from(crypto.getRandomValues(new Uint32Array(2)),
      (n) => n.toString(16)).join('');
  const pending = new Map();
  let nextCall = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (!channel) {
        reject('the page is not inside the application');
        return;
      }
      if (typeof cmd !== 'string') {
        reject('the command name must be a text');
        return;
      }
      const id = nextCall++;
      let message;
      try {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          message = JSON.stringify({page: token, id, cmd, bytes: true});
        } else {
          const value = args === undefined || args === null ? {} : args;
          message = JSON.stringify({page: token, id, cmd, args: value});
        }
      } catch (e) {
        reject(`the arguments of ${cmd} cannot be sent: ${e}`);
        return;
      }
      pending.set(id, {resolve, reject});
      try {
        channel.postMessage(message);
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

)JS";

constexpr std::string_view kAfterListeners = R"JS(
  function receive(message) {
    if (!message || typeof message !== 'object') return;
    if (message.kind === 'reply') {
      if (message.page !== token) return;
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.value);
      return;
    }
    if (message.kind === 'event') deliverEvent(message);
  }

  Object.defineProperty(window, '__qvxHostReceive', {value: receive});
  Object.defineProperty(window, 'qvxHost', {
    value: Object.freeze({invoke, listen}),
    enumerable: true,
  });
})();
)JS";

}  // namespace

std::string_view host_page_script() {
    static const std::string script = std::string(kBeforeListeners) +
                                      std::string(kPageListenersScript) +
                                      std::string(kAfterListeners);
    return script;
}

}  // namespace qvx::host
