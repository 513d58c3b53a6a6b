// The framework's own start scripts: the page marker with the internal
// object, the page command bridge, and the pattern script. The backend gives
// them to the top frame only, so frames never see the invoke key.
#include <nlohmann/json.hpp>

#include "framework/ipc/dispatch.hpp"

namespace tarvo::framework {

namespace {

// A JS string literal: JSON text with everything outside ASCII escaped.
std::string js_string(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

constexpr std::string_view MARKER = R"js((function () {
  Object.defineProperty(window, '__TARVO_PAGE__', { value: true });
  var internals = {};
  Object.defineProperty(internals, 'windowLabel', { value: @WINDOW@, enumerable: true });
  Object.defineProperty(internals, 'webviewLabel', { value: @WEBVIEW@, enumerable: true });
  Object.defineProperty(window, '__tarvoInternals', { value: internals });
})();
)js";

// The key lives in this closure only; page scripts can call invoke but never
// read the key to hand it to a frame. Everything the call path uses is taken
// while this runs, before any page script: a page may later replace
// JSON.stringify, give Object.prototype a toJSON or wrap postMessage, and
// none of them may ever be handed the key or an object that holds it.
constexpr std::string_view BRIDGE = R"js((function () {
  'use strict';
  var key = @KEY@;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tarvo;
  var post = handler && Function.prototype.call.bind(handler.postMessage);
  var stringify = JSON.stringify;
  var reject = Promise.reject.bind(Promise);
  var BridgeError = Error;
  function invoke(cmd, args, options) {
    if (args === undefined) args = {};
    if (!post) return reject(new BridgeError('the page command bridge is not available'));
    try {
      // No prototype, so no toJSON or getter a page adds to Object.prototype
      // ever sees the message; stringify calls a value's own toJSON with that
      // value alone, never with the message around it.
      return post(handler, stringify({ __proto__: null, key: key, cmd: cmd, args: args, options: options }));
    } catch (e) {
      return reject(e);
    }
  }
  Object.defineProperty(window.__tarvoInternals, 'invoke', { value: invoke, enumerable: true });

  // Channels: the native side queues values for this page under a channel id
  // and wakes it; the page fetches each value and hands it to the callback.
  var channels = {};
  function randomId() {
    var c = window.crypto;
    if (c && c.getRandomValues) return c.getRandomValues(new Uint32Array(1))[0];
    return Math.floor(Math.random() * 4294967296);
  }
  function channel(callback) {
    var id;
    do { id = randomId(); } while (id === 0 || channels[id]);
    channels[id] = callback;
    return id;
  }
  function dropChannel(id) { delete channels[id]; }
  function wake(id) {
    if (!channels[id]) return;
    invoke('plugin:__tarvo_channel__|fetch', { id: id }).then(function (value) {
      var callback = channels[id];
      if (callback) callback(value);
    }, function () {});
  }
  Object.defineProperty(window.__tarvoInternals, 'channel', { value: channel, enumerable: true });
  Object.defineProperty(window.__tarvoInternals, 'dropChannel', { value: dropChannel, enumerable: true });
  Object.defineProperty(window.__tarvoInternals, 'wake', { value: wake, enumerable: true });
})();
)js";

// Pages talk to the native side directly; there is no isolation frame.
constexpr std::string_view PATTERN = R"js(Object.defineProperty(window, '__TARVO_PATTERN__', {
  value: Object.freeze({ pattern: 'brownfield' })
});
)js";

// One pass over the template, so a value that happens to contain another
// placeholder's name is never substituted again.
std::string fill(std::string_view script,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
    std::string out;
    for (std::size_t i = 0; i < script.size();) {
        bool replaced = false;
        for (const auto& [name, value] : values) {
            if (script.substr(i).starts_with(name)) {
                out += value;
                i += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += script[i++];
    }
    return out;
}

}  // namespace

std::vector<std::string> framework_start_scripts(const std::string& invoke_key,
                                                 const std::string& window_label,
                                                 const std::string& webview_label) {
    return {
        fill(MARKER,
             {{"@WINDOW@", js_string(window_label)}, {"@WEBVIEW@", js_string(webview_label)}}),
        fill(BRIDGE, {{"@KEY@", js_string(invoke_key)}}),
        std::string(PATTERN),
    };
}

}  // namespace tarvo::framework
