// The bridge's half in the page: runs in its own script world, top frame only, from document
// start. Page scripts talk to it with window messages (see frontend/src/bridge.ts). The program
// fills in the list of local origins (ORIGINS below) before it injects the script.
(function () {
  "use strict";
  if (window.top !== window) return;
  var ORIGINS = %ORIGINS%;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tessaverdin;
  if (!handler) return;
  function onOrigin() {
    return ORIGINS.indexOf(window.location.protocol + "//" + window.location.host) >= 0;
  }
  function answer(id, m) {
    m.__tv = "reply";
    m.id = id;
    window.postMessage(m, "/");
  }
  // A large answer goes to the page as the program's text, which the page parses once: cloning
  // the parsed values into the page's world cost seconds for a long lecture's log (200,000
  // lines: 1.9 s to pass on, against 0.2 s to parse the text there).
  var LARGE = 1 << 20;
  function answerText(id, text) {
    if (text.length > LARGE && (text.lastIndexOf('{"ok":', 0) === 0 || text.lastIndexOf('{"err":', 0) === 0)) {
      window.postMessage({ __tv: "reply", id: id, text: text }, "/");
      return true;
    }
    return false;
  }
  window.addEventListener("message", function (e) {
    var d = e.data;
    if (e.source !== window || e.origin !== window.location.origin || !onOrigin()) return;
    if (!d || typeof d !== "object" || d.__tv !== "call") return;
    if (typeof d.id !== "number" || typeof d.cmd !== "string") return;
    var text;
    try {
      text = JSON.stringify({ cmd: d.cmd, args: d.args === undefined ? {} : d.args });
    } catch (err) {
      answer(d.id, { err: "the arguments of " + d.cmd + " are not JSON: " + err });
      return;
    }
    // The program answers with its envelope ({"ok": ...} or {"err": ...}) as the reply's message
    // text, which arrives here as a rejection; anything else that rejects is an error of its own.
    handler.postMessage(text).then(function (r) {
      if (!answerText(d.id, r)) answer(d.id, JSON.parse(r));
    }, function (err) {
      var message = String((err && err.message) || err);
      if (answerText(d.id, message)) return;
      var envelope = null;
      try {
        envelope = JSON.parse(message);
      } catch (e) {}
      if (envelope && typeof envelope === "object" && ("ok" in envelope || "err" in envelope)) {
        answer(d.id, envelope);
      } else {
        answer(d.id, { err: message });
      }
    });
  });
  window.__tvDeliver = function (name, payload) {
    if (!onOrigin()) return;
    window.postMessage({ __tv: "event", event: name, payload: payload }, "/");
  };
})();
