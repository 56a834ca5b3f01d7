'use strict'
// The market streams against clients the project does not write: ccxt's pro
// (watch) methods keep a book from diff depth with their own U/u checks (a gap
// raises ChecksumError) and read trades; the exchange's official connector
// reads raw and combined streams and sends its SUBSCRIBE.

const { test, before, after } = require('node:test')
const assert = require('node:assert/strict')
const ccxt = require('ccxt')
const { WebsocketStream } = require('@binance/connector')
const { startSim, adminCall, ccxtAtSim } = require('./sim')

const API_KEY = 'ccxtStreamsKey' + '0'.repeat(49) + '1'
const SECRET = 'ccxtStreamsSecret' + '0'.repeat(46) + '2'
const SYMBOL = 'BTC/USDT'

let sim

function admin (method, route, body) {
  return adminCall(sim, method, route, body)
}

// REST and streams of the exchange object both point at the sim.
async function proClient () {
  const ex = ccxtAtSim(ccxt.pro.binance, sim, API_KEY, SECRET)
  ex.urls.api.ws = { spot: `ws://127.0.0.1:${sim.api}/ws` }
  // ccxt serves plain ws:// only with its HTTP agent loaded.
  await ex.loadHttpProxyAgent()
  return ex
}

// Resolves with the first message `want` accepts; rejects after 20 s.
function nextMessage (messages, want) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no such message within 20 s')), 20000)
    messages.waiters.push(m => {
      if (!want(m)) return false
      clearTimeout(timer)
      resolve(m)
      return true
    })
  })
}

// Polls `check` until it holds; fails after 20 s.
async function until (check) {
  const deadline = Date.now() + 20000
  while (!(await check())) {
    assert.ok(Date.now() < deadline, 'condition not met within 20 s')
    await new Promise(resolve => setImmediate(resolve))
  }
}

function connectorStream (combined) {
  const messages = { waiters: [] }
  const silent = { debug () {}, info () {}, warn () {}, error () {} }
  const client = new WebsocketStream({
    logger: silent,
    wsURL: `ws://127.0.0.1:${sim.api}`,
    combinedStreams: combined,
    callbacks: {
      message: text => {
        const m = JSON.parse(text)
        messages.waiters = messages.waiters.filter(w => !w(m))
      }
    }
  })
  return { client, messages }
}

before(async () => {
  sim = await startSim(['--port', '0', '--admin-port', '0', '--api-key', API_KEY, '--secret', SECRET])
})

after(() => {
  if (sim) sim.child.kill('SIGTERM')
})

test('ccxt pro keeps the book from diff depth in step with REST depth', async () => {
  const ex = await proClient()
  try {
    let book = await ex.watchOrderBook(SYMBOL)
    assert.equal(book.bids[0][0], 30000)
    await ex.createOrder(SYMBOL, 'limit', 'buy', 0.01, 29999.5)
    for (const price of ['30002', '29999.2', '30001.3', '29998']) {
      await admin('POST', '/admin/price', { price })
    }
    const rest = await ex.fetchOrderBook(SYMBOL, 20)
    // Each watch resolves on an update; wait until the stream has caught up.
    while (book.nonce < rest.nonce) book = await ex.watchOrderBook(SYMBOL)
    assert.equal(book.nonce, rest.nonce)
    const top = side => Array.from(side).slice(0, 20).map(([p, a]) => [p, a])
    assert.deepEqual(top(book.bids), top(rest.bids))
    assert.deepEqual(top(book.asks), top(rest.asks))
    // The resting buy at 29999.5 was filled on the way down to 29998.
    assert.equal(book.bids.find(([p]) => p === 29999.5), undefined)
  } finally {
    await ex.close()
  }
})

test('ccxt pro reads the trades an order prints', async () => {
  const ex = await proClient()
  try {
    const watching = ex.watchTrades(SYMBOL)
    // The exchange sends no past trades: trade once the sim has the subscriber.
    await until(async () => ((await admin('GET', '/admin/state')).streams['btcusdt@trade'] || 0) > 0)
    const order = await ex.createOrder(SYMBOL, 'limit', 'buy', 0.002, 31000)
    const trades = await watching
    assert.equal(trades.length, 1)
    assert.equal(trades[0].symbol, SYMBOL)
    assert.equal(trades[0].side, 'buy') // the buyer took the ask
    assert.equal(trades[0].amount, 0.002)
    assert.equal(trades[0].price, order.trades[0].price)
    assert.equal(trades[0].id, order.trades[0].id)
  } finally {
    await ex.close()
  }
})

test("the official connector's raw and combined streams and its SUBSCRIBE", async () => {
  const raw = connectorStream(false)
  const combined = connectorStream(true)
  try {
    raw.client.bookTicker('BTCUSDT')
    combined.client.subscribe(['btcusdt@depth5', 'btcusdt@bookTicker'])
    const depth = await nextMessage(combined.messages, m => m.stream === 'btcusdt@depth5')
    assert.equal(depth.data.bids.length, 5)
    assert.ok(Number.isInteger(depth.data.lastUpdateId))

    const ticker = nextMessage(raw.messages, m => m.b === '30500.00000000')
    const wrapped = nextMessage(combined.messages, m => m.stream === 'btcusdt@bookTicker' && m.data.b === '30500.00000000')
    await admin('POST', '/admin/price', { price: '30500' })
    const t = await ticker
    assert.equal(t.s, 'BTCUSDT')
    assert.equal(t.a, '30500.01000000')
    assert.deepEqual((await wrapped).data, t)

    // Subscribing on an open connection goes as a SUBSCRIBE message.
    const answer = nextMessage(raw.messages, m => 'result' in m)
    raw.client.subscribe('btcusdt@trade')
    assert.equal((await answer).result, null)
  } finally {
    raw.client.disconnect()
    combined.client.disconnect()
  }
})
