"""What became of a LONG take-profit the bot did not see happen: filled while
the bot was down (killed, then restarted on its files), taken by the exchange
though its answer was lost, filled just before the bot moved it. In each case
the wave is followed to its close and booked with the profit of the sim's
ledger."""

import unittest
from decimal import Decimal

from harness import LongCase, wait_until


class LongTakeProfitFate(LongCase):
    def first_fill_covered(self):
        """The first entry filled and covered by a take-profit; (entry, take-profit)."""
        first = self.grid()[0]
        self.sim.set_price(Decimal(first["price"]))
        return first, wait_until("the take-profit", self.take_profit)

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
        self.assertGreater(self.assert_booked_as_the_ledger(out), 0)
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
        self.assertGreater(self.assert_booked_as_the_ledger(out), 0)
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
        self.assertGreater(self.assert_booked_as_the_ledger(out), 0)


if __name__ == "__main__":
    unittest.main()
