"""LONG waves of the real bot against exchange-sim: the grid a fresh start
places, the refused start while holding, one take-profit for the whole
position moved by one cancel-replace per fill, and the close of a wave with
the profit the sim's ledger shows, followed by the next wave."""

import unittest
from decimal import Decimal

from harness import LONG_PRICE, LongCase, next_cycles, wait_until


class LongWave(LongCase):
    def test_fresh_start_places_the_grid_the_settings_give(self):
        self.start_bot()
        orders = self.grid()
        got = [(Decimal(o["price"]), Decimal(o["origQty"])) for o in orders]
        self.assertEqual(got, self.expected_grid(LONG_PRICE))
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

        def covering_more_than(order):
            tp = self.take_profit()
            return tp and Decimal(tp["origQty"]) > Decimal(order["origQty"]) and tp

        wait_until("a take-profit for both fills", lambda: covering_more_than(first),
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
        wait_until("the take-profit moved over the third fill", lambda: covering_more_than(sell))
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
        self.assertGreater(self.assert_booked_as_the_ledger(out), 0)
        # The next wave: a fresh grid under a new wave stamp, nothing else open.
        new_grid = wait_until("the next wave's grid", lambda: [
            o for o in self.open_orders("BUY")
            if o["clientOrderId"][12:22] != first["clientOrderId"][12:22]])
        self.assertEqual(len(self.open_orders("SELL")), 0)
        self.assertTrue(all(o["clientOrderId"][12:22] == new_grid[0]["clientOrderId"][12:22]
                            for o in self.open_orders("BUY")))


if __name__ == "__main__":
    unittest.main()
