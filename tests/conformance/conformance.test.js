'use strict'
// The exchange's official Node client against exchange-sim: every endpoint
// the bot uses, an HMAC-signed and an RSA-signed order, and the answers'
// fields and types as the client's users rely on them.

const { test, before, after } = require('node:test')
const assert = require('node:assert/strict')
const crypto = require('node:crypto')
const fs = require('node:fs')
const os = require('node:os')
const path = require('node:path')
const { Spot } = require('@binance/connector')
const { startSim, adminCall } = require('./sim')

const API_KEY = 'conformanceKey' + '0'.repeat(49) + '1'
const SECRET = 'conformanceSecret' + '0'.repeat(46) + '2'
const SYMBOL = 'BTCUSDT'

let sim
let hmacClient
let rsaClient
let wrongRsaClient
let tmp

function admin (method, route, body) {
  return adminCall(sim, method, route, body)
}

// The exchange's error as the client surfaces it.
async function rejection (promise) {
  try {
    await promise
  } catch (e) {
    assert.ok(e.response, `transport error instead of an answer: ${e.message}`)
    return { status: e.response.status, body: e.response.data }
  }
  assert.fail('the call succeeded')
}

const DECIMAL = /^[0-9]+(\.[0-9]+)?$/
function isDecimal (v, what) { assert.match(v, DECIMAL, `${what} should be a decimal string, got ${JSON.stringify(v)}`) }
function isInt (v, what) { assert.ok(Number.isInteger(v), `${what} should be an integer, got ${JSON.stringify(v)}`) }

function checkOrderShape (o, what) {
  for (const k of ['symbol', 'clientOrderId', 'status', 'timeInForce', 'type', 'side', 'selfTradePreventionMode']) {
    assert.equal(typeof o[k], 'string', `${what}.${k}`)
  }
  for (const k of ['price', 'origQty', 'executedQty', 'cummulativeQuoteQty', 'origQuoteOrderQty']) isDecimal(o[k], `${what}.${k}`)
  isInt(o.orderId, `${what}.orderId`)
  assert.equal(o.orderListId, -1, `${what}.orderListId`)
}

function checkQueriedOrder (o, what) {
  checkOrderShape(o, what)
  for (const k of ['time', 'updateTime', 'workingTime']) isInt(o[k], `${what}.${k}`)
  isDecimal(o.stopPrice, `${what}.stopPrice`)
  isDecimal(o.icebergQty, `${what}.icebergQty`)
  assert.equal(typeof o.isWorking, 'boolean', `${what}.isWorking`)
}

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'conformance-'))
  const { publicKey, privateKey } = crypto.generateKeyPairSync('rsa', {
    modulusLength: 2048,
    publicKeyEncoding: { type: 'spki', format: 'pem' },
    privateKeyEncoding: { type: 'pkcs8', format: 'pem' }
  })
  const other = crypto.generateKeyPairSync('rsa', {
    modulusLength: 2048,
    privateKeyEncoding: { type: 'pkcs8', format: 'pem' },
    publicKeyEncoding: { type: 'spki', format: 'pem' }
  })
  const publicKeyFile = path.join(tmp, 'rsa-public.pem')
  fs.writeFileSync(publicKeyFile, publicKey)
  sim = await startSim(['--port', '0', '--admin-port', '0', '--api-key', API_KEY,
    '--secret', SECRET, '--rsa-public-key', publicKeyFile])
  const baseURL = `http://127.0.0.1:${sim.api}`
  hmacClient = new Spot(API_KEY, SECRET, { baseURL, timeout: 10000 })
  rsaClient = new Spot(API_KEY, '', { baseURL, timeout: 10000, privateKey })
  wrongRsaClient = new Spot(API_KEY, '', { baseURL, timeout: 10000, privateKey: other.privateKey })
  await admin('POST', '/admin/price', { symbol: SYMBOL, price: '30000.00' })
})

after(() => {
  if (sim) sim.child.kill('SIGTERM')
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true })
})

test('market data: ping, time, exchangeInfo, depth, ticker, klines', async () => {
  assert.deepEqual((await hmacClient.ping()).data, {})

  const time = (await hmacClient.time()).data
  isInt(time.serverTime, 'serverTime')
  assert.ok(Math.abs(time.serverTime - Date.now()) < 5000)

  const info = (await hmacClient.exchangeInfo({ symbol: SYMBOL })).data
  assert.equal(info.timezone, 'UTC')
  isInt(info.serverTime, 'serverTime')
  assert.ok(info.rateLimits.some(r => r.rateLimitType === 'REQUEST_WEIGHT' && r.interval === 'MINUTE' && Number.isInteger(r.limit)))
  assert.equal(info.symbols.length, 1)
  const s = info.symbols[0]
  assert.deepEqual([s.symbol, s.status, s.baseAsset, s.quoteAsset], [SYMBOL, 'TRADING', 'BTC', 'USDT'])
  isInt(s.baseAssetPrecision, 'baseAssetPrecision')
  assert.equal(s.cancelReplaceAllowed, true)
  const filters = Object.fromEntries(s.filters.map(f => [f.filterType, f]))
  assert.equal(Number(filters.PRICE_FILTER.tickSize), 0.01)
  isDecimal(filters.PRICE_FILTER.minPrice, 'minPrice')
  assert.equal(Number(filters.LOT_SIZE.stepSize), 0.00001)
  assert.equal(Number(filters.LOT_SIZE.minQty), 0.00001)
  assert.equal(Number(filters.NOTIONAL.minNotional), 5)
  const both = (await hmacClient.exchangeInfo({ symbols: [SYMBOL, 'BNBUSDT'] })).data
  assert.deepEqual(both.symbols.map(x => x.symbol).sort(), ['BNBUSDT', SYMBOL])
  const bad = await rejection(hmacClient.exchangeInfo({ symbol: 'NOPEUSDT' }))
  assert.deepEqual([bad.status, bad.body.code, bad.body.msg], [400, -1121, 'Invalid symbol.'])

  const depth = (await hmacClient.depth(SYMBOL, { limit: 5 })).data
  isInt(depth.lastUpdateId, 'lastUpdateId')
  assert.ok(depth.bids.length > 0 && depth.bids.length <= 5)
  assert.ok(depth.asks.length > 0 && depth.asks.length <= 5)
  for (const [p, q] of [...depth.bids, ...depth.asks]) { isDecimal(p, 'depth price'); isDecimal(q, 'depth qty') }
  assert.equal(Number(depth.bids[0][0]), 30000)
  assert.ok(Number(depth.asks[0][0]) > Number(depth.bids[0][0]))
  assert.ok(Number(depth.bids[0][0]) > Number(depth.bids[depth.bids.length - 1][0]), 'bids best first')

  const t = (await hmacClient.ticker24hr(SYMBOL)).data
  assert.equal(t.symbol, SYMBOL)
  for (const k of ['priceChange', 'weightedAvgPrice', 'prevClosePrice', 'lastPrice', 'lastQty', 'bidPrice', 'bidQty',
    'askPrice', 'askQty', 'openPrice', 'highPrice', 'lowPrice', 'volume', 'quoteVolume']) {
    assert.equal(typeof t[k], 'string', `ticker.${k}`)
  }
  for (const k of ['openTime', 'closeTime', 'firstId', 'lastId', 'count']) isInt(t[k], `ticker.${k}`)
  assert.equal(Number(t.bidPrice), 30000)

  const klines = (await hmacClient.klines(SYMBOL, '1m', { limit: 3 })).data
  assert.ok(Array.isArray(klines) && klines.length >= 1 && klines.length <= 3)
  for (const k of klines) {
    assert.equal(k.length, 12)
    isInt(k[0], 'open time'); isInt(k[6], 'close time'); isInt(k[8], 'trades')
    assert.equal(k[6], k[0] + 60000 - 1)
    for (const i of [1, 2, 3, 4, 5, 7, 9, 10]) isDecimal(k[i], `kline[${i}]`)
  }
  const badInterval = await rejection(hmacClient.klines(SYMBOL, '7m'))
  assert.equal(badInterval.body.code, -1120)
  // The market was there before the sim came up.
  assert.equal((await hmacClient.klines(SYMBOL, '5m', { limit: 15 })).data.length, 15)

  assert.deepEqual((await hmacClient.tickerPrice(SYMBOL)).data, { symbol: SYMBOL, price: '30000.00000000' })
  const book = (await hmacClient.bookTicker(SYMBOL)).data
  assert.deepEqual([book.symbol, book.bidPrice, book.askPrice], [SYMBOL, '30000.00000000', '30000.01000000'])
  isDecimal(book.bidQty, 'bidQty'); isDecimal(book.askQty, 'askQty')
  const prices = (await hmacClient.tickerPrice('', [SYMBOL, 'BNBUSDT'])).data
  assert.deepEqual(prices.map(p => p.symbol).sort(), ['BNBUSDT', SYMBOL])
  const avg = (await hmacClient.avgPrice(SYMBOL)).data
  assert.equal(avg.mins, 5)
  isDecimal(avg.price, 'avgPrice.price'); isInt(avg.closeTime, 'avgPrice.closeTime')
})

test('account and trade fee', async () => {
  const account = (await hmacClient.account()).data
  for (const k of ['makerCommission', 'takerCommission', 'updateTime', 'uid']) isInt(account[k], `account.${k}`)
  assert.equal(account.makerCommission, 10)
  assert.equal(account.commissionRates.maker, '0.00100000')
  assert.equal(account.canTrade, true)
  assert.equal(account.accountType, 'SPOT')
  const usdt = account.balances.find(b => b.asset === 'USDT')
  assert.ok(usdt, 'USDT balance listed')
  isDecimal(usdt.free, 'free'); isDecimal(usdt.locked, 'locked')
  assert.equal(Number(usdt.free), 10000)

  const fee = (await hmacClient.tradeFee({ symbol: SYMBOL })).data
  assert.ok(Array.isArray(fee))
  assert.equal(fee.length, 1)
  assert.equal(fee[0].symbol, SYMBOL)
  assert.equal(Number(fee[0].makerCommission), 0.001)
  assert.equal(typeof fee[0].takerCommission, 'string')
})

test('HMAC-signed resting order: place, query, list, cancel-replace, cancel', async () => {
  const placed = (await hmacClient.newOrder(SYMBOL, 'BUY', 'LIMIT', {
    price: '29000.00', quantity: '0.00100', timeInForce: 'GTC', newClientOrderId: 'conf-hmac-1'
  })).data
  checkOrderShape(placed, 'newOrder')
  isInt(placed.transactTime, 'transactTime')
  assert.deepEqual([placed.status, placed.clientOrderId, placed.price, placed.origQty],
    ['NEW', 'conf-hmac-1', '29000.00000000', '0.00100000'])
  assert.deepEqual(placed.fills, [])

  const queried = (await hmacClient.getOrder(SYMBOL, { orderId: placed.orderId })).data
  checkQueriedOrder(queried, 'getOrder')
  assert.equal(queried.clientOrderId, 'conf-hmac-1')
  const missing = await rejection(hmacClient.getOrder(SYMBOL, { orderId: 987654321 }))
  assert.deepEqual([missing.status, missing.body.code, missing.body.msg], [400, -2013, 'Order does not exist.'])

  const open = (await hmacClient.openOrders({ symbol: SYMBOL })).data
  assert.deepEqual(open.map(o => o.orderId), [placed.orderId])
  checkQueriedOrder(open[0], 'openOrders[0]')

  const replaced = (await hmacClient.cancelAndReplace(SYMBOL, 'BUY', 'LIMIT', 'STOP_ON_FAILURE', {
    cancelOrigClientOrderId: 'conf-hmac-1', price: '28500.00', quantity: '0.00100',
    timeInForce: 'GTC', newClientOrderId: 'conf-hmac-2'
  })).data
  assert.deepEqual([replaced.cancelResult, replaced.newOrderResult], ['SUCCESS', 'SUCCESS'])
  assert.equal(replaced.cancelResponse.status, 'CANCELED')
  assert.equal(replaced.cancelResponse.origClientOrderId, 'conf-hmac-1')
  assert.equal(replaced.newOrderResponse.status, 'NEW')
  assert.equal(replaced.newOrderResponse.clientOrderId, 'conf-hmac-2')

  // Cancel fails: nothing else is tried.
  const failed = await rejection(hmacClient.cancelAndReplace(SYMBOL, 'BUY', 'LIMIT', 'STOP_ON_FAILURE', {
    cancelOrigClientOrderId: 'conf-none', price: '28000.00', quantity: '0.00100', timeInForce: 'GTC'
  }))
  assert.deepEqual([failed.status, failed.body.code, failed.body.msg], [400, -2022, 'Order cancel-replace failed.'])
  assert.deepEqual([failed.body.data.cancelResult, failed.body.data.newOrderResult], ['FAILURE', 'NOT_ATTEMPTED'])
  assert.deepEqual(failed.body.data.cancelResponse, { code: -2011, msg: 'Unknown order sent.' })
  assert.equal(failed.body.data.newOrderResponse, null)

  // Cancel succeeds, the new order cannot be paid for.
  const partly = await rejection(hmacClient.cancelAndReplace(SYMBOL, 'BUY', 'LIMIT', 'STOP_ON_FAILURE', {
    cancelOrigClientOrderId: 'conf-hmac-2', price: '28000.00', quantity: '1.00000', timeInForce: 'GTC'
  }))
  assert.deepEqual([partly.status, partly.body.code], [409, -2021])
  assert.deepEqual([partly.body.data.cancelResult, partly.body.data.newOrderResult], ['SUCCESS', 'FAILURE'])
  assert.equal(partly.body.data.cancelResponse.status, 'CANCELED')
  assert.equal(partly.body.data.newOrderResponse.code, -2010)

  const again = (await hmacClient.newOrder(SYMBOL, 'SELL', 'LIMIT', {
    price: '31000.00', quantity: '0.00100', timeInForce: 'GTC', newClientOrderId: 'conf-hmac-3'
  }).catch(e => e.response)).data
  assert.deepEqual([again.code, again.msg], [-2010, 'Account has insufficient balance for requested action.'])

  const resting = (await hmacClient.newOrder(SYMBOL, 'BUY', 'LIMIT', {
    price: '29500.00', quantity: '0.00100', timeInForce: 'GTC', newClientOrderId: 'conf-hmac-4'
  })).data
  const cancelled = (await hmacClient.cancelOrder(SYMBOL, { origClientOrderId: 'conf-hmac-4' })).data
  checkOrderShape(cancelled, 'cancelOrder')
  assert.deepEqual([cancelled.status, cancelled.orderId, cancelled.origClientOrderId],
    ['CANCELED', resting.orderId, 'conf-hmac-4'])
  const unknown = await rejection(hmacClient.cancelOrder(SYMBOL, { origClientOrderId: 'conf-hmac-4' }))
  assert.deepEqual([unknown.status, unknown.body.code, unknown.body.msg], [400, -2011, 'Unknown order sent.'])

  const filter = await rejection(hmacClient.newOrder(SYMBOL, 'BUY', 'LIMIT', {
    price: '29000.005', quantity: '0.00100', timeInForce: 'GTC'
  }))
  assert.equal(filter.status, 400)
  assert.ok([-1013, -1111].includes(filter.body.code), JSON.stringify(filter.body))
})

test('RSA-signed crossing order fills as taker; histories list it', async () => {
  const ask = Number((await hmacClient.depth(SYMBOL, { limit: 5 })).data.asks[0][0])
  const taken = (await rsaClient.newOrder(SYMBOL, 'BUY', 'LIMIT', {
    price: '30100.00', quantity: '0.00200', timeInForce: 'GTC', newClientOrderId: 'conf-rsa-1'
  })).data
  checkOrderShape(taken, 'rsa newOrder')
  assert.equal(taken.status, 'FILLED')
  assert.equal(taken.executedQty, '0.00200000')
  assert.ok(taken.fills.length >= 1)
  for (const f of taken.fills) {
    isDecimal(f.price, 'fill.price'); isDecimal(f.qty, 'fill.qty'); isDecimal(f.commission, 'fill.commission')
    assert.equal(f.commissionAsset, 'BTC')
    isInt(f.tradeId, 'fill.tradeId')
    assert.equal(Number(f.price), ask)
  }

  const wrong = await rejection(wrongRsaClient.account())
  assert.deepEqual([wrong.status, wrong.body.code], [400, -1022])

  const trades = (await rsaClient.myTrades(SYMBOL)).data
  assert.ok(trades.length >= 1)
  const t = trades[trades.length - 1]
  assert.equal(t.orderId, taken.orderId)
  for (const k of ['price', 'qty', 'quoteQty', 'commission']) isDecimal(t[k], `trade.${k}`)
  for (const k of ['id', 'orderId', 'time']) isInt(t[k], `trade.${k}`)
  assert.deepEqual([t.isBuyer, t.isMaker, t.commissionAsset], [true, false, 'BTC'])
  assert.equal(Number(t.commission), Number(t.qty) * 0.001)

  const windowed = (await hmacClient.myTrades(SYMBOL, { startTime: Date.now() - 3600000, endTime: Date.now() + 1000 })).data
  assert.ok(windowed.some(x => x.orderId === taken.orderId))
  const tooWide = await rejection(hmacClient.myTrades(SYMBOL, { startTime: Date.now() - 2 * 86400000, endTime: Date.now() }))
  assert.equal(tooWide.body.code, -1127)

  const all = (await hmacClient.allOrders(SYMBOL)).data
  assert.ok(all.length >= 4, `allOrders lists every order, got ${all.length}`)
  for (const o of all) checkQueriedOrder(o, 'allOrders[]')
  const ids = all.map(o => o.orderId)
  assert.deepEqual(ids, [...ids].sort((a, b) => a - b), 'ascending')
  assert.deepEqual((await hmacClient.allOrders(SYMBOL, { limit: 1 })).data.map(o => o.orderId), [ids[ids.length - 1]])

  const state = await admin('GET', '/admin/state')
  assert.ok(JSON.stringify(state.ledger).includes(String(taken.orderId)), 'ledger holds the fill')
})

test('signature and key checks', async () => {
  const badSecret = new Spot(API_KEY, 'not-the-secret', { baseURL: `http://127.0.0.1:${sim.api}` })
  const r1 = await rejection(badSecret.account())
  assert.deepEqual([r1.status, r1.body.code, r1.body.msg], [400, -1022, 'Signature for this request is not valid.'])
  const unknownKey = new Spot('x'.repeat(64), SECRET, { baseURL: `http://127.0.0.1:${sim.api}` })
  const r2 = await rejection(unknownKey.account())
  assert.deepEqual([r2.status, r2.body.code], [401, -2015])
})
