"""The SHORT bot against exchange-sim: the SELL grid above the price (and the
refusal while quote asset is held), the take-profit BUY at the trade-history
price, a kill and resume in mid-wave with the wave closed at the profit the
sim's ledger shows, and the auto-sell exit that fills or expires."""

import os
import re
import shutil
import unittest
from decimal import ROUND_HALF_UP, Decimal

import simctl
from harness import E2ETestCase, program, set_ini_values, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
SETTINGS = "SETTINGS/USDT_BTC_SHORT.ini"
PRICE = Decimal("30000")
PROFIT = Decimal("0.5")


def settings_text(**changes):
    """The example SHORT settings: three 100 USDT sells 1 % apart from 1 %
    above the ask, no growth, a reload far away, fresh start."""
    with open(os.path.join(EXAMPLES, "SETTINGS", "USDT_BTC_SHORT.ini"), encoding="utf-8") as f:
        text = f.read()
    values = {"OPEN_ORDERS": "3", "HTTP_PAUSE": "10", "FIRST_STEP": "1", "ORDERS_STEP": "1",
              "PLUS_STEP": "0", "MARTINGALE": "0", "DEPOSIT_ORDER": "100",
              "DEPOSIT_LIMIT": "0.015", "RELOAD_ORDERS": "50", "PROFIT": str(PROFIT),
              "ON_LOAD": "0", "ON_SAVE": "1"}
    values.update(changes)
    return set_ini_values(text, values)


class ShortBot(E2ETestCase):
    def setUp(self):
        super().setUp()
        program("vantrel")
        self.sim, self.env = self.start_sim(PRICE)
        shutil.copy(os.path.join(EXAMPLES, "alerts.ini"), self.folder.file("alerts.ini"))

    def hold(self, usdt, btc):
        self.sim.admin("POST", "/admin/balance", {"asset": "USDT", "free": str(usdt)})
        self.sim.admin("POST", "/admin/balance", {"asset": "BTC", "free": str(btc)})

    def account(self):
        return next(a for a in self.sim.state()["accounts"]
                    if a["apiKey"] == simctl.DEMO_API_KEY)

    def open_orders(self, side):
        return sorted((o for o in self.account()["openOrders"] if o["side"] == side),
                      key=lambda o: Decimal(o["price"]))

    def ledger(self):
        return [t for t in self.sim.admin("GET", "/admin/ledger")
                if t["apiKey"] == simctl.DEMO_API_KEY]

    def start_bot(self):
        return self.start(["USDT", "BTC", "SHORT"], env=self.env)

    def grid(self):
        return wait_until("the SELL grid", lambda: (lambda o: o if len(o) == 3 else None)(
            self.open_orders("SELL")))

    def test_fresh_start_refused_while_holding_quote(self):
        self.folder.write(SETTINGS, settings_text())
        # The sim's account starts with 10000 USDT.
        run = self.run_bot(["USDT", "BTC", "SHORT"], stdin="\n", timeout=60, env=self.env)
        self.assertIn(" Checking free amount of USDT ...", run.stdout)
        self.assertIn(" Need to hide USDT", run.stdout)
        self.assertIn(" Bot stoped ...", run.stdout)
        self.assertEqual(self.account()["orders"], [])

    def test_grid_take_profit_then_kill_resume_and_the_wave_closes(self):
        self.hold(0, "0.02")
        self.folder.write(SETTINGS, settings_text())
        bot = self.start_bot()
        sells = self.grid()
        ask = PRICE + Decimal("0.01")
        # 1 % above the ask, then 1 % steps, each rounded to the tick.
        first = (ask * Decimal("1.01")).quantize(Decimal("0.01"), ROUND_HALF_UP)
        second = (first * Decimal("1.01")).quantize(Decimal("0.01"), ROUND_HALF_UP)
        self.assertEqual([Decimal(o["price"]) for o in sells[:2]], [first, second])
        self.assertEqual(self.open_orders("BUY"), [])

        self.sim.set_price(str(first))  # the lowest sell fills
        take_profit = wait_until("the take-profit BUY", lambda: self.open_orders("BUY"))
        self.assertEqual(len(take_profit), 1)
        fill = next(t for t in self.ledger() if t["clientOrderId"] == sells[0]["clientOrderId"])
        rate = Decimal(self.account()["makerRate"]) * 100
        proceeds = Decimal(fill["quoteQty"]) - Decimal(fill["commission"])
        gross = Decimal(fill["qty"]) * (1 + rate / 100)
        expected = (proceeds / (gross * PROFIT / 100 + gross)).quantize(Decimal("0.01"),
                                                                        ROUND_HALF_UP)
        self.assertEqual(Decimal(take_profit[0]["price"]), expected)
        # The grid is topped up beside the take-profit.
        wait_until("three sells again", lambda: len(self.open_orders("SELL")) == 3)
        bot.wait_for(" Your open order Sell : 3", timeout=30)

        # Killed in mid-wave, started again with the saved wave.
        bot.stop()
        placed_before = len(self.account()["orders"])
        self.folder.write(SETTINGS, self.folder.read(SETTINGS).replace("ON_LOAD=0", "ON_LOAD=1"))
        bot = self.start_bot()
        out = bot.wait_for(" Your open order Sell : 3", timeout=60)
        self.assertIn(" Your open order Buy : 1", out)
        self.assertEqual(len(self.account()["orders"]), placed_before)  # nothing placed twice

        self.sim.set_price(str(Decimal(take_profit[0]["price"]) - Decimal("1")))
        out = bot.wait_for(" TOTAL PROFIT : ", timeout=60)
        self.assertIn(" Congrats: BUY order has been filled!", out)
        booked = Decimal(re.search(r" LAST PROFIT : (-?[0-9.]+) BTC", out).group(1))
        trades = self.ledger()
        bought = sum(Decimal(t["qty"]) - (Decimal(t["commission"])
                     if t["commissionAsset"] == "BTC" else 0)
                     for t in trades if t["side"] == "BUY")
        sold = sum(Decimal(t["qty"]) for t in trades if t["side"] == "SELL")
        self.assertEqual(booked, (bought - sold).quantize(Decimal("1E-8"), ROUND_HALF_UP))
        self.assertGreater(booked, 0)

    def test_price_falling_to_the_reload_price_replaces_the_grid(self):
        self.hold(0, "0.02")
        self.folder.write(SETTINGS, settings_text(RELOAD_ORDERS="0.5"))
        bot = self.start_bot()
        self.grid()
        # Reload price: the ask less 0.5 %, 29850.01.
        self.sim.set_price("29800")
        bot.wait_for(" Reloading orders", timeout=60)
        first = (Decimal("29800.01") * Decimal("1.01")).quantize(Decimal("0.01"), ROUND_HALF_UP)
        new = wait_until("the new grid", lambda: (lambda o: o if len(o) == 3 and Decimal(
            o[0]["price"]) == first else None)(self.open_orders("SELL")))
        self.assertEqual(len(new), 3)
        orders = self.account()["orders"]
        self.assertEqual(len(orders), 6)
        self.assertEqual(sorted(o["status"] for o in orders).count("CANCELED"), 3)

    def test_auto_sell_that_fills_ends_the_bot(self):
        self.hold(0, "0.02")
        self.folder.write(SETTINGS, settings_text(AUTO_SELL="1", auto_sell_price="30100",
                                                  FIRST_STEP="5"))
        bot = self.start_bot()
        self.grid()
        self.sim.set_price("30200")  # above the exit price, below the grid
        out = bot.wait_for(" Bot stoped ...", timeout=60)
        self.assertIn(" SELLING ALL BTC", out)
        self.assertEqual(self.account()["openOrders"], [])
        sale = [o for o in self.account()["orders"] if o.get("timeInForce") == "IOC"]
        self.assertEqual(len(sale), 1)
        self.assertEqual(sale[0]["status"], "FILLED")
        self.assertEqual(Decimal(sale[0]["origQty"]), Decimal("0.015"))
        saved = self.folder.read(SETTINGS)
        self.assertRegex(saved, r"(?m)^TimeFirstOrder=0$")

    def test_auto_sell_whose_order_expires_puts_the_grid_back(self):
        self.hold(0, "0.02")
        self.folder.write(SETTINGS, settings_text(AUTO_SELL="1", auto_sell_price="30100",
                                                  FIRST_STEP="5"))
        bot = self.start_bot()
        ids = sorted(o["clientOrderId"] for o in self.grid())
        # Ask at the exit price, bid one tick below: the IOC sale cannot fill.
        self.sim.set_price("30099.99")
        bot.wait_for("+ AUTOSELL failed, reloading sell orders...", timeout=60)
        self.sim.set_price(str(PRICE))
        bot.wait_for(" Market price Asks : 30000.01", timeout=60)
        self.assertIsNone(bot.process.poll())  # the bot goes on
        again = wait_until("the grid again", lambda: (lambda o: o if len(o) == 3 else None)(
            self.open_orders("SELL")))
        self.assertEqual(sorted(o["clientOrderId"] for o in again), ids)
        sales = [o for o in self.account()["orders"] if o.get("timeInForce") == "IOC"]
        self.assertGreaterEqual(len(sales), 1)
        self.assertTrue(all(o["status"] == "EXPIRED" for o in sales))


if __name__ == "__main__":
    unittest.main()
