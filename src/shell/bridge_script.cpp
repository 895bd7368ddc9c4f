/*
 * Builds the page script by copying a fixed JavaScript template and substituting two placeholders:
 * the window's page key and the allowed URL pattern. Each value is inserted as a JSON string
 * literal, so quotes and backslashes in it are escaped. The script captures the handler's bound
 * postMessage and the key in closure variables. It wraps each call as {key, call} and parses each
 * reply text, resolving with ok or throwing err. If window.__HOLVEX__ already exists, the script
 * returns at once, so a second injection into the same page adds neither listeners nor a second
 * dispatcher.
 */
#include "shell/bridge_script.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <string>

namespace holvex::shell {

namespace {

// Every call goes out wrapped with the page's key; the posting function is
// taken before any script of the page runs, so that none can see the key.
// Replies arrive as JSON text {"ok": value} or {"err": value}.
constexpr std::string_view script_text = R"js((() => {
  "use strict";
  if (window.__HOLVEX__) return;
  const handler = window.webkit.messageHandlers.holvex;
  const post = handler.postMessage.bind(handler);
  const key = PAGE_KEY;
  const call = (message) =>
    post({ key, call: message }).then((text) => {
      const reply = JSON.parse(text);
      if ("err" in reply) throw reply.err;
      return reply.ok;
    });

  const listeners = new Map();
  let nextListener = 1;
  Object.defineProperty(window, "__HOLVEX_EVENT__", {
    value: (name, payloadText) => {
      const payload = JSON.parse(payloadText);
      for (const listener of [...listeners.values()]) {
        if (listener.event !== name) continue;
        try {
          listener.handler(payload);
        } catch (error) {
          console.error(error);
        }
      }
    },
  });

  const windowOp = (op) => call({ kind: "window", op });
  const urlPattern = new RegExp(URL_PATTERN);
  const bridge = {
    invoke: (command, args = {}) => call({ kind: "invoke", command, args }),
    listen: (event, handler) => {
      if (typeof event !== "string" || typeof handler !== "function")
        return Promise.reject("listen needs an event name and a handler function");
      const id = nextListener++;
      listeners.set(id, { event, handler });
      return Promise.resolve(id);
    },
    unlisten: (id) => {
      listeners.delete(id);
      return Promise.resolve();
    },
    window: Object.freeze({
      minimize: () => windowOp("minimize"),
      maximize: () => windowOp("maximize"),
      unmaximize: () => windowOp("unmaximize"),
      toggleMaximize: () => windowOp("toggleMaximize"),
      startDragging: () => windowOp("startDragging"),
    }),
    dialog: Object.freeze({
      message: (text, options = {}) =>
        call({ kind: "message", text, title: options.title, level: options.kind }),
      open: (options = {}) =>
        call({
          kind: "open",
          title: options.title,
          filters: options.filters,
          multiple: options.multiple,
          directory: options.directory,
        }),
      save: (options = {}) => call({ kind: "save", title: options.title, filters: options.filters }),
    }),
    clipboard: Object.freeze({
      writeText: (text) => call({ kind: "clipboard", text }),
      readText: () => call({ kind: "clipboard_read" }),
    }),
    shell: Object.freeze({
      open: (url) =>
        typeof url === "string" && urlPattern.test(url)
          ? call({ kind: "open_url", url })
          : Promise.reject("the URL is not allowed: " + String(url)),
    }),
    updater: Object.freeze({
      check: () => call({ kind: "updater_check" }),
      install: () => call({ kind: "updater_install" }),
    }),
  };
  Object.defineProperty(window, "__HOLVEX__", { value: Object.freeze(bridge), enumerable: true });

  // A press on a drag region itself (not on its children) moves the window
  // once the pointer has moved a few pixels with the button held; a double
  // click maximizes or restores it. A move started at the press would hand the
  // pointer to the window manager, and the second press would never arrive.
  const dragThreshold = 4;
  let pressedAt = null;
  document.addEventListener("mousedown", (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute("data-holvex-drag-region"))
      return;
    event.preventDefault();
    if (event.detail === 2) {
      pressedAt = null;
      windowOp("toggleMaximize").catch(() => {});
    } else {
      pressedAt = { x: event.clientX, y: event.clientY };
    }
  });
  document.addEventListener("mousemove", (event) => {
    if (!pressedAt) return;
    if ((event.buttons & 1) === 0) {
      pressedAt = null;
      return;
    }
    const moved = Math.max(Math.abs(event.clientX - pressedAt.x), Math.abs(event.clientY - pressedAt.y));
    if (moved < dragThreshold) return;
    pressedAt = null;
    windowOp("startDragging").catch(() => {});
  });
  document.addEventListener("mouseup", () => {
    pressedAt = null;
  });
})();
)js";

}  // namespace

namespace {

// Replaces the first occurrence of the placeholder with the value serialized as a JSON string,
// quotes included. For example, the value ab"c becomes "ab\"c", which is also a valid JavaScript
// string literal, so `const key = PAGE_KEY;` turns into a plain string assignment.
void fill_in(std::string& text, std::string_view placeholder, std::string_view value) {
    text.replace(text.find(placeholder), placeholder.size(), boost::json::serialize(boost::json::string(value)));
}

}  // namespace

// Each placeholder name appears once in the template, so each value lands exactly where its name
// stood. The key then lives only in the script's closure: every posted message carries it, while
// __HOLVEX__ is defined as a non-writable property holding a frozen object with no key in it.
// __HOLVEX_EVENT__ parses the payload once and calls every listener registered for that name. It
// logs a listener's exception and goes on with the next one.
std::string bridge_script(const PageKey& key) {
    std::string text(script_text);
    fill_in(text, "PAGE_KEY", key.text());
    fill_in(text, "URL_PATTERN", allowed_url_pattern);
    return text;
}

}  // namespace holvex::shell
