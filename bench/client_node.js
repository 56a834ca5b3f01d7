// The exchange's official Node client making the same signed call as the
// C++ benchmark (GET /api/v3/account) against exchange-sim, as it ships
// (its own keep-alive agent). Prints one JSON line: mean wall and CPU
// microseconds per call.
//   node client_node.js BASE_URL API_KEY SECRET CALLS
'use strict';
const { Spot } = require('@binance/connector');

async function main() {
  const [baseURL, apiKey, secret, callsText] = process.argv.slice(2);
  const calls = Number(callsText);
  const client = new Spot(apiKey, secret, { baseURL });
  for (let i = 0; i < 20; i++) await client.account();  // warm-up
  const cpu0 = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < calls; i++) await client.account();
  const t1 = process.hrtime.bigint();
  const cpu = process.cpuUsage(cpu0);
  console.log(JSON.stringify({
    usPerCall: Number(t1 - t0) / 1000 / calls,
    cpuUsPerCall: (cpu.user + cpu.system) / calls,
  }));
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
