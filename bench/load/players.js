// Simulated players for the app's load test (bench/load.R): each one opens
// the page over HTTP as a browser would (keeping the cookies it is given,
// so a set of processes behind nginx keeps it on one of them), connects to
// Shiny's WebSocket, and plays real games at a set pace, speaking the
// messages inst/app/app.js speaks: `{"method":"update","data":{"action":
// {...}}}` out, `{"custom":{"plumtide":{...}}}` back. A random column with
// room is dropped; a game that is over is continued while it can be, then
// a new one started. Nothing but 127.0.0.1 is contacted, and the run is
// bounded: it sends for `seconds`, waits at most `drain` seconds for the
// answers still due, and ends by itself after `limit` seconds whatever
// happens.
//
//   node players.js '{"url":"http://127.0.0.1:8080/","players":10,
//                     "interval":2000,"seconds":30,"seed":1}'
//
// It prints one JSON object: every answered move's time from sending to
// its answer (ms), the errors, and every game played (its seed, moves and
// the state last shown), for bench/load.R to check against replay().
"use strict";
const http = require("http");
const WebSocket = require("ws");

const options = Object.assign({
  url: "http://127.0.0.1:8080/", players: 1, interval: 2000, seconds: 10,
  seed: 1, drain: 10, limit: 0, search: ""
}, JSON.parse(process.argv[2] || "{}"));
const target = new URL(options.url);
if (target.protocol !== "http:" || target.hostname !== "127.0.0.1") {
  console.error("players.js only plays against http://127.0.0.1");
  process.exit(2);
}
const players = Math.min(Math.max(1, options.players | 0), 500);
const limit = options.limit > 0 ? options.limit :
  options.seconds + options.drain + 120;

// A small seeded generator (mulberry32), one per player.
function generator(seed) {
  let a = seed >>> 0;
  return function () {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// GET the page as a browser would; resolves to the Cookie header to send.
function openPage() {
  return new Promise((resolve, reject) => {
    const request = http.get(target, { timeout: 30000 }, (response) => {
      response.resume();
      response.on("end", () => {
        const cookies = (response.headers["set-cookie"] || [])
          .map((c) => c.split(";")[0]);
        if (response.statusCode !== 200) {
          reject(new Error("the page answered " + response.statusCode));
        } else {
          resolve(cookies.join("; "));
        }
      });
    });
    request.on("timeout", () => request.destroy(new Error("page timed out")));
    request.on("error", reject);
  });
}

const result = { latencies: [], kinds: {}, errors: [], games: [],
                 late_ticks: 0, sent: 0, answered: 0, connected: 0 };
let sending = true;
const sockets = [];
const stoppers = [];
const starters = [];

function error(player, text) {
  result.errors.push({ player: player, error: String(text) });
}

function play(index, connected) {
  const random = generator(options.seed * 7919 + index);
  let state = null;       // the game as the server last showed it
  let game = null;        // {seed, moves} of the game being played
  let pending = null;     // {kind, sent} of the move awaiting its answer
  let timer = null;
  let closed = false;

  function finishGame() {
    if (game && state) {
      result.games.push({ player: index, seed: game.seed, moves: game.moves,
                          board: state.board, score: state.score,
                          move_count: state.moves, over: state.over });
    }
    game = null;
  }

  function nextMove() {
    if (state.over) {
      if (state.can_continue) return { type: "continue" };
      return { type: "new" };
    }
    const top = state.board[state.board.length - 1];
    const room = [];
    top.forEach((value, i) => { if (value === 0) room.push(i + 1); });
    return { type: "drop", column: room[Math.floor(random() * room.length)] };
  }

  return openPage().then((cookie) => new Promise((resolve) => {
    const address = "ws://" + target.host + target.pathname.replace(/\/?$/, "/") +
      "websocket/";
    const socket = new WebSocket(address, { headers: cookie ? { Cookie: cookie } : {} });
    sockets.push(socket);
    stoppers.push(() => { if (!pending && !closed) socket.close(); });

    function tick() {
      if (!sending || closed) return;
      if (pending || !state) {
        result.late_ticks++;
        return;
      }
      const action = nextMove();
      if (action.type === "new") finishGame();
      if (action.type === "drop") game.moves.push(action.column);
      if (action.type === "continue") game.moves.push(0);
      pending = { kind: action.type, sent: process.hrtime.bigint() };
      result.sent++;
      socket.send(JSON.stringify({ method: "update", data: { action: action } }));
    }

    function receive(message) {
      const kind = message.kind;
      result.kinds[kind] = (result.kinds[kind] || 0) + 1;
      if (kind === "refused") error(index, "refused: " + message.message);
      if (message.state) {
        if (!state) connected();
        state = message.state;
        if (!game) game = { seed: state.seed, moves: [] };
      }
      if (pending && kind !== "scores" && kind !== "setup") {
        const ms = Number(process.hrtime.bigint() - pending.sent) / 1e6;
        result.latencies.push(ms);
        result.answered++;
        pending = null;
        if (!sending) socket.close();
      }
    }

    socket.on("open", () => {
      result.connected++;
      socket.send(JSON.stringify({ method: "init", data: {
        ".clientdata_url_protocol": "http:",
        ".clientdata_url_hostname": target.hostname,
        ".clientdata_url_port": target.port,
        ".clientdata_url_pathname": target.pathname,
        ".clientdata_url_search": options.search,
        ".clientdata_url_hash_initial": "",
        ".clientdata_url_hash": "",
        ".clientdata_singletons": "",
        ".clientdata_allowDataUriScheme": true
      } }));
    });
    // Once every player is in, the first move somewhere in the first
    // interval, so that the players do not all send at the same moment.
    starters.push(() => setTimeout(() => {
      tick();
      timer = setInterval(tick, options.interval);
    }, random() * options.interval));
    socket.on("message", (data) => {
      let parsed;
      try {
        parsed = JSON.parse(data.toString());
      } catch (e) {
        error(index, "a message that is not JSON");
        return;
      }
      if (parsed.custom && parsed.custom.plumtide) receive(parsed.custom.plumtide);
      if (parsed.errors && Object.keys(parsed.errors).length > 0) {
        error(index, "output errors: " + JSON.stringify(parsed.errors));
      }
    });
    socket.on("error", (e) => error(index, "socket: " + e.message));
    socket.on("close", () => {
      closed = true;
      clearInterval(timer);
      if (sending) error(index, "the server closed the connection");
      if (pending) error(index, "a move was never answered");
      finishGame();
      resolve();
    });
  })).catch((e) => error(index, e.message));
}

// Every player opens the page and connects; once all have their first
// game (or 60 s have passed), "ready" goes to standard error and the
// pace starts. Sending stops `seconds` later; a player whose move is still
// out closes once it is answered, the others at once; `drain` seconds
// later every socket is closed anyway, and `limit` ends the process.
let started = null;
const all = [];
const ready = [];
for (let i = 1; i <= players; i++) {
  let connected;
  ready.push(new Promise((resolve) => { connected = resolve; }));
  all.push(play(i, connected));
}

function report() {
  result.seconds = options.seconds;
  result.players = players;
  result.interval = options.interval;
  result.elapsed = started ? (Date.now() - started) / 1000 : 0;
  process.stdout.write(JSON.stringify(result) + "\n");
}

function start() {
  if (started) return;
  started = Date.now();
  process.stderr.write("ready\n");
  starters.forEach((go) => go());
  setTimeout(() => {
    sending = false;
    stoppers.forEach((stop) => stop());
  }, options.seconds * 1000);
  setTimeout(() => sockets.forEach((s) => s.terminate()),
             (options.seconds + options.drain) * 1000);
}
Promise.all(ready).then(start);
setTimeout(start, 60000);

const killer = setTimeout(() => {
  error(0, "the run hit its time limit");
  report();
  process.exit(1);
}, limit * 1000);

Promise.all(all).then(() => {
  clearTimeout(killer);
  report();
  process.exit(0);
});
