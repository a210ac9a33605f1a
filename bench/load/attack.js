// Attacks on the app, for bench/load.R and the tests: a script that wants
// the server to stop, run from one loopback address (`from`, 127.0.0.2 by
// default), while a bystander, a player from another (127.0.0.1), plays a
// move every `pace` ms and times the answers (from when each was due).
//
//   node attack.js '{"url":"http://127.0.0.1:8080/","attack":"flood",
//                    "seconds":10}'
//
// The attacks (`attack`):
//   flood    one tab sends `count` drops (20,000) at once, far past its pace
//   init     one tab starts `count` more times (5) on its connection, then
//            moves at 9 a second
//   tabs     `count` new tabs a second (25), each restoring `search` (the
//            longest address), kept open
//   busy     `count` tabs (10) at 9 moves a second, on the board of
//            `search` (the largest)
//   huge     one message of `bytes` bytes (300 MB) on a tab's connection
//   slow     `count` tabs (5) that never read their socket, each sending 9
//            moves a second on the board of `search`
//   uploads  `count` files (200) loaded over `seconds`, `file` each time
//   none     nothing: the bystander alone
// It prints one JSON object: the bystander's times (ms), its errors and
// games (for replay()), and what the attacker saw (sent, refused, closed).
// Everything is bounded in time; only loopback addresses are contacted.
"use strict";
const net = require("net");
const crypto = require("crypto");
const { Tab } = require("./tab.js");

const options = Object.assign({
  url: "http://127.0.0.1:8080/", attack: "none", seconds: 10, count: null,
  bytes: 300e6, search: "", bystander_search: "", from: "127.0.0.2",
  pace: 200, settle: 1, file: null, limit: 0
}, JSON.parse(process.argv[2] || "{}"));
const counts = { flood: 20000, init: 5, tabs: 25, busy: 10, slow: 5,
                 uploads: 200 };
const count = options.count || counts[options.attack] || 0;
const limit = options.limit > 0 ? options.limit : options.seconds + 120;
const url = new URL(options.url);

const result = { attack: options.attack, bystander: [], errors: [],
                 games: [], attacker: { sent: 0, opened: 0, refused: 0,
                                        closed: 0, failed: 0, notes: {} } };

function note(text) {
  result.attacker.notes[text] = (result.attacker.notes[text] || 0) + 1;
}

function since(at) {
  return Number(process.hrtime.bigint() - at) / 1e6;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// --- the bystander ----------------------------------------------------------

// Plays one drop every `pace` ms into a column with the most room (a new
// game when one ends) for `seconds`, timing each answer from when it was
// due; resolves once the last is answered.
function bystander(seconds) {
  const moves = [];
  let tab = null;
  return new Tab({
    url: options.url, search: options.bystander_search, from: "127.0.0.1",
    onMessage: (message, t, move, before) => {
      if (!move) return;
      result.bystander.push(since(move.at));
      if (message.kind === "refused" || message.kind === "closed") {
        result.errors.push(message.kind + ": " + message.message);
      } else if (move.kind === "drop") {
        moves.push(move.column);
      } else if (move.kind === "new") {
        record(before, moves.splice(0));
      }
    }
  }).open().then((t) => {
    tab = t;
    tab.onClose = () => {
      if (!tab.done) result.errors.push("the bystander's tab was closed");
    };
    return new Promise((resolve) => {
      let due = process.hrtime.bigint();
      const end = Date.now() + seconds * 1000;
      const tick = () => {
        if (Date.now() >= end || tab.closed) {
          waitIdle(tab, 10000).then(() => {
            record(tab.state, moves);
            tab.done = true;
            tab.close();
            resolve();
          });
          return;
        }
        const state = tab.state;
        if (state.over && tab.pending.length === 0) {
          tab.send({ type: "new" }, due);
        } else if (!state.over) {
          // The room in each column, less the drops still on their way.
          const room = state.board[0].map((_, c) =>
            state.board.filter((row) => row[c] === 0).length -
            tab.pending.filter((m) => m.column === c + 1).length);
          const column = room.indexOf(Math.max.apply(null, room)) + 1;
          if (room[column - 1] <= 0) {
            due += BigInt(options.pace * 1e6);
            setTimeout(tick, Math.max(0, -since(due)));
            return;
          }
          if (tab.send({ type: "drop", column: column }, due)) {
            tab.pending[tab.pending.length - 1].column = column;
          }
        }
        due += BigInt(options.pace * 1e6);
        setTimeout(tick, Math.max(0, -since(due)));
      };
      tick();
    });
  }, (e) => { result.errors.push("bystander: " + e.message); });
}

// Keeps a game as `state` last showed it, with its moves.
function record(state, moves) {
  if (!state) return;
  result.games.push({ address: state.address, seed: state.seed,
                      moves: moves.slice(), board: state.board,
                      score: state.score, move_count: state.moves,
                      over: state.over });
}

function waitIdle(tab, ms) {
  const end = Date.now() + ms;
  return new Promise((resolve) => {
    const check = () => {
      if (tab.pending.length === 0 || tab.closed || Date.now() > end) {
        if (tab.pending.length > 0 && !tab.closed) {
          result.errors.push(tab.pending.length + " moves never answered");
        }
        resolve();
      } else {
        setTimeout(check, 20);
      }
    };
    check();
  });
}

// --- a raw WebSocket, for what no browser does ------------------------------

// A connection that speaks WebSocket frames itself: after the handshake it
// may stop reading (`read: false`) and send messages of any size.
function rawSocket(search, read) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: url.hostname, port: url.port,
                                 localAddress: options.from });
    const key = crypto.randomBytes(16).toString("base64");
    let head = Buffer.alloc(0);
    socket.once("connect", () => {
      socket.write("GET " + url.pathname.replace(/\/?$/, "/") +
                   "websocket/ HTTP/1.1\r\nHost: " + url.host +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
                   "Sec-WebSocket-Key: " + key +
                   "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    });
    const onData = (data) => {
      head = Buffer.concat([head, data]);
      if (head.indexOf("\r\n\r\n") < 0) return;
      socket.removeListener("data", onData);
      if (!/^HTTP\/1\.1 101/.test(head.toString())) {
        reject(new Error("no WebSocket: " + head.toString().split("\r\n")[0]));
        socket.destroy();
        return;
      }
      if (!read) socket.pause();
      else socket.on("data", () => {});
      socket.sendText = (text) => socket.write(frame(Buffer.from(text)));
      socket.sendText(JSON.stringify({ method: "init", data: {
        ".clientdata_url_search": search, ".clientdata_url_hash": "",
        ".clientdata_singletons": "" } }));
      resolve(socket);
    };
    socket.on("data", onData);
    socket.on("error", (e) => { socket.failed = e.message; });
    socket.on("close", () => { socket.isClosed = true; });
  });
}

// A masked text frame holding `payload` (its mask all zeros: the bytes go
// as they are).
function frame(payload) {
  return Buffer.concat([frameHead(payload.length), payload]);
}

function frameHead(length) {
  let head;
  if (length < 126) {
    head = Buffer.from([0x81, 0x80 | length]);
  } else if (length < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x81; head[1] = 0x80 | 126;
    head.writeUInt16BE(length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x81; head[1] = 0x80 | 127;
    head.writeUInt32BE(Math.floor(length / 4294967296), 2);
    head.writeUInt32BE(length % 4294967296, 6);
  }
  return Buffer.concat([head, Buffer.alloc(4)]);
}

function dropText(column) {
  return JSON.stringify({ method: "update", data: { action: {
    type: "drop", column: column } } });
}

// --- the attacks ------------------------------------------------------------

// An attacking tab: opened as a browser opens one (or refused, counted).
function attackerTab(search, onMessage) {
  return new Tab({
    url: options.url, search: search, from: options.from,
    onMessage: (message, t, move) => {
      if (message.kind === "refused") result.attacker.refused++;
      if (message.kind === "closed") note("closed: " + message.message);
      if (onMessage) onMessage(message, t, move);
    }
  }).open().then((t) => {
    result.attacker.opened++;
    t.onClose = () => { result.attacker.closed++; };
    return t;
  }, (e) => {
    result.attacker.failed++;
    note(e.message);
    return null;
  });
}

// Sends 9 moves a second on `tab` until `end` (drops into the column with
// most room, new games when over), naming receipts as a page does.
function paced(tab, end) {
  return new Promise((resolve) => {
    const tick = () => {
      if (!tab || tab.closed || Date.now() >= end) return resolve();
      const state = tab.state;
      if (state.over) {
        tab.send({ type: state.can_continue ? "continue" : "new" });
      } else {
        const room = state.board[0].map((_, c) =>
          state.board.filter((row) => row[c] === 0).length);
        tab.send({ type: "drop", column: room.indexOf(Math.max.apply(null,
                                                                   room)) + 1 });
      }
      result.attacker.sent++;
      setTimeout(tick, 111);
    };
    tick();
  });
}

const attacks = {
  none: () => Promise.resolve(),
  flood: () => attackerTab(options.search).then((tab) => {
    if (!tab) return;
    for (let i = 0; i < count; i++) {
      tab.socket.send(dropText(1 + (i % 3)));
    }
    result.attacker.sent += count;
  }),
  init: (end) => attackerTab(options.search).then((tab) => {
    if (!tab) return;
    for (let i = 0; i < count; i++) {
      tab.socket.send(JSON.stringify({ method: "init", data: {
        ".clientdata_url_search": options.search } }));
    }
    result.attacker.sent += count;
    return paced(tab, end);
  }),
  tabs: (end) => new Promise((resolve) => {
    const opening = [];
    const tick = () => {
      if (Date.now() >= end) {
        Promise.all(opening).then(resolve);
        return;
      }
      opening.push(attackerTab(options.search));
      result.attacker.sent++;
      setTimeout(tick, 1000 / count);
    };
    tick();
  }),
  busy: (end) => {
    const tabs = [];
    for (let i = 0; i < count; i++) {
      tabs.push(attackerTab(options.search).then((tab) => paced(tab, end)));
    }
    return Promise.all(tabs);
  },
  huge: () => rawSocket(options.search, true).then((socket) => {
    result.attacker.opened++;
    return new Promise((resolve) => {
      const chunk = Buffer.alloc(1 << 20, 0x20);
      let left = options.bytes;
      socket.write(frameHead(options.bytes));
      const pump = () => {
        while (left > 0 && !socket.isClosed) {
          const piece = left >= chunk.length ? chunk :
            chunk.subarray(0, left);
          left -= piece.length;
          result.attacker.sent += piece.length;
          if (!socket.write(piece)) {
            socket.once("drain", pump);
            return;
          }
        }
        resolve();
      };
      socket.on("close", () => {
        result.attacker.closed++;
        resolve();
      });
      pump();
    });
  }, (e) => { note(e.message); }),
  slow: (end) => {
    const sockets = [];
    for (let i = 0; i < count; i++) {
      sockets.push(rawSocket(options.search, Boolean(options.read)).then((socket) => {
        result.attacker.opened++;
        return new Promise((resolve) => {
          const tick = () => {
            if (socket.isClosed || Date.now() >= end) {
              if (socket.isClosed) result.attacker.closed++;
              socket.destroy();
              return resolve();
            }
            socket.sendText(dropText(1 + (result.attacker.sent % 35)));
            result.attacker.sent++;
            setTimeout(tick, 111);
          };
          tick();
        });
      }, (e) => { note(e.message); }));
    }
    return Promise.all(sockets);
  },
  uploads: (end) => {
    const file = Buffer.from(options.file.text);
    const every = options.seconds * 1000 / count;
    const loads = [];
    return new Promise((resolve) => {
      let i = 0;
      const tick = () => {
        if (i >= count || Date.now() >= end) {
          Promise.all(loads).then(resolve);
          return;
        }
        i++;
        loads.push(attackerTab("").then((tab) => {
          if (!tab) return;
          result.attacker.sent++;
          return tab.upload("game.json", file).then(() => sleep(1000),
            (e) => { note("upload: " + e.message); })
            .then(() => tab.close());
        }));
        setTimeout(tick, every);
      };
      tick();
    });
  }
};

// The bystander plays alone for `settle` seconds, then through the attack
// (`seconds`), then `settle` seconds more.
const killer = setTimeout(() => {
  result.errors.push("the run hit its time limit");
  finish(1);
}, limit * 1000);

function finish(status) {
  clearTimeout(killer);
  process.stdout.write(JSON.stringify(result) + "\n");
  process.exit(status);
}

const total = options.settle * 2 + options.seconds;
const playing = bystander(total);
sleep(options.settle * 1000).then(() => {
  process.stderr.write("attack\n");
  const end = Date.now() + options.seconds * 1000;
  return attacks[options.attack](end);
}).then(() => playing).then(() => finish(0), (e) => {
  result.errors.push(e.message);
  finish(1);
});
