"""A LONG wave on the template grid against exchange-sim: entry orders after
the first sized so that the position's own take-profit comes down to the
template's sell point, and the take-profit priced from the template for the
deepest entry order filled. The expected values come from a model of the
template rules written here with decimals, not from the bot's output."""

import re
import unittest
from decimal import ROUND_DOWN, ROUND_HALF_UP, Decimal, getcontext

from harness import LONG_PRICE, LongCase, wait_until

getcontext().prec = 40

SETTINGS = {"OPEN_ORDERS": "3", "FIRST_STEP": "1", "ORDERS_STEP": "1", "PLUS_STEP": "0",
            "DEPOSIT_ORDER": "100", "DEPOSIT_LIMIT": "5000", "PROFIT": "1"}
TEMPLATE = {"template_grid": "1", "grid_deposit_order": "1000", "grid_starting_bids": "0",
            "grid_first_step": "0.5", "grid_orders_step": "0.4", "grid_plus_step": "0.1",
            "grid_martingale": "15", "grid_precision": "0", "grid_offset": "0.1"}


class NearTie(AssertionError):
    """The bot computes in binary floating point: a value this close to a
    rounding or comparison edge could go either way there, so the scenario's
    numbers must be chosen away from it."""


def rnd(x, places):
    scaled = x.scaleb(places)
    if abs(abs(scaled - int(scaled)) - Decimal("0.5")) < Decimal("1e-6"):
        raise NearTie("%s to %d decimals" % (x, places))
    return x.quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP)


def apart(a, b):
    if abs(a - b) < Decimal("1e-6") * abs(b):
        raise NearTie("%s against %s" % (a, b))


class TemplateModel:
    """Rows (price, quantity, running value, sell point) in template units,
    built and extended as the template rules say."""

    def __init__(self, g, profit, tick_places, starting_bid):
        self.g = {k: Decimal(v) for k, v in g.items()}
        self.profit = profit
        self.tick_places = tick_places
        self.scale = Decimal(10) ** int(g["grid_precision"])
        self.start = starting_bid
        self.rows = []

    def sell_point(self, total, quantity):
        return rnd((self.profit / 100 + 1) * total / quantity * Decimal("1.002"), 8)

    def extend(self, end_price):
        g = self.g
        if not self.rows:
            price = rnd((1 - g["grid_first_step"] / 100) * (self.scale * self.start), 8)
            amount = rnd(g["grid_deposit_order"] / price, 3)
            total = price * amount
            self.rows.append((price, amount, total, self.sell_point(total, amount)))
            quantities, extra = amount, Decimal(0)
        else:
            price, amount, total, _ = self.rows[-1]
            extra = (len(self.rows) - 1) * g["grid_plus_step"]
            quantities = sum(r[1] for r in self.rows)
        while end_price < price:
            extra += g["grid_plus_step"]
            price = rnd(price - (g["grid_orders_step"] + extra) * price / 100, self.tick_places)
            amount = rnd((g["grid_martingale"] / 100 + 1) * amount, 3)
            quantities += amount
            total += price * amount
            self.rows.append((price, amount, total, self.sell_point(total, quantities)))

    def take_profit(self, reference, offset):
        """The sell point of the first row at or below the deepest filled entry
        price, less grid_offset percent, on the tick."""
        row = next(r for r in self.rows if r[0] / self.scale <= reference)
        return rnd((1 - offset / 100) * (row[3] / self.scale), self.tick_places)


class Market:
    def __init__(self, tick, step, min_qty, min_notional, fee_percent, limit):
        self.tick, self.step, self.min_qty = tick, step, min_qty
        self.min_notional, self.fee, self.limit = min_notional, fee_percent, limit
        self.tp = -tick.as_tuple().exponent
        self.qp = -step.as_tuple().exponent

    def min_order_value(self, price):
        k = 0
        while (self.min_qty + k * self.step) * price <= self.min_notional:
            k += 1
        return (self.min_qty + k * self.step) * price

    def min_amount(self, price):
        return rnd(self.min_order_value(price) / price, self.qp)


def template_amount(t, m, total_amount, total_in_order, price, profit):
    """The quantity search: the minimum order first, then increases of 0, 1,
    2, 3 ... steps, until the position's take-profit (fees and 0.1 % on the
    cost, PROFIT on top, over the quantity net of the fee) reaches the sell
    point of the first row under the price, or the cost reaches the limit."""
    amount = m.min_amount(price)
    level = next(r for r in t.rows if price - r[0] / t.scale > 0)
    template_sell = rnd(level[3] / t.scale, m.tp)

    def check(a):
        cost = price * a + total_in_order
        gross = (m.fee + Decimal("0.1")) * cost / 100 + cost
        held = total_amount + a
        sell = (gross * profit / 100 + gross) / (held - held * m.fee / 100)
        apart(sell, template_sell)
        return cost, sell

    cost, sell = check(amount)
    increase = Decimal(0)
    while sell > template_sell and cost < m.limit:
        cost, sell = check(amount)
        if sell > template_sell:
            amount += increase
            increase += m.step
    if rnd(amount * price, m.tp) < m.min_notional:
        amount = m.min_amount(price)
    return amount


def entry_ladder(t, m, bid, count):
    """(price, quantity) of a wave's first `count` entry orders: the first
    from FIRST_STEP and DEPOSIT_ORDER, each next one ORDERS_STEP lower and
    sized on the template, extended below it first."""
    s = {k: Decimal(v) for k, v in SETTINGS.items()}
    t.extend(t.scale * bid - m.tick)
    price = rnd(bid - bid * s["FIRST_STEP"] / 100, m.tp)
    amount = rnd(s["DEPOSIT_ORDER"] / price, m.qp)
    total_amount = total_in_order = plus = Decimal(0)
    ladder = []
    for _ in range(count):
        ladder.append((price, amount))
        total_amount += amount
        total_in_order += price * amount
        plus += s["PLUS_STEP"]
        step = (s["ORDERS_STEP"] + plus) * price / 100
        price = rnd(price - (m.tick if step <= m.tick else step), m.tp)
        t.extend(t.scale * price - m.tick)
        amount = template_amount(t, m, total_amount, total_in_order, price, s["PROFIT"])
        assert price * amount + total_in_order < m.limit, "the model leaves the deposit cap out"
    return ladder


class LongTemplate(LongCase):
    def test_a_template_grid_wave(self):
        info = self.sim.public("/api/v3/exchangeInfo", {"symbol": "BTCUSDT"}).json()
        filters = {f["filterType"]: f for f in info["symbols"][0]["filters"]}
        fee = Decimal(self.account()["makerRate"]) * 100
        m = Market(self.tick, self.step, Decimal(filters["LOT_SIZE"]["minQty"]),
                   Decimal(filters["NOTIONAL"]["minNotional"]), fee,
                   Decimal(SETTINGS["DEPOSIT_LIMIT"]))
        profit = Decimal(SETTINGS["PROFIT"])
        offset = Decimal(TEMPLATE["grid_offset"])
        model = TemplateModel(TEMPLATE, profit, m.tp, LONG_PRICE)
        ladder = entry_ladder(model, m, LONG_PRICE, 5)

        bot = self.start_bot(**SETTINGS, **TEMPLATE)
        orders = self.grid()
        ids = [o["clientOrderId"] for o in orders]
        self.assertEqual([(Decimal(o["price"]), Decimal(o["origQty"])) for o in orders], ladder[:3])
        # The wave's reference price is written back for a restart.
        # (written once the grid is placed, so it may lag the orders a little)
        def starting_bids():
            m = re.search(r"(?m)^grid_starting_bids=(.*)$",
                          self.folder.read("SETTINGS/USDT_BTC_LONG.ini"))
            return m and Decimal(m.group(1)) == LONG_PRICE
        wait_until("grid_starting_bids in the settings file", starting_bids)

        def entries_then(count):
            placed = [o for o in self.account()["orders"] if o["side"] == "BUY"]
            return len(placed) == count and placed

        def take_profit(price):
            sells = self.open_orders("SELL")
            free = Decimal(self.account()["balances"]["BTC"]["free"])
            return (len(sells) == 1 and Decimal(sells[0]["price"]) == price
                    and free < self.step and sells[0])

        # The first entry fills: the take-profit is the template's for it, and
        # the grid is topped up with the next order of the ladder.
        self.sim.set_price(ladder[0][0])
        first_tp = model.take_profit(ladder[0][0], offset)
        wait_until("the take-profit at %s" % first_tp, lambda: take_profit(first_tp),
                   detail=lambda: repr(self.open_orders("SELL")))
        placed = wait_until("the grid topped up", lambda: entries_then(4))
        self.assertEqual((Decimal(placed[3]["price"]), Decimal(placed[3]["origQty"])), ladder[3])

        # The second fills: the same take-profit moves to the template's sell
        # point for the deeper fill.
        self.sim.set_price(ladder[1][0])
        second_tp = model.take_profit(ladder[1][0], offset)
        self.assertNotEqual(second_tp, first_tp)
        tp = wait_until("the take-profit at %s" % second_tp, lambda: take_profit(second_tp),
                        detail=lambda: repr(self.open_orders("SELL")))
        placed = wait_until("the grid topped up again", lambda: entries_then(5))
        self.assertEqual((Decimal(placed[4]["price"]), Decimal(placed[4]["origQty"])), ladder[4])
        # Everything bought but the fee's remainder under one lot is on sale.
        bought = sum(Decimal(t["qty"]) - Decimal(t["commission"]) for t in self.ledger())
        self.assertEqual(Decimal(tp["origQty"]), bought.quantize(self.step, rounding=ROUND_DOWN))

        # The take-profit fills: the wave closes in profit, as the ledger shows.
        self.sim.set_price(second_tp)
        out = bot.wait_for(" TOTAL PROFIT : ", timeout=60)
        self.assertGreater(self.assert_booked_as_the_ledger(out), 0)
        new = wait_until("the next wave", lambda: [
            o for o in self.open_orders("BUY") if o["clientOrderId"][12:22] != ids[0][12:22]])
        # The two filled entries stay filled; the three left open are cancelled.
        status = {o["orderId"]: o["status"] for o in self.account()["orders"]}
        self.assertEqual([status[o["orderId"]] for o in placed],
                         ["FILLED", "FILLED", "CANCELED", "CANCELED", "CANCELED"])
        # A new wave's first order comes from the settings again.
        first = rnd(second_tp - second_tp / 100, m.tp)
        self.assertEqual((Decimal(new[0]["price"]), Decimal(new[0]["origQty"])),
                         (first, rnd(Decimal(SETTINGS["DEPOSIT_ORDER"]) / first, m.qp)))


if __name__ == "__main__":
    unittest.main()
