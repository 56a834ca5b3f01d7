"""A LONG position is never left uncovered and the operator hears of it:
a partly filled entry order and a take-profit cancelled from outside are
covered again within a cycle, and the notices reach the Telegram sink with
their exact texts and silent flags."""

import unittest
from decimal import Decimal

from harness import LongCase, wait_until


class LongRecovery(LongCase):
    def test_partial_fill_and_outside_cancel_are_covered_again(self):
        self.start_bot()
        first = self.grid()[0]
        # Down to just above the order (so a take-profit will not cross the
        # market), then half of it fills: that half is already a position.
        self.sim.set_price(Decimal(first["price"]) + 1)
        half = (Decimal(first["origQty"]) / 2).quantize(self.step)
        self.sim.fill(first["clientOrderId"], half)
        tp = wait_until("the take-profit", self.take_profit)
        self.assertLessEqual(Decimal(tp["origQty"]), half)
        self.assertEqual([o["clientOrderId"] for o in self.open_orders("BUY")][0],
                         first["clientOrderId"])  # the rest of the entry order still works
        self.sim.admin("POST", "/admin/cancel", {"clientOrderId": tp["clientOrderId"]})
        again = wait_until("a new take-profit", lambda: self.take_profit() and
                           self.take_profit() != tp and self.take_profit())
        self.assertEqual(Decimal(again["origQty"]), Decimal(tp["origQty"]))
        self.assertEqual(again["price"], tp["price"])

    def test_notices_reach_the_sink_with_their_texts_and_silent_flags(self):
        bot = self.start_bot(STOP="1")  # a stop with nothing open ends at once
        bot.wait_for(" Bot stoped ...", timeout=60)
        stopped = [m for m in self.sim.telegram() if m["text"] == "Bot USDT-BTC LONG stopped"]
        self.assertEqual(len(stopped), 1)
        # CheckBoxStopBotSilent is 0 in the example alerts.
        self.assertIn(stopped[0]["disable_notification"], ("false", False))
        self.assertEqual(stopped[0]["parse_mode"], "html")
        self.assertEqual(stopped[0]["chat_id"], "42")


if __name__ == "__main__":
    unittest.main()
