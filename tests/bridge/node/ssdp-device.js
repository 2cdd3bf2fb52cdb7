// A UPnP aggregator for the discovery tests: answers SSDP searches and
// announces itself with node-ssdp, serves its description over HTTP.
//   node ssdp-device.js UDN MODEL TYPE SERVICE_TYPE [--bad-description]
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

const [udn, model, type, serviceType, flag] = process.argv.slice(2);
const description = `<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>${type}</deviceType><friendlyName>Aggregator ${udn}</friendlyName>
<manufacturer>Tessivo</manufacturer><modelName>${model}</modelName><serialNumber>SN-${udn}</serialNumber>
<UDN>${udn}</UDN><presentationURL>http://127.0.0.1:8080/</presentationURL>
<serviceList><service><serviceType>${serviceType}</serviceType><serviceId>urn:x:serviceId:b</serviceId>
<SCPDURL>/s.xml</SCPDURL><controlURL>/c</controlURL><eventSubURL>/e</eventSubURL></service></serviceList>
</device></root>`;
const web = http.createServer((req, res) => {
  console.log(`description requested ${req.url}`);
  if (flag === '--bad-description') { res.end('<root><device><UDN>'); return; }
  res.setHeader('Content-Type', 'text/xml');
  res.end(description);
});
web.listen(0, '127.0.0.1', () => {
  const location = `http://127.0.0.1:${web.address().port}/description.xml`;
  const ssdp = new Server({ location, udn, adInterval: 1000, explicitSocketBind: false, ttl: 1,
                            interfaces: ['lo'], allowWildcards: false });
  ssdp.addUSN(type);
  ssdp.on('error', (e) => console.log(`error ${e.message}`));
  ssdp.start().then(() => console.log('ready'));
  process.on('SIGUSR2', () => { ssdp.stop(); console.log('byebye sent'); });
});
