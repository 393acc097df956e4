/*
 * Builds the script that gives a page its `window.qvxHost`, and inserts the tag that loads it into
 * HTML. The script is three texts joined into one function: the first handles calls, the shared
 * listeners text supplies `listen` and `deliverEvent`, and the last opens the event stream and
 * publishes the object. The first and last are not valid scripts alone, so their order matters. In
 * the page, `invoke` files a promise under a call id, and `receive` settles it when a reply with
 * that id arrives.
 */
#include "platform/host/http/http_page_script.hpp"

#include <fmt/format.h>

#include "platform/host/page_listeners.hpp"

namespace qvx::host::http {

namespace {

// Calls wait until the stream has said "ready", so that no reply can be produced before the
// stream that carries it exists. A call whose post is refused rejects with the host's text.
constexpr std::string_view kBeforeListeners = R"JS((() => {
  'use strict';
  if (window.qvxHost) return;
  const token = '@TOKEN@';
  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)),
      (n) => n.toString(16).padStart(8, '0')).join('');
  const pending = new Map();
  const outbox = [];
  let ready = false;
  let nextCall = 1;

  function send(id, message) {
    fetch('@INVOKE@', {
      method: 'POST',
      headers: {'Content-Type': 'application/json', 'X-Qvx-Token': token},
      body: message,
    }).then(async (response) => {
      if (response.ok) return;
      const text = await response.text();
      settle(id, false, text || `the host refused the call (${response.status})`);
    }, (e) => settle(id, false, String(e)));
  }

  function settle(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (typeof cmd !== 'string') {
        reject('the command name must be a text');
        return;
      }
      const id = nextCall++;
      let message;
      try {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          message = JSON.stringify({page, id, cmd, bytes: true});
        } else {
          const value = args === undefined || args === null ? {} : args;
          message = JSON.stringify({page, id, cmd, args: value});
        }
      } catch (e) {
        reject(`the arguments of ${cmd} cannot be sent: ${e}`);
        return;
      }
      pending.set(id, {resolve, reject});
      if (ready) send(id, message);
      else outbox.push([id, message]);
    });
  }

)JS";

// "ready" sends the held calls in the order they were made and empties the outbox, so a second
// "ready" sends nothing twice. An error on a stream that is not CLOSED means the browser is
// reconnecting, so pending calls keep waiting; once it is CLOSED they are rejected. The property
// is defined without `writable`, so page code cannot replace it.
constexpr std::string_view kAfterListeners = R"JS(
  function receive(message) {
    if (!message || typeof message !== 'object') return;
    if (message.kind === 'ready') {
      ready = true;
      for (const [id, text] of outbox.splice(0)) send(id, text);
      return;
    }
    if (message.kind === 'reply') {
      settle(message.id, message.ok === true, message.value);
      return;
    }
    if (message.kind === 'event') deliverEvent(message);
  }

  const stream = new EventSource(`@EVENTS@?token=${token}&page=${page}`);
  stream.onmessage = (e) => {
    let message;
    try {
      message = JSON.parse(e.data);
    } catch {
      return;
    }
    receive(message);
  };
  stream.onerror = () => {
    if (stream.readyState !== EventSource.CLOSED) return;
    for (const id of Array.from(pending.keys())) settle(id, false, 'the host has gone away');
  };

  Object.defineProperty(window, 'qvxHost', {
    value: Object.freeze({invoke, listen}),
    enumerable: true,
  });
})();
)JS";

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    // Goes on after the inserted text, so a replacement that contains `what` is not replaced
    // again. `what` must not be empty, as an empty text is found at every position and the loop
    // would not end.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

std::string host_page_script(std::string_view token) {
    std::string script = std::string(kBeforeListeners) + std::string(kPageListenersScript) +
                         std::string(kAfterListeners);
    // The token lands unescaped between single quotes and in the stream's address, so it must be
    // plain text such as hex digits.
    replace_all(script, "@TOKEN@", token);
    replace_all(script, "@INVOKE@", kInvokePath);
    replace_all(script, "@EVENTS@", kEventsPath);
    return script;
}

// The tag goes right after the opening head tag so that `qvxHost` exists before the page's own
// scripts run.
std::string inject_host_script(std::string_view html) {
    const std::string tag = fmt::format("<script src=\"{}\"></script>", kHostScriptPath);
    // Lowering ASCII letters keeps the length, so positions found in this copy also hold in
    // `html`.
    std::string lowered(html);
    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // The opening head tag, not a "<header" element.
    auto at = lowered.find("<head");
    // "<head" is 5 characters long, so `at + 5` is the character after it. In "<header>" that is
    // "e", and the search goes on.
    while (at != std::string::npos && at + 5 < lowered.size() && lowered[at + 5] != '>' &&
           lowered[at + 5] != ' ' && lowered[at + 5] != '\t' && lowered[at + 5] != '\n')
        at = lowered.find("<head", at + 5);
    if (at != std::string::npos) {
        const auto close = lowered.find('>', at);
        if (close != std::string::npos) {
            std::string out(html);
            out.insert(close + 1, tag);
            return out;
        }
    }
    // Reached when there is no head tag or it is not closed by ">".
    return tag + std::string(html);
}

}  // namespace qvx::host::http
