"""An entry order of a LONG bot whose answer is lost although exchange-sim
took it: found by the search also when it filled before the search, and its
number never given to another level."""

import unittest
from decimal import Decimal

from harness import LongCase, wait_until


class LostEntryAnswer(LongCase):
    def buys(self):
        return [o for o in self.account()["orders"] if o["side"] == "BUY"]

    def covered_with_one_entry(self):
        """The take-profit for the filled entry and the entry below it."""
        return wait_until("the take-profit and the next entry order", lambda: len(
            self.open_orders("SELL")) == 1 and len(self.open_orders("BUY")) == 1, timeout=60,
            detail=lambda: repr(self.account()["orders"]))

    def assert_each_level_once_under_its_own_id(self):
        buys = self.buys()
        listing = [(o["clientOrderId"], o["price"], o["status"]) for o in buys]
        self.assertEqual(len({o["clientOrderId"] for o in buys}), len(buys), listing)
        self.assertEqual(len({Decimal(o["price"]) for o in buys}), len(buys), listing)

    def test_entry_filled_before_the_search_is_bought_once(self):
        # The answer to the first order is held, then lost; the order fills
        # before it arrives, so it is no longer open when the bot searches.
        self.sim.fault(kind="lost", path="/api/v3/order", delayMs=4000)
        bot = self.start_bot(OPEN_ORDERS="1")
        first = wait_until("the first entry order", lambda: self.buys() and self.buys()[0])
        self.sim.fill(first["clientOrderId"])
        bot.wait_for(" ! Searching BUY order ...", timeout=60)
        self.covered_with_one_entry()
        self.assert_each_level_once_under_its_own_id()
        self.assertEqual(len(self.buys()), 2)

    def test_found_entry_gives_its_number_up_for_good(self):
        # The answer to the first order is lost; the search finds it open. It
        # fills afterwards and leaves the bot's list of open entry orders.
        self.sim.fault(kind="lost", path="/api/v3/order")
        bot = self.start_bot(OPEN_ORDERS="1")
        bot.wait_for(" ! Found BUY order ID : ", timeout=60)
        first = self.buys()[0]
        self.sim.fill(first["clientOrderId"])
        self.covered_with_one_entry()
        self.assert_each_level_once_under_its_own_id()
        self.assertEqual(len(self.buys()), 2)


if __name__ == "__main__":
    unittest.main()
