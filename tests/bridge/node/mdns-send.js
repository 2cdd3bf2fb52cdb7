// Sends multicast DNS datagrams for the listener tests, then exits.
//   node mdns-send.js probe NAME     an aggregator probe (address record in the authority section)
//   node mdns-send.js answer NAME    the same record as an answer of a response
//   node mdns-send.js big NAME       a probe padded past 512 bytes
//   node mdns-send.js raw HEX        any bytes, malformed ones included
'use strict';
const dgram = require('dgram');

const [kind, arg] = process.argv.slice(2);
function done(e, what) {
  console.log(e ? `error ${e.message}` : `sent ${what}`);
  process.exit(e ? 1 : 0);
}
if (kind === 'raw') {
  const bytes = Buffer.from(arg, 'hex');
  const s = dgram.createSocket({ type: 'udp4', reuseAddr: true });
  s.bind(0, () => {
    s.setMulticastLoopback(true);
    s.send(bytes, 5353, '224.0.0.251', (e) => done(e, `${bytes.length} raw`));
  });
} else {
  const mdns = require('multicast-dns')({ interface: '127.0.0.1', ttl: 1, loopback: true });
  const rec = { type: 'A', name: arg, ttl: 120, data: '10.1.2.3' };
  const q = { questions: [{ type: 'ANY', name: arg }], authorities: [rec] };
  if (kind === 'big') q.additionals = [{ type: 'TXT', name: 'pad.local', ttl: 1, data: Array(6).fill('x'.repeat(200)) }];
  mdns.on('ready', () => {
    const cb = (e) => { mdns.destroy(); done(e, kind); };
    if (kind === 'answer') mdns.respond({ answers: [rec] }, cb);
    else mdns.query(q, cb);
  });
}
