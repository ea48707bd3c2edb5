// Runs http-mitm-proxy for the side-by-side benchmark (bench/bench.py):
//
//   node runner.js --port P --ca-dir DIR --upstream-ca FILE
//
// Listens on 127.0.0.1:P (its internal TLS servers too), intercepts HTTPS with its own authority
// (made in DIR on the first start, DIR/certs/ca.pem), keeps connections to the origin alive and
// checks the origin's certificate against FILE alone. Prints "listening on P" when ready and
// stops on SIGTERM or SIGINT.
"use strict";

const dns = require("dns");
const fs = require("fs");
const https = require("https");
const http = require("http");
const { Proxy } = require("http-mitm-proxy");

function option(name) {
  const i = process.argv.indexOf("--" + name);
  if (i < 0 || i + 1 >= process.argv.length) {
    console.error(`usage: node runner.js --port P --ca-dir DIR --upstream-ca FILE (missing --${name})`);
    process.exit(2);
  }
  return process.argv[i + 1];
}

const port = Number(option("port"));
const caDir = option("ca-dir");
const upstreamCa = fs.readFileSync(option("upstream-ca"));

// The origin listens on 127.0.0.1 only; "localhost" must not be tried over ::1 first.
dns.setDefaultResultOrder("ipv4first");

const proxy = new Proxy();
proxy.onError((ctx, err, kind) => {
  console.error(`${kind}: ${err && err.message}`);
});
proxy.listen(
  {
    host: "127.0.0.1",
    port,
    sslCaDir: caDir,
    keepAlive: true,
    httpAgent: new http.Agent({ keepAlive: true, maxSockets: Infinity }),
    // rejectUnauthorized is Node's default; the test authority is the only one trusted.
    httpsAgent: new https.Agent({
      keepAlive: true,
      maxSockets: Infinity,
      ca: [upstreamCa],
      rejectUnauthorized: true,
    }),
  },
  (err) => {
    if (err) {
      console.error(`cannot listen: ${err.message}`);
      process.exit(1);
    }
    console.log(`listening on ${port}`);
  }
);

for (const signal of ["SIGTERM", "SIGINT"]) {
  process.on(signal, () => process.exit(0));
}
