"""What became of a LONG take-profit the bot did not see happen: filled while
the bot was down (killed, then restarted on its files), taken by the exchange
though its answer was lost, filled just before the bot moved it. In each case
the wave is followed to its close and booked with the profit of the sim's
ledger."""

import re
import unittest
from decimal import Decimal

import simctl
import test_long_wave
from harness import round_to, wait_until


class LongTakeProfitFate(test_long_wave.LongWave):
    test_fresh_start_places_the_grid_the_settings_give = None
    test_start_while_holding_is_refused_with_its_notices = None
    test_fills_move_one_take_profit_then_the_wave_closes_with_the_ledger_profit = None

    def take_profit(self):
        """The one take-profit, once it holds all the BTC bar less than a lot."""
        sells = self.open_orders("SELL")
        free = Decimal(self.account()["balances"]["BTC"]["free"])
        return len(sells) == 1 and free < self.step and sells[0]

    def first_fill_covered(self):
        """The first entry filled and covered by a take-profit; (entry, take-profit)."""
        first = self.grid()[0]
        self.sim.set_price(Decimal(first["price"]))
        return first, wait_until("the take-profit", self.take_profit)

    def assert_booked_as_the_ledger(self, out):
        booked = Decimal(re.search(r" LAST PROFIT : (-?[0-9.]+) USDT", out).group(1))
        ledger = [t for t in self.sim.admin("GET", "/admin/ledger")
                  if t["apiKey"] == simctl.DEMO_API_KEY]
        proceeds = sum(Decimal(t["quoteQty"]) - (Decimal(t["commission"])
                                                 if t["commissionAsset"] == "USDT" else 0)
                       for t in ledger if t["side"] == "SELL")
        spent = sum(Decimal(t["quoteQty"]) for t in ledger if t["side"] == "BUY")
        self.assertEqual(booked, round_to(proceeds - spent, 8))
        self.assertGreater(booked, 0)

    def test_filled_while_the_bot_was_down_is_booked_at_the_restart(self):
        bot = self.start_bot(ON_LOAD="1")
        first, tp = self.first_fill_covered()
        bot.stop()  # kill -9
        self.sim.fill(tp["clientOrderId"])
        placed = max(o["orderId"] for o in self.account()["orders"])
        # The same folder and files: the bot resumes its saved wave.
        again = self.start(["USDT", "BTC", "LONG"], env=self.env)
        out = again.wait_for(" TOTAL PROFIT : ", timeout=30)
        self.assertIn(" ! Take-profit filled while the bot was stopped : " + tp["clientOrderId"],
                      out)
        self.assert_booked_as_the_ledger(out)
        # The finished wave's entries are gone and it got no new one: the
        # only orders placed since the restart are the next wave's grid.
        wave = first["clientOrderId"][12:22]
        wait_until("the next wave's grid", lambda: len(self.open_orders("BUY")) == 3 and all(
            o["clientOrderId"][12:22] != wave for o in self.open_orders("BUY")))
        since = [o for o in self.account()["orders"] if o["orderId"] > placed]
        self.assertEqual(sorted(o["orderId"] for o in since),
                         sorted(o["orderId"] for o in self.open_orders("BUY")), since)

    def test_take_profit_whose_answer_was_lost_is_found_and_followed(self):
        bot = self.start_bot()
        first = self.grid()[0]
        # The next order call is the take-profit: the engine takes it, the
        # bot gets a 500 with -1007.
        self.sim.fault(kind="lost", path="/api/v3/order", count=1)
        self.sim.set_price(Decimal(first["price"]))
        tp = wait_until("the take-profit", self.take_profit)
        bot.wait_for(" ! Found SELL order ID : " + tp["clientOrderId"], timeout=30)
        self.sim.fill(tp["clientOrderId"])
        out = bot.wait_for(" TOTAL PROFIT : ", timeout=30)
        self.assert_booked_as_the_ledger(out)
        sells = [o for o in self.account()["orders"] if o["side"] == "SELL"]
        self.assertEqual(len(sells), 1, sells)

    def test_take_profit_filled_while_being_moved_is_booked(self):
        bot = self.start_bot()
        _, tp = self.first_fill_covered()
        # Once the grid is topped up again, the bot's only order call in a
        # cycle is the check of the take-profit.
        wait_until("the grid topped up", lambda: len(self.open_orders("BUY")) == 3)
        # Hold back the answer of the bot's next check of the take-profit
        # (taken while it was still open); meanwhile it fills, and a free
        # remainder of a few lots (worth less than one order) makes the bot
        # move it in the same cycle: the move meets a filled order.
        self.sim.fault(kind="delay", path="/api/v3/order", delayMs=3000, count=1)
        wait_until("the check held back",
                   lambda: not self.sim.state()["rest"]["faults"]["pending"], timeout=30)
        self.sim.fill(tp["clientOrderId"])
        self.sim.admin("POST", "/admin/balance", {"asset": "BTC", "free": str(self.step * 10)})
        out = bot.wait_for(" TOTAL PROFIT : ", timeout=30)
        self.assertIn("Order cancel-replace failed.", out)
        self.assert_booked_as_the_ledger(out)


if __name__ == "__main__":
    unittest.main()
