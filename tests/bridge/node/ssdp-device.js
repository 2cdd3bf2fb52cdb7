// A UPnP aggregator for the discovery tests: answers SSDP searches and
// announces itself with node-ssdp, serves its description over HTTP.
//   node ssdp-device.js UDN MODEL TYPE SERVICE_TYPE [--bad-description | --slow-description MS]
// PRESENTATION_HOST names the host of its presentation page (127.0.0.1);
// PRESENTATION_URL gives the page's whole URL instead; SSDP_COPIES, how many
// times each message is sent.
// Prints "ready" once it answers; on SIGUSR2 it says goodbye (byebye).
'use strict';
const http = require('http');
const os = require('os');
const { Server } = require('node-ssdp');

// node-ssdp skips loopback interfaces, and the test's namespace has no other.
const interfacesOf = os.networkInterfaces;
os.networkInterfaces = () => {
  const all = interfacesOf();
  for (const name of Object.keys(all)) all[name] = all[name].map((i) => ({ ...i, internal: false }));
  return all;
};

const [udn, model, type, serviceType, flag, flagValue] = process.argv.slice(2);
// The host the record is listed under (its data address is this host:5000).
const presentationHost = process.env.PRESENTATION_HOST || '127.0.0.1';
const presentationURL = process.env.PRESENTATION_URL || `http://${presentationHost}:8080/`;
const description = `<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>${type}</deviceType><friendlyName>Aggregator ${udn}</friendlyName>
<manufacturer>Tessivo</manufacturer><modelName>${model}</modelName><serialNumber>SN-${udn}</serialNumber>
<UDN>${udn}</UDN><presentationURL>${presentationURL}</presentationURL>
<serviceList><service><serviceType>${serviceType}</serviceType><serviceId>urn:x:serviceId:b</serviceId>
<SCPDURL>/s.xml</SCPDURL><controlURL>/c</controlURL><eventSubURL>/e</eventSubURL></service></serviceList>
</device></root>`;
const web = http.createServer((req, res) => {
  console.log(`description requested ${req.url}`);
  if (flag === '--bad-description') { res.end('<root><device><UDN>'); return; }
  res.setHeader('Content-Type', 'text/xml');
  const delay = flag === '--slow-description' ? Number(flagValue) : 0;
  setTimeout(() => { res.end(description); console.log('description sent'); }, delay);
});
web.listen(0, '127.0.0.1', () => {
  const location = `http://127.0.0.1:${web.address().port}/description.xml`;
  const ssdp = new Server({ location, udn, adInterval: 1000, explicitSocketBind: false, ssdpTtl: 1,
                            interfaces: ['lo'], allowWildcards: false });
  ssdp.addUSN(type);
  ssdp.on('error', (e) => console.log(`error ${e.message}`));
  // SSDP_COPIES=N sends every message N times in a row, as devices do against a lost datagram.
  const copies = Number(process.env.SSDP_COPIES || 1);
  if (copies > 1) {
    const sendOnce = ssdp._send;
    ssdp._send = function (message, ...rest) {
      const done = typeof rest[rest.length - 1] === 'function' ? rest.pop() : () => {};
      for (let i = 1; i < copies; ++i) sendOnce.call(this, message, ...rest, () => {});
      return sendOnce.call(this, message, ...rest, done);
    };
  }
  ssdp.start().then(() => {
    // With loopback alone the kernel finds no source address for multicast
    // and sends from 0.0.0.0; from the socket's own address, announcements
    // name their sender as on a real network.
    for (const [ip, socket] of Object.entries(ssdp.sockets || {}))
      if (!ip.includes(':')) socket.setMulticastInterface(ip);
    console.log('ready');
  });
  process.on('SIGUSR2', () => {
    // stop() closes the sockets while its goodbyes are still on their way,
    // which drops them: the same goodbyes go out first, the sockets close
    // once every one has been sent.
    const usns = Object.keys(ssdp._usns).length;
    let sent = 0;
    const send = ssdp._send;
    ssdp._send = function (message, ...rest) {
      const done = rest.pop();
      return send.call(this, message, ...rest, (err, bytes) => {
        if (done) done(err, bytes);
        if (++sent === usns) { ssdp._stop(); console.log('byebye sent'); }
      });
    };
    ssdp._stopAdLoop();
    ssdp.advertise(false);
  });
});
