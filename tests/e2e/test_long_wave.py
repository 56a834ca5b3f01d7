"""LONG waves of the real bot against exchange-sim: the grid a fresh start
places, the refused start while holding, one take-profit for the whole
position moved by one cancel-replace per fill, and the close of a wave with
the profit the sim's ledger shows, followed by the next wave."""

import os
import re
import unittest
from decimal import Decimal

import simctl
from harness import E2ETestCase, next_cycles, program, round_to, set_ini_values, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
PRICE = Decimal("30000")
SETTINGS = {"OPEN_ORDERS": "3", "OPEN_GRID": "0", "FIRST_STEP": "1", "ORDERS_STEP": "1",
            "PLUS_STEP": "0", "MARTINGALE": "0", "MARTINGALE_POWER": "0",
            "DEPOSIT_ORDER": "100", "DEPOSIT_LIMIT": "1000", "RELOAD_ORDERS": "50",
            "HTTP_PAUSE": "10", "PROFIT": "1", "STOPLOSS": "0", "ON_RSI": "0",
            "ON_LOAD": "0", "ON_SAVE": "1", "STOP": "0", "PAUSE": "0", "template_grid": "0",
            "AUTO_STOP": "0", "AUTO_PAUSE": "0"}


def settings_file(**overrides):
    with open(os.path.join(EXAMPLES, "SETTINGS", "USDT_BTC_LONG.ini"), encoding="utf-8") as f:
        text = f.read()
    return set_ini_values(text, dict(SETTINGS, **overrides))


class LongWave(E2ETestCase):
    def setUp(self):
        super().setUp()
        program("vantrel")
        self.sim, self.env = self.start_sim(PRICE)
        with open(os.path.join(EXAMPLES, "alerts.ini"), encoding="utf-8") as f:
            alerts = f.read()
        self.folder.write("alerts.ini", set_ini_values(
            alerts, {"KEY_TELEGRAM": "123456:e2e", "CHAT_TELEGRAM": "42"}))
        self.env["VANTREL_TELEGRAM_URL"] = self.sim.api_url
        info = self.sim.public("/api/v3/exchangeInfo", {"symbol": "BTCUSDT"}).json()
        filters = {f["filterType"]: f for f in info["symbols"][0]["filters"]}
        self.tick = Decimal(filters["PRICE_FILTER"]["tickSize"]).normalize()
        self.step = Decimal(filters["LOT_SIZE"]["stepSize"]).normalize()

    def account(self):
        return next(a for a in self.sim.state()["accounts"]
                    if a["apiKey"] == simctl.DEMO_API_KEY)

    def open_orders(self, side):
        return sorted((o for o in self.account()["openOrders"] if o["side"] == side),
                      key=lambda o: -Decimal(o["price"]))

    def start_bot(self, **overrides):
        self.folder.write("SETTINGS/USDT_BTC_LONG.ini", settings_file(**overrides))
        return self.start(["USDT", "BTC", "LONG"], env=self.env)

    def grid(self):
        return wait_until("the grid", lambda: len(self.open_orders("BUY")) == 3
                          and self.open_orders("BUY"))

    def expected_grid(self, bid):
        places = -self.tick.as_tuple().exponent
        qplaces = -self.step.as_tuple().exponent
        price = round_to(bid - bid * Decimal(1) / 100, places)
        qty = round_to(Decimal(100) / price, qplaces)
        out = []
        for _ in range(3):
            out.append((price, qty))
            price = round_to(price - Decimal(1) * price / 100, places)
        return out

    def test_fresh_start_places_the_grid_the_settings_give(self):
        self.start_bot()
        orders = self.grid()
        got = [(Decimal(o["price"]), Decimal(o["origQty"])) for o in orders]
        self.assertEqual(got, self.expected_grid(PRICE))
        # All of one wave, numbered in placement order.
        ids = [o["clientOrderId"] for o in orders]
        self.assertEqual([i[-4:] for i in ids], ["N000", "N001", "N002"])
        self.assertEqual(len({i[12:22] for i in ids}), 1)

    def test_start_while_holding_is_refused_with_its_notices(self):
        self.sim.admin("POST", "/admin/balance", {"asset": "BTC", "free": "0.01"})
        bot = self.start_bot()
        out = bot.wait_for(" Bot stoped ...", timeout=60)
        self.assertIn(" Need to hide BTC", out)
        bot.wait_for("+ BOT STOP", timeout=30)
        texts = [m["text"] for m in self.sim.telegram()]
        self.assertIn("Bot USDT-BTC LONG : need to hide BTC", texts, out)
        self.assertIn("Bot USDT-BTC LONG stopped", texts)
        self.assertEqual(self.account()["orders"], [])

    def test_fills_move_one_take_profit_then_the_wave_closes_with_the_ledger_profit(self):
        bot = self.start_bot()
        first, second, third = self.grid()
        # The price falls through two levels (a take-profit must not cross the market).
        self.sim.set_price(Decimal(second["price"]))

        def covered():
            # One SELL holding everything bought but a remainder under one lot
            # (the fee taken in BTC leaves one).
            sells = self.open_orders("SELL")
            free = Decimal(self.account()["balances"]["BTC"]["free"])
            return len(sells) == 1 and free < self.step and sells[0]

        wait_until("a take-profit for both fills",
                   lambda: covered() and Decimal(covered()["origQty"]) > Decimal(first["origQty"]),
                   detail=lambda: "%r %r\n%s" % (self.account()["balances"],
                                                   self.open_orders("SELL"), bot.wait_for("", 1)[-3000:]))
        # The price check may still move the first take-profit once the trade
        # history shows both fills; count replacements only once it has settled.
        def settled():
            first_look = [(o["price"], o["origQty"]) for o in self.open_orders("SELL")]
            next_cycles(bot, 2)
            return first_look == [(o["price"], o["origQty"]) for o in self.open_orders("SELL")]
        wait_until("the take-profit settled", settled)
        sell = self.open_orders("SELL")[0]
        # Above the cost of what was bought, 1 % profit and fees included.
        cost = Decimal(first["price"]) * Decimal(first["origQty"]) + \
            Decimal(second["price"]) * Decimal(second["origQty"])
        self.assertGreater(Decimal(sell["price"]) * Decimal(sell["origQty"]), cost * Decimal("1.01"))
        sells_before = [o for o in self.account()["orders"] if o["side"] == "SELL"]

        self.sim.set_price(Decimal(third["price"]))
        wait_until("the take-profit moved over the third fill",
                   lambda: covered() and Decimal(covered()["origQty"]) > Decimal(sell["origQty"]))
        sells_after = [o for o in self.account()["orders"] if o["side"] == "SELL"]
        # One cancel-replace covers the fill. When the fill lands between the
        # cycle's balance read and the trade history, the replacement is sized
        # from the older balance, leaves the new coins outside and is undone:
        # cancelled and placed anew with everything free (a second order).
        self.assertIn(len(sells_after) - len(sells_before), (1, 2), "cancel-replace")
        self.assertEqual(len(self.open_orders("SELL")), 1)

        # The price reaches the take-profit: the wave closes.
        tp = self.open_orders("SELL")[0]
        self.sim.set_price(Decimal(tp["price"]))
        out = bot.wait_for(" TOTAL PROFIT : ", timeout=60)
        booked = Decimal(re.search(r" LAST PROFIT : (-?[0-9.]+) USDT", out).group(1))
        ledger = [t for t in self.sim.admin("GET", "/admin/ledger")
                  if t["apiKey"] == simctl.DEMO_API_KEY]
        proceeds = sum(Decimal(t["quoteQty"]) - (Decimal(t["commission"])
                                                 if t["commissionAsset"] == "USDT" else 0)
                       for t in ledger if t["side"] == "SELL")
        spent = sum(Decimal(t["quoteQty"]) for t in ledger if t["side"] == "BUY")
        self.assertEqual(booked, round_to(proceeds - spent, 8))
        self.assertGreater(booked, 0)
        # The next wave: a fresh grid under a new wave stamp, nothing else open.
        new_grid = wait_until("the next wave's grid", lambda: [
            o for o in self.open_orders("BUY")
            if o["clientOrderId"][12:22] != first["clientOrderId"][12:22]])
        self.assertEqual(len(self.open_orders("SELL")), 0)
        self.assertTrue(all(o["clientOrderId"][12:22] == new_grid[0]["clientOrderId"][12:22]
                            for o in self.open_orders("BUY")))


if __name__ == "__main__":
    unittest.main()
