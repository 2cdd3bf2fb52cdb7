// Sends multicast DNS datagrams for the listener tests, then exits.
//   node mdns-send.js probe NAME     an aggregator probe (address record in the authority section)
//   node mdns-send.js answer NAME    the same record as an answer of a response
//   node mdns-send.js big NAME       a probe followed by padding past 512 bytes: its first 512 bytes decode
//   node mdns-send.js raw HEX        any bytes, malformed ones included
'use strict';
const dgram = require('dgram');

const [kind, arg] = process.argv.slice(2);
function done(e, what) {
  console.log(e ? `error ${e.message}` : `sent ${what}`);
  process.exit(e ? 1 : 0);
}
function sendRaw(bytes) {
  const s = dgram.createSocket({ type: 'udp4', reuseAddr: true });
  s.bind(0, () => {
    s.setMulticastLoopback(true);
    s.send(bytes, 5353, '224.0.0.251', (e) => done(e, `${bytes.length} raw`));
  });
}
if (kind === 'raw') {
  sendRaw(Buffer.from(arg, 'hex'));
} else if (kind === 'big') {
  // Bytes after the last record are no part of the message, so a reader that cut the datagram at 512 would find
  // the probe whole.
  const rec = { type: 'A', name: arg, ttl: 120, data: '10.1.2.3' };
  const probe = require('dns-packet').encode({ type: 'query', id: 0, questions: [{ type: 'ANY', name: arg }],
                                                authorities: [rec] });
  sendRaw(Buffer.concat([probe, Buffer.alloc(600)]));
} else {
  const mdns = require('multicast-dns')({ interface: '127.0.0.1', ttl: 1, loopback: true });
  const rec = { type: 'A', name: arg, ttl: 120, data: '10.1.2.3' };
  const q = { questions: [{ type: 'ANY', name: arg }], authorities: [rec] };
  mdns.on('ready', () => {
    const cb = (e) => { mdns.destroy(); done(e, kind); };
    if (kind === 'answer') mdns.respond({ answers: [rec] }, cb);
    else mdns.query(q, cb);
  });
}
