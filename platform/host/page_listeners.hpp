// The part of the page script that the desktop host and the browser-test host share: the
// page's event listeners. The fragment declares `listeners` and `nextListener`, and defines
// `listen(event, callback)` (the `window.qvxHost.listen` of both hosts: resolves to the
// function that removes the listener) and `deliverEvent(message)`, which calls every listener
// of `message.event` with {event, id, payload}; a listener that throws is logged and the others
// still run. It goes inside the host script's function body. Constant text; safe from any
// thread.
#pragma once

#include <string_view>

namespace qvx::host {

inline constexpr std::string_view kPageListenersScript = R"JS(
  const listeners = new Map();
  let nextListener = 1;

  function listen(event, callback) {
    if (typeof event !== 'string' || typeof callback !== 'function')
      return Promise.reject('listen needs an event name and a function');
    const id = nextListener++;
    let set = listeners.get(event);
    if (!set) {
      set = new Map();
      listeners.set(event, set);
    }
    set.set(id, callback);
    return Promise.resolve(() => {
      const current = listeners.get(event);
      if (current) current.delete(id);
    });
  }

  function deliverEvent(message) {
    const set = listeners.get(message.event);
    if (!set) return;
    for (const [id, callback] of Array.from(set)) {
      try {
        callback({event: message.event, id, payload: message.payload});
      } catch (e) {
        console.error(`listener of ${message.event} failed:`, e);
      }
    }
  }
)JS";

}  // namespace qvx::host
