// The guard in front of each play_app() process of serve_app() (see
// nginx.tmpl): an nginx stream filter, in nginx's JavaScript (njs), that
// reads what a client sends before the process does. Filled in by
// plumtide's fill_template() with the limits below.
//
// A connection carries one request (nginx's http server in front opens one
// per request). When it is not a WebSocket, it passes as it is. When it is,
// every message the client sends is read here, frame by frame, before a
// byte of it is passed on:
// * a message larger than `largest` bytes closes the connection as soon as
//   its length is known, before it is read (so it is never held here or
//   in R);
// * messages past `rate` a second on average (`burst` at once) are
//   dropped here and never reach R; `strikes` of them (wearing off at
//   `rate` a second) close the connection;
// * a second start message (Shiny's "init") closes the connection, and so
//   do frames no browser sends (unmasked, fragmented or unknown).
// Closing is done by ending the filter with an error; nginx then closes
// both sides. What the process sends back passes untouched.

var largest = <%= largest %>;
var rate = <%= rate %>;
var burst = <%= burst %>;
var strikes = <%= strikes %>;
var largestHead = 16384;

function filter(s) {
  var mode = "head"; // "head", then "frames" (a WebSocket) or "pass"
  var held = Buffer.alloc(0);
  var tokens = burst;
  var struck = 0;
  var last = Date.now();
  var starts = 0;
  var client = s.remoteAddress;

  function close(why) {
    s.warn("plumtide guard: closed the WebSocket of " + client + ": " + why);
    throw new Error("plumtide guard: " + why);
  }

  // The next complete frame held, as {fin, opcode, mask, payload, bytes},
  // taken off what is held; null until one is complete.
  function nextFrame() {
    if (held.length < 2) return null;
    var first = held[0];
    var second = held[1];
    var length = second & 0x7f;
    var at = 2;
    if (length === 126) {
      if (held.length < 4) return null;
      length = held.readUInt16BE(2);
      at = 4;
    } else if (length === 127) {
      if (held.length < 10) return null;
      length = held.readUInt32BE(2) * 4294967296 + held.readUInt32BE(6);
      at = 10;
    }
    if ((second & 0x80) === 0) close("a frame that is not masked");
    if (length > largest) close("a message of " + length + " bytes");
    var end = at + 4 + length;
    if (held.length < end) return null;
    var frame = {
      fin: (first & 0x80) !== 0,
      opcode: first & 0x0f,
      mask: held.slice(at, at + 4),
      payload: held.slice(at + 4, end),
      bytes: held.slice(0, end)
    };
    held = held.slice(end);
    return frame;
  }

  // The text of a data frame, unmasked.
  function text(frame) {
    var plain = Buffer.alloc(frame.payload.length);
    for (var i = 0; i < plain.length; i++) {
      plain[i] = frame.payload[i] ^ frame.mask[i % 4];
    }
    return plain.toString();
  }

  // Whether a frame may pass (closing the connection where it must not).
  function allowed(frame) {
    var now = Date.now();
    tokens = Math.min(burst, tokens + (now - last) / 1000 * rate);
    struck = Math.max(0, struck - (now - last) / 1000 * rate);
    last = now;
    if (frame.opcode === 0x8) return true; // the closing handshake
    if (frame.opcode !== 0x1 && frame.opcode !== 0x2 &&
        frame.opcode !== 0x9 && frame.opcode !== 0xa) {
      close("a frame of kind " + frame.opcode);
    }
    if (!frame.fin) close("a message in pieces");
    if (frame.opcode === 0x1 &&
        /"method"\s*:\s*"init"/.test(text(frame))) {
      starts += 1;
      if (starts > 1) close("a second start on one connection");
    }
    if (tokens >= 1) {
      tokens -= 1;
      return true;
    }
    struck += 1;
    if (struck > strikes) close("messages far faster than a page sends");
    return false;
  }

  s.on("upstream", function (data, flags) {
    if (mode === "pass") {
      s.send(data, flags);
      return;
    }
    held = held.length > 0 ? Buffer.concat([held, data]) : data;
    var out = [];
    if (mode === "head") {
      var end = held.indexOf("\r\n\r\n");
      if (end < 0) {
        if (held.length > largestHead) close("a request head that never ends");
        if (flags.last) s.send(held, flags);
        return;
      }
      var head = held.slice(0, end + 4);
      held = held.slice(end + 4);
      var lines = head.toString();
      var real = /\r\nX-Real-IP: *([0-9A-Fa-f.:]+)\r\n/i.exec(lines);
      if (real) client = real[1];
      mode = /\r\nUpgrade:/i.test(lines) ? "frames" : "pass";
      out.push(head);
      if (mode === "pass") {
        out.push(held);
        held = Buffer.alloc(0);
      }
    }
    if (mode === "frames") {
      var frame;
      while ((frame = nextFrame()) !== null) {
        if (allowed(frame)) out.push(frame.bytes);
      }
    }
    if (out.length > 0 || flags.last) s.send(Buffer.concat(out), flags);
  });
}

export default { filter: filter };
