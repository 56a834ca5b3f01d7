'use strict'
// Starts exchange-sim on free ports for a conformance test and talks to its
// admin API.

const assert = require('node:assert/strict')
const { spawn } = require('node:child_process')
const fs = require('node:fs')
const path = require('node:path')

function simBinary () {
  const dir = process.env.VANTREL_BUILD_DIR || path.join(__dirname, '..', '..', 'build')
  for (const candidate of ['sim/exchange-sim', 'exchange-sim']) {
    const p = path.join(dir, candidate)
    if (fs.existsSync(p)) return p
  }
  throw new Error(`exchange-sim not found under ${dir}`)
}

// Resolves to { child, api, admin } once the sim prints its ports.
function startSim (args) {
  return new Promise((resolve, reject) => {
    const child = spawn(simBinary(), args, { stdio: ['ignore', 'pipe', 'pipe'] })
    let out = ''
    let err = ''
    const timer = setTimeout(() => reject(new Error(`exchange-sim did not start: ${err}`)), 20000)
    child.stderr.on('data', d => { err += d })
    child.stdout.on('data', d => {
      out += d
      const m = /exchange-sim listening api=(\d+) admin=(\d+)/.exec(out)
      if (m) {
        clearTimeout(timer)
        resolve({ child, api: Number(m[1]), admin: Number(m[2]) })
      }
    })
    child.on('exit', code => { clearTimeout(timer); reject(new Error(`exchange-sim exited ${code}: ${err}`)) })
  })
}

async function adminCall (sim, method, route, body) {
  const res = await fetch(`http://127.0.0.1:${sim.admin}${route}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body)
  })
  assert.equal(res.status, 200, `${route}: ${await res.clone().text()}`)
  return res.json()
}

// ccxt's binance (or ccxt.pro's) on spot markets only, every REST root of
// the exchange object pointed at the sim, so nothing can leave the machine;
// no wallet or margin calls.
function ccxtAtSim (Exchange, sim, apiKey, secret) {
  const ex = new Exchange({
    apiKey,
    secret,
    enableRateLimit: false,
    timeout: 10000,
    options: {
      defaultType: 'spot',
      fetchCurrencies: false,
      fetchMargins: false,
      fetchMarkets: { types: ['spot'] }
    }
  })
  const base = `http://127.0.0.1:${sim.api}`
  for (const [name, url] of Object.entries(ex.urls.api)) {
    if (typeof url === 'string') ex.urls.api[name] = base + new URL(url).pathname
  }
  return ex
}

module.exports = { startSim, adminCall, ccxtAtSim }
