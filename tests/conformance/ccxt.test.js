'use strict'
// ccxt's binance exchange against exchange-sim, spot only: its own parsing of
// markets, tickers, the book, candles, balances, the order life cycle and
// trades, and the error class it raises for each exchange answer.

const { test, before, after } = require('node:test')
const assert = require('node:assert/strict')
const ccxt = require('ccxt')
const { startSim, adminCall } = require('./sim')

const API_KEY = 'ccxtConformanceKey' + '0'.repeat(45) + '1'
const SECRET = 'ccxtConformanceSecret' + '0'.repeat(42) + '2'
const SYMBOL = 'BTC/USDT'

let sim
let exchange

// Every API root of the exchange object points at the sim, so nothing can
// leave the machine; spot markets only, and no wallet or margin calls.
function client (apiKey, secret) {
  const ex = new ccxt.binance({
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
    ex.urls.api[name] = base + new URL(url).pathname
  }
  return ex
}

function admin (method, route, body) {
  return adminCall(sim, method, route, body)
}

// The ccxt error a call on `ex` ends in, and the exchange's code in the answer.
async function failure (ex, call) {
  try {
    await call(ex)
  } catch (e) {
    const code = /"code":(-?\d+)/.exec(ex.last_http_response || '')
    return { error: e, code: code ? Number(code[1]) : undefined }
  }
  assert.fail('the call succeeded')
}

before(async () => {
  sim = await startSim(['--port', '0', '--admin-port', '0', '--api-key', API_KEY, '--secret', SECRET])
  exchange = client(API_KEY, SECRET)
  await exchange.loadMarkets()
})

after(() => {
  if (sim) sim.child.kill('SIGTERM')
})

test('markets: spot symbols with the exchange filters as precision and limits', () => {
  assert.deepEqual(Object.keys(exchange.markets).sort(), ['BNB/USDT', SYMBOL])
  const m = exchange.market(SYMBOL)
  assert.deepEqual([m.id, m.base, m.quote, m.type, m.spot, m.active], ['BTCUSDT', 'BTC', 'USDT', 'spot', true, true])
  assert.equal(m.precision.price, 0.01)
  assert.equal(m.precision.amount, 0.00001)
  assert.equal(m.limits.amount.min, 0.00001)
  assert.equal(m.limits.cost.min, 5)
})

test('market data: time, ticker, bid/ask, last prices, book, candles', async () => {
  assert.ok(Math.abs((await exchange.fetchTime()) - Date.now()) < 5000)

  const ticker = await exchange.fetchTicker(SYMBOL)
  assert.deepEqual([ticker.symbol, ticker.bid, ticker.ask, ticker.last], [SYMBOL, 30000, 30000.01, 30000])
  assert.equal(typeof ticker.timestamp, 'number')
  const tickers = await exchange.fetchTickers()
  assert.deepEqual(Object.keys(tickers).sort(), ['BNB/USDT', SYMBOL])

  const bidsAsks = await exchange.fetchBidsAsks([SYMBOL])
  assert.deepEqual([bidsAsks[SYMBOL].bid, bidsAsks[SYMBOL].ask, bidsAsks[SYMBOL].bidVolume], [30000, 30000.01, 0.5])
  const last = await exchange.fetchLastPrices()
  assert.equal(last[SYMBOL].price, 30000)
  assert.equal(last['BNB/USDT'].price, 300)
  const avg = await exchange.publicGetAvgPrice({ symbol: 'BTCUSDT' })
  assert.deepEqual([avg.mins, avg.price], [5, '30000.00000000'])

  const book = await exchange.fetchOrderBook(SYMBOL, 5)
  assert.equal(book.bids.length, 5)
  assert.equal(book.asks.length, 5)
  assert.deepEqual(book.bids[0], [30000, 0.5])
  assert.deepEqual(book.asks[0], [30000.01, 0.5])
  assert.ok(book.bids[0][0] > book.bids[4][0] && book.asks[0][0] < book.asks[4][0])
  assert.equal(typeof book.nonce, 'number')

  // The market existed before the sim came up: full series, minute after minute.
  for (const [timeframe, limit, step] of [['1m', 500, 60000], ['5m', 15, 300000], ['1h', 100, 3600000]]) {
    const candles = await exchange.fetchOHLCV(SYMBOL, timeframe, undefined, limit)
    assert.equal(candles.length, limit, timeframe)
    for (let i = 1; i < candles.length; i++) assert.equal(candles[i][0] - candles[i - 1][0], step, `${timeframe} ${i}`)
    assert.deepEqual(candles[0].slice(1), [30000, 30000, 30000, 30000, 0], timeframe)
    assert.ok(candles[candles.length - 1][0] <= Date.now())
  }
})

test('balance and trading fee', async () => {
  const balance = await exchange.fetchBalance()
  assert.deepEqual(balance.USDT, { free: 10000, used: 0, total: 10000 })
  assert.equal(balance.BTC.total, 0)
  const fee = await exchange.fetchTradingFee(SYMBOL)
  assert.deepEqual([fee.symbol, fee.maker, fee.taker], [SYMBOL, 0.001, 0.001])
})

test('order life cycle: rest, partial fill, cancel; a taker fill; trades and history', async () => {
  const resting = await exchange.createOrder(SYMBOL, 'limit', 'buy', 0.002, 29000, { clientOrderId: 'ccxt-rest-1' })
  assert.deepEqual([resting.status, resting.clientOrderId, resting.price, resting.amount, resting.filled],
    ['open', 'ccxt-rest-1', 29000, 0.002, 0])
  assert.equal((await exchange.fetchBalance()).USDT.used, 58)

  await admin('POST', '/admin/fill', { clientOrderId: 'ccxt-rest-1', qty: '0.001' })
  const partly = await exchange.fetchOrder(resting.id, SYMBOL)
  assert.deepEqual([partly.status, partly.filled, partly.remaining], ['open', 0.001, 0.001])
  assert.deepEqual((await exchange.fetchOpenOrders(SYMBOL)).map(o => o.id), [resting.id])

  const cancelled = await exchange.cancelOrder(resting.id, SYMBOL)
  assert.deepEqual([cancelled.id, cancelled.status], [resting.id, 'canceled'])
  assert.deepEqual(await exchange.fetchOpenOrders(SYMBOL), [])

  const taken = await exchange.createOrder(SYMBOL, 'limit', 'buy', 0.001, 30100)
  assert.deepEqual([taken.status, taken.filled, taken.average], ['closed', 0.001, 30000.01])
  assert.equal(taken.trades.length, 1)
  assert.deepEqual([taken.fee.currency, taken.fee.cost], ['BTC', 0.000001])

  const trades = await exchange.fetchMyTrades(SYMBOL)
  assert.deepEqual(trades.map(t => [t.order, t.side, t.takerOrMaker, t.amount, t.price]), [
    [resting.id, 'buy', 'maker', 0.001, 29000],
    [taken.id, 'buy', 'taker', 0.001, 30000.01]
  ])
  for (const t of trades) assert.equal(t.fee.currency, 'BTC')

  const orders = await exchange.fetchOrders(SYMBOL)
  assert.deepEqual(orders.map(o => [o.id, o.status]), [[resting.id, 'canceled'], [taken.id, 'closed']])
  assert.deepEqual((await exchange.fetchClosedOrders(SYMBOL)).map(o => o.id), [taken.id])

  const balance = await exchange.fetchBalance()
  assert.equal(balance.BTC.free, 0.002 - 0.000002)
  assert.equal(balance.USDT.used, 0)
})

test('every exchange error arrives as its ccxt class', async () => {
  const wrongSecret = client(API_KEY, 'not-the-secret')
  const unknownKey = client('x'.repeat(64), SECRET)
  const cases = [
    ['insufficient balance', exchange, ex => ex.createOrder(SYMBOL, 'limit', 'buy', 1, 29000), ccxt.InsufficientFunds, -2010],
    ['below the minimum notional', exchange, ex => ex.createOrder(SYMBOL, 'limit', 'buy', 0.0001, 29000), ccxt.BadRequest, -1013],
    ['off-tick price', exchange, ex => ex.privatePostOrder({ symbol: 'BTCUSDT', side: 'BUY', type: 'LIMIT', timeInForce: 'GTC', quantity: '0.001', price: '29000.005' }), ccxt.InvalidOrder, -1013],
    ['cancel of an unknown order', exchange, ex => ex.cancelOrder('987654321', SYMBOL), ccxt.OrderNotFound, -2011],
    ['query of an unknown order', exchange, ex => ex.fetchOrder('987654321', SYMBOL), ccxt.OrderNotFound, -2013],
    ['unknown symbol', exchange, ex => ex.publicGetTickerPrice({ symbol: 'NOPEUSDT' }), ccxt.BadSymbol, -1121],
    ['bad interval', exchange, ex => ex.publicGetKlines({ symbol: 'BTCUSDT', interval: '7m' }), ccxt.BadRequest, -1120],
    ['unread parameter', exchange, ex => ex.publicGetAvgPrice({ symbol: 'BTCUSDT', limit: 5 }), ccxt.BadRequest, -1104],
    ['wrong secret', wrongSecret, ex => ex.fetchBalance(), ccxt.AuthenticationError, -1022],
    ['unknown key', unknownKey, ex => ex.fetchBalance(), ccxt.AuthenticationError, -2015]
  ]
  for (const [what, ex, call, cls, code] of cases) {
    const { error, code: seen } = await failure(ex, call)
    assert.ok(error instanceof cls, `${what}: ${error.constructor.name} ${error.message}`)
    assert.equal(seen, code, `${what}: ${error.message}`)
  }

  // The exchange's clock ahead of ours by more than the window.
  await admin('POST', '/admin/clock', { shiftMs: 30000 })
  const stale = await failure(exchange, ex => ex.fetchBalance())
  await admin('POST', '/admin/clock', { shiftMs: 0 })
  assert.ok(stale.error instanceof ccxt.InvalidNonce, `${stale.error.constructor.name} ${stale.error.message}`)
  assert.equal(stale.code, -1021)

  // Weight spent: 429 first, then a ban.
  await admin('POST', '/admin/rate-limit', { weightPerMinute: 30, ignoredLimitsBeforeBan: 1, resetCounters: true })
  const seen = []
  for (let i = 0; i < 20 && !seen.includes(418); i++) {
    const result = await exchange.fetchTicker(SYMBOL).then(() => 200, e => e)
    if (result === 200) continue
    assert.ok(result instanceof ccxt.DDoSProtection || result instanceof ccxt.RateLimitExceeded,
      `${result.constructor.name} ${result.message}`)
    seen.push(/ 418 /.test(result.message) ? 418 : 429)
  }
  await admin('POST', '/admin/rate-limit', { weightPerMinute: 6000, ignoredLimitsBeforeBan: 3, resetCounters: true })
  assert.deepEqual(seen, [429, 418])

  // A 5xx leaves the outcome unknown: ccxt's class for -1000 is one to retry.
  await admin('POST', '/admin/faults', { kind: 'status', status: 503, path: '/api/v3/ticker/24hr' })
  const down = await failure(exchange, ex => ex.fetchTicker(SYMBOL))
  assert.ok(down.error instanceof ccxt.OperationFailed, `${down.error.constructor.name} ${down.error.message}`)
  assert.equal(down.code, -1000)
  // A firewall's HTML page: the exchange is out of reach.
  await admin('POST', '/admin/faults', { kind: 'status', status: 403, body: '<html>Request blocked</html>', path: '/api/v3/ticker/24hr' })
  const blocked = await failure(exchange, ex => ex.fetchTicker(SYMBOL))
  assert.ok(blocked.error instanceof ccxt.ExchangeNotAvailable, `${blocked.error.constructor.name} ${blocked.error.message}`)
  assert.ok((await exchange.fetchTicker(SYMBOL)).last > 0, 'the faults were spent')

  // A path the exchange does not have.
  const missing = await failure(exchange, ex => ex.fetch(`http://127.0.0.1:${sim.api}/api/v3/nothing`, 'GET'))
  assert.ok(missing.error instanceof ccxt.ExchangeNotAvailable, `${missing.error.constructor.name} ${missing.error.message}`)
  assert.match(missing.error.message, / 404 /)
})
