"""Exchange faults under a LONG bot on exchange-sim: 5xx bursts, an order
whose answer is lost, a dropped connection, a clock the exchange refuses
(-1021, corrected through the sim's SNTP responder), the sim's own
request-weight limit answering 429 and then banning with 418, and a 429 of
unstated length on the take-profit order. The bot recovers, waits out every
Retry-After without a request, and every order stands exactly once."""

import time
import unittest
from decimal import Decimal

from harness import (E2E_WEIGHT_LIMIT, LONG_PRICE, LongCase, next_cycles, through_proxy,
                     wait_until)


class LongFaults(LongCase):
    def test_grid_stands_once_through_faults(self):
        self.sim.fault(kind="status", status=503, count=5)
        self.sim.fault(kind="drop", count=2)
        self.sim.fault(kind="lost", path="/api/v3/order", drop=True, count=1)
        bot = self.start_bot()
        self.grid()
        next_cycles(bot, 3)  # nothing further may be placed
        orders = self.account()["orders"]
        self.assertEqual(len(orders), 3, [(o["clientOrderId"], o["price"]) for o in orders])
        self.assertEqual(sorted((Decimal(o["price"]), Decimal(o["origQty"])) for o in orders),
                         sorted(self.expected_grid(LONG_PRICE)))

    def test_refused_clock_is_corrected_through_sntp(self):
        shift = 30000  # beyond the 5 s receive window
        self.sim.admin("POST", "/admin/clock", {"shiftMs": shift})
        self.sim.admin("POST", "/admin/ntp", {"offsetMs": shift})
        self.start_bot()
        self.grid()
        self.assertGreater(self.sim.state()["ntp"]["answered"], 0)
        self.assertEqual(len(self.account()["orders"]), 3)

    def assert_waited_out(self, proxy, refusal):
        """The bot sent nothing while the refusal's Retry-After ran."""
        wait = int(refusal["retry_after"])
        later = [e for e in proxy.entries() if e["arrived"] > refusal["answered"]]
        self.assertTrue(later, "no request after the %d" % refusal["status"])
        # The bot's sleep starts after the proxy has the answer; allow for
        # the coarseness of the two clocks, not for an early request.
        self.assertGreaterEqual(later[0]["arrived"] - refusal["answered"], wait - 0.05,
                                "a request during the Retry-After of %r: %r" % (refusal, later[0]))

    def test_429_retry_after_is_waited_out_and_the_fill_still_covered(self):
        proxy = through_proxy(self)
        bot = self.start_bot()
        first = self.grid()[0]
        # The 429's Retry-After is the rest of the exchange's weight minute.
        # Shift the exchange's clock (and its SNTP answer, so the bot's -1021
        # resync follows) to make that minute end about 6 s from now.
        shift = (60000 - 6000 - int(time.time() * 1000)) % 60000
        shift = shift - 60000 if shift > 30000 else shift
        self.sim.admin("POST", "/admin/ntp", {"offsetMs": shift})
        self.sim.admin("POST", "/admin/clock", {"shiftMs": shift})
        mark = proxy.count()
        wait_until("a balance read on the shifted clock", lambda: any(
            e["path"] == "/api/v3/account" and e["status"] == 200 for e in proxy.entries()[mark:]))

        self.sim.admin("POST", "/admin/rate-limit", {"weightPerMinute": 1,
                                                     "ignoredLimitsBeforeBan": 1000})
        mark = proxy.count()
        self.sim.set_price(Decimal(first["price"]))  # an entry fills while the bot is kept out
        refusal = wait_until("a 429", lambda: next(
            (e for e in proxy.entries()[mark:] if e["status"] == 429), None))
        self.sim.admin("POST", "/admin/rate-limit", {"weightPerMinute": E2E_WEIGHT_LIMIT,
                                                     "ignoredLimitsBeforeBan": 3})
        self.assertGreaterEqual(int(refusal["retry_after"]), 2, refusal)
        wait_until("the bot back after the Retry-After", lambda: any(
            e["status"] == 200 for e in proxy.entries() if e["arrived"] > refusal["answered"]),
            timeout=70)
        self.assert_waited_out(proxy, refusal)
        bot.wait_for("Exchange API ban. Pause %s ms" % refusal["retry_after"], timeout=5)
        self.assertEqual(self.sim.state()["rest"]["limits"]["addresses"]["127.0.0.1"]["bans"], 0)

        # The fill is covered and the grid topped up, each level placed once.
        wait_until("the take-profit and the topped-up grid", lambda: len(
            self.open_orders("SELL")) == 1 and len(self.open_orders("BUY")) == 3, timeout=60)
        next_cycles(bot, 2)  # nothing further may be placed
        free = Decimal(self.account()["balances"]["BTC"]["free"])
        self.assertLess(free, self.step)
        buys = [(Decimal(o["price"]), Decimal(o["origQty"])) for o in self.account()["orders"]
                if o["side"] == "BUY"]
        self.assertEqual(sorted(buys, reverse=True), self.expected_grid(LONG_PRICE, 4))
        self.assertEqual(len(self.open_orders("SELL")), 1)

    def test_429_of_unstated_length_on_the_take_profit_raises_the_pause_once(self):
        proxy = through_proxy(self)
        bot = self.start_bot()
        first = self.grid()[0]
        # The next order call is the take-profit; it never reaches the engine.
        self.sim.fault(kind="status", status=429, path="/api/v3/order", count=1,
                       body='{"code":-1003,"msg":"Too much request weight used; current limit '
                            'is 6000 request weight per 1 MINUTE."}')
        mark = proxy.count()
        self.sim.set_price(Decimal(first["price"]))
        bot.wait_for("Exchange API ban. Unknown ban time. Pause increased to 2020 ms", timeout=60)
        wait_until("the take-profit and the topped-up grid", lambda: len(
            self.open_orders("SELL")) == 1 and len(self.open_orders("BUY")) == 3, timeout=60)
        next_cycles(bot, 1)  # a whole cycle more: no second take-profit
        self.assertEqual(len([o for o in self.account()["orders"] if o["side"] == "SELL"]), 1)
        self.assertLess(Decimal(self.account()["balances"]["BTC"]["free"]), self.step)
        orders = [(e["method"], e["status"]) for e in proxy.entries()[mark:]
                  if e["path"] == "/api/v3/order" and e["method"] == "POST"]
        self.assertEqual(orders[:2], [("POST", 429), ("POST", 200)], orders)

    def test_418_ban_is_waited_out_without_hammering(self):
        proxy = through_proxy(self)
        bot = self.start_bot()
        self.grid()
        # Marked before the limit drops: a request between the two would meet
        # the first ban unseen, and the second (doubled) would be taken for it.
        mark = proxy.count()
        self.sim.admin("POST", "/admin/rate-limit", {"weightPerMinute": 1,
                                                     "ignoredLimitsBeforeBan": 0,
                                                     "firstBanSeconds": 3})
        ban = wait_until("a 418", lambda: next(
            (e for e in proxy.entries()[mark:] if e["status"] == 418), None))
        # The ban stands until it runs out; only the limit goes back.
        self.sim.admin("POST", "/admin/rate-limit", {"weightPerMinute": E2E_WEIGHT_LIMIT,
                                                     "ignoredLimitsBeforeBan": 3})
        self.assertEqual(ban["retry_after"], "3")
        wait_until("the bot back after the ban", lambda: any(
            e["status"] == 200 for e in proxy.entries() if e["arrived"] > ban["answered"]))
        self.assert_waited_out(proxy, ban)
        bot.wait_for("Exchange API ban. Pause 3 ms", timeout=5)
        # A request during the ban would have met a second 418.
        self.assertEqual([e["status"] for e in proxy.entries() if e["status"] in (418, 429)], [418])
        self.assertEqual(self.sim.state()["rest"]["limits"]["addresses"]["127.0.0.1"]["bans"], 1)
        next_cycles(bot, 1)
        self.assertEqual(len(self.account()["orders"]), 3, "nothing placed twice")


if __name__ == "__main__":
    unittest.main()
