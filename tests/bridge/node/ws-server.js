// A WebSocket aggregator for the bridge tests: echoes what it gets as binary
// messages and prints what happened, one line per event.
//   node ws-server.js [--tls CERT KEY] [--greet-text TEXT] [--close-after MS] [--never-read]
// --never-read: after the handshake it reads nothing more, as a stalled aggregator.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
let tls = null, greet = null, closeAfter = 0, neverRead = false;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--tls') { tls = { cert: fs.readFileSync(args[++i]), key: fs.readFileSync(args[++i]) }; }
  else if (args[i] === '--greet-text') greet = args[++i];
  else if (args[i] === '--close-after') closeAfter = Number(args[++i]);
  else if (args[i] === '--never-read') neverRead = true;
}
const server = tls ? https.createServer(tls) : http.createServer();
const wss = new WebSocketServer({ server });
wss.on('connection', (ws, req) => {
  console.log(`connection sni=${req.socket.servername || '-'} path=${req.url}`);
  if (greet !== null) ws.send(greet, { binary: false });
  if (neverRead) {
    ws._socket.pause();
    // The library resumes its socket when it has room again; this peer never has.
    ws._socket.resume = () => ws._socket;
  }
  if (closeAfter > 0) setTimeout(() => ws.close(1000), closeAfter);
  ws.on('message', (data, isBinary) => {
    console.log(`message ${isBinary ? 'binary' : 'text'} ${data.length}`);
    ws.send(data, { binary: true });
  });
  ws.on('close', (code) => console.log(`close ${code}`));
});
server.on('tlsClientError', (e) => console.log(`tls-error ${e.code || e.message}`));
server.listen(0, '127.0.0.1', () => console.log(`listening ${server.address().port}`));
