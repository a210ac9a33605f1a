// One simulated browser tab of the app, for the load and attack scripts
// (players.js, attack.js): it opens the page over HTTP as a browser does
// (keeping the cookies it is given, so a set of processes behind nginx
// keeps it on one of them), connects to Shiny's WebSocket, starts (Shiny's
// "init", with the page's address), and speaks the messages
// inst/app/app.js speaks: `{"method":"update","data":{"action":{...}}}`
// out, each naming the receipt of the last message received, and
// `{"custom":{"plumtide":{...}}}` back. It loads files as Shiny's file
// input does (uploadInit, a POST, uploadEnd). Only 127.0.0.1 (or another
// loopback address, as the tab's own) is ever contacted.
"use strict";
const http = require("http");
const WebSocket = require("ws");

// The kinds of message that answer a move sent.
const answers = ["turn", "state", "hint", "refused", "closed"];

class Tab {
  // options: url, search (the page's query string), from (the loopback
  // address to connect from), onMessage(message, tab).
  constructor(options) {
    this.url = new URL(options.url);
    if (this.url.protocol !== "http:" ||
        !/^127\.[0-9.]+$/.test(this.url.hostname)) {
      throw new Error("a tab plays only against http://127.x.x.x");
    }
    this.search = options.search || "";
    this.from = options.from || "127.0.0.1";
    // onMessage(message, tab, move, before): `move` is the move the
    // message answers (or null), `before` the state shown until then.
    this.onMessage = options.onMessage || (() => {});
    this.cookie = "";
    this.socket = null;
    this.state = null;      // the game as the server last showed it
    this.receipt = null;    // the last receipt received
    this.pending = [];      // moves awaiting their answer: {kind, at}
    this.closed = false;
    this.closedBy = null;   // the reason, when the server closed the tab
    this.requests = {};     // Shiny requests awaiting a response, by tag
    this.nextTag = 1;
    this.received = 0;      // bytes received
  }

  // GETs `path` (relative to the page) as a browser would; resolves to the
  // response's body.
  request(method, path, body) {
    return new Promise((resolve, reject) => {
      const target = new URL(path, this.url);
      const headers = {};
      if (this.cookie) headers.Cookie = this.cookie;
      if (body) {
        headers["Content-Type"] = "application/octet-stream";
        headers["Content-Length"] = body.length;
      }
      const request = http.request(target, {
        method: method, headers: headers, localAddress: this.from,
        timeout: 30000
      }, (response) => {
        const chunks = [];
        response.on("data", (c) => chunks.push(c));
        response.on("end", () => {
          const set = (response.headers["set-cookie"] || [])
            .map((c) => c.split(";")[0]);
          if (set.length > 0) this.cookie = set.join("; ");
          if (response.statusCode !== 200) {
            reject(new Error(method + " " + target.pathname + " answered " +
                             response.statusCode));
          } else {
            resolve(Buffer.concat(chunks));
          }
        });
      });
      request.on("timeout", () => request.destroy(new Error("timed out")));
      request.on("error", reject);
      if (body) request.write(body);
      request.end();
    });
  }

  // Opens the page and its WebSocket and starts; resolves once the first
  // game is shown (or rejects when the server refuses or closes first).
  open() {
    return this.request("GET", this.url.pathname + this.search)
      .then(() => new Promise((resolve, reject) => {
        const address = "ws://" + this.url.host +
          this.url.pathname.replace(/\/?$/, "/") + "websocket/";
        const socket = new WebSocket(address, {
          headers: this.cookie ? { Cookie: this.cookie } : {},
          localAddress: this.from, maxPayload: 64 * 1024 * 1024
        });
        this.socket = socket;
        this.started = null;
        socket.on("open", () => {
          this.started = process.hrtime.bigint();
          socket.send(JSON.stringify({ method: "init", data: {
            ".clientdata_url_protocol": "http:",
            ".clientdata_url_hostname": this.url.hostname,
            ".clientdata_url_port": this.url.port,
            ".clientdata_url_pathname": this.url.pathname,
            ".clientdata_url_search": this.search,
            ".clientdata_url_hash_initial": "",
            ".clientdata_url_hash": "",
            ".clientdata_singletons": "",
            ".clientdata_allowDataUriScheme": true
          } }));
        });
        socket.on("message", (data) => {
          this.received += data.length;
          let parsed;
          try {
            parsed = JSON.parse(data.toString());
          } catch (e) {
            return;
          }
          if (parsed.response && this.requests[parsed.response.tag]) {
            const done = this.requests[parsed.response.tag];
            delete this.requests[parsed.response.tag];
            done(parsed.response);
          }
          const message = parsed.custom && parsed.custom.plumtide;
          if (!message) return;
          if (typeof message.receipt === "string") this.receipt = message.receipt;
          if (message.kind === "closed") this.closedBy = message.message;
          const first = this.state === null && message.state;
          const before = this.state;
          if (message.state) this.state = message.state;
          if (first) {
            this.openMs = Number(process.hrtime.bigint() - this.started) / 1e6;
            resolve(this);
          }
          let move = null;
          if (answers.includes(message.kind) && this.pending.length > 0) {
            move = this.pending.shift();
          }
          this.onMessage(message, this, move, before);
        });
        socket.on("error", (e) => { this.error = e.message; });
        socket.on("close", () => {
          this.closed = true;
          if (this.state === null) {
            reject(new Error(this.closedBy || this.error ||
                             "closed before the first game"));
          }
          if (this.onClose) this.onClose(this);
        });
      }));
  }

  // Sends a move (`action`, as the page does), noted as awaiting its
  // answer from time `at` (when it was due, for an open-loop player).
  send(action, at) {
    if (this.closed || !this.socket || this.socket.readyState !== 1) {
      return false;
    }
    const sent = Object.assign({}, action);
    if (this.receipt !== null) sent.receipt = this.receipt;
    this.pending.push({ kind: action.type, at: at || process.hrtime.bigint() });
    this.socket.send(JSON.stringify({ method: "update",
                                      data: { action: sent } }));
    return true;
  }

  // Sends a Shiny request (uploadInit, uploadEnd); resolves to its value.
  ask(method, args) {
    return new Promise((resolve, reject) => {
      const tag = this.nextTag++;
      this.requests[tag] = (response) => {
        if (response.error) reject(new Error(response.error));
        else resolve(response.value);
      };
      this.socket.send(JSON.stringify({ method: method, args: args,
                                        tag: tag }));
    });
  }

  // Loads a game file (`bytes`, named `name`) as the page's Load game
  // does; the answer (the loaded game, or the refusal) is awaited as a
  // move of kind "load".
  upload(name, bytes, at) {
    const info = [{ name: name, size: bytes.length,
                    type: "application/json" }];
    return this.ask("uploadInit", [info])
      .then((job) => this.request("POST", job.uploadUrl, bytes)
        .then(() => {
          this.pending.push({ kind: "load",
                              at: at || process.hrtime.bigint() });
          return this.ask("uploadEnd", [job.jobId, "load"]);
        }));
  }

  close() {
    if (this.socket && !this.closed) this.socket.close();
  }

  terminate() {
    if (this.socket) this.socket.terminate();
  }
}

module.exports = { Tab: Tab, answers: answers };
