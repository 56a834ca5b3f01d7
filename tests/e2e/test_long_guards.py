"""The guards of a LONG bot against exchange-sim: the stop-loss that sells a
used-up grid below its stop price (and holds still above it), and the
auto-pause on the 24-hour price change leaving its band."""

import re
import time
import unittest
from decimal import ROUND_DOWN, Decimal

from harness import LONG_PRICE, LongCase, round_to, set_ini_values, wait_until


class LongGuards(LongCase):
    def grid_of(self, n):
        return wait_until("%d entry orders" % n, lambda: len(self.open_orders("BUY")) == n
                          and self.open_orders("BUY"))

    def test_stop_loss_sells_a_used_up_grid_below_its_stop_price(self):
        # Two orders of 100 USDT use up a 200 USDT limit: the third would not fit.
        bot = self.start_bot(OPEN_ORDERS="2", DEPOSIT_LIMIT="200", STOPLOSS="2")
        first, second = self.grid_of(2)
        wave_stamp = first["clientOrderId"][12:22]
        self.sim.set_price(Decimal(second["price"]))
        wait_until("both entry orders filled", lambda: not self.open_orders("BUY"))
        wait_until("the take-profit", lambda: self.open_orders("SELL"))

        # The stop price the bot works out from the wave's buys: their cost with
        # the fee rate, less STOPLOSS percent, over the quantity net of fees.
        buys = [t for t in self.ledger() if t["side"] == "BUY"]
        self.assertEqual(len(buys), 2)
        qty = sum(Decimal(t["qty"]) - Decimal(t["commission"]) for t in buys)
        cost = sum(Decimal(t["quoteQty"]) for t in buys)
        rate = Decimal(self.account()["makerRate"]) * 100
        gross = cost + cost * rate / 100
        expected_stop = round_to((gross - gross * 2 / 100) / qty, 8)

        # Above the stop price the guard holds (the grid is used up) but
        # nothing is cancelled and nothing is sold.
        above = (expected_stop + 25).quantize(self.tick, rounding=ROUND_DOWN)
        self.sim.set_price(above)
        bot.wait_for(" Current BIDS : %s" % above, timeout=60)
        before = self.account()["orders"]
        for _ in range(3):
            bot.wait_for(" Current BIDS : %s" % above, timeout=60)
        self.assertEqual(self.account()["orders"], before)
        self.assertNotIn("STOPLOSS WORK", bot.output())
        tp = self.open_orders("SELL")
        self.assertEqual(len(tp), 1, tp)
        tp = tp[0]
        stop = Decimal(re.findall(r" STOPLOSS Price : ([0-9.]+)", bot.output())[-1])
        self.assertLessEqual(abs(stop - expected_stop), Decimal("1e-8"), (stop, expected_stop))

        # At the stop price: the take-profit goes, the free balance is sold 1 %
        # under the bid.
        at = stop.quantize(self.tick, rounding=ROUND_DOWN)
        self.sim.set_price(at)
        out = bot.wait_for(" TOTAL PROFIT : ", timeout=60)
        self.assertIn(" ! WARRNING ! STOPLOSS WORK!", out)
        orders = self.account()["orders"]
        old_tp = [o for o in orders if o["orderId"] == tp["orderId"]][0]
        self.assertEqual(old_tp["status"], "CANCELED")
        sales = [o for o in orders if o["side"] == "SELL" and o["orderId"] != tp["orderId"]]
        self.assertEqual(len(sales), 1, sales)
        sale = sales[0]
        self.assertEqual(sale["clientOrderId"],
                         first["clientOrderId"][:11] + "S" + wave_stamp + "N000")
        self.assertEqual(sale["type"], "LIMIT")
        self.assertEqual(sale["status"], "FILLED")
        self.assertEqual(Decimal(sale["price"]),
                         round_to(at - at / 100, -self.tick.as_tuple().exponent))
        self.assertIn(" + Order STOPLOSS SELL created ID : " + sale["clientOrderId"], out)
        # The whole free balance, cut to whole lots.
        self.assertEqual(Decimal(sale["origQty"]), qty.quantize(self.step, rounding=ROUND_DOWN))

        booked = self.assert_booked_as_the_ledger(out)
        self.assertLess(booked, 0)
        # Booked once: the total is this first wave's loss, in the output and in the file.
        total = Decimal(re.search(r" TOTAL PROFIT : (-?[0-9.]+) USDT", out).group(1))
        self.assertEqual(total, booked)
        # The file is written just after the lines are printed.
        def saved_profit():
            saved = self.folder.read("SETTINGS/USDT_BTC_LONG.ini")
            last = re.search(r"(?m)^last_profit=(.*)$", saved)
            return last and Decimal(last.group(1)) == booked and saved
        saved = wait_until("the booked profit in the settings file", saved_profit)
        self.assertEqual(Decimal(re.search(r"(?m)^total_profit=(.*)$", saved).group(1)), booked)

        # The next wave starts under the new price.
        new_grid = wait_until("the next wave's grid", lambda: [
            o for o in self.open_orders("BUY") if o["clientOrderId"][12:22] != wave_stamp])
        self.assertLess(Decimal(new_grid[0]["price"]), at)
        self.assertEqual(self.open_orders("SELL"), [])

    # --- auto-pause on the 24-hour change leaving its band

    PAUSED = " Price changed on 3.2% , bot USDT-BTC LONG paused"
    ENDED = " Bot USDT-BTC LONG: Autopause ended"
    HIGH = Decimal("30960")  # +3.2 % on the day's open of 30000

    def start_paused_bot(self, minutes):
        # Paused cycles are light; paced at 150 they stay under the exchange's
        # request weight per minute over the whole pause.
        bot = self.start_bot(HTTP_PAUSE="150", AUTO_PAUSE="1", PAUSE_PRICE_PERCENT="1",
                             pause_price_percent_low="-2", pause_price_percent_high="2",
                             pause_price_percent_time=str(minutes))
        placed = self.grid()
        self.assertEqual(self.sim.public("/api/v3/ticker/24hr", {"symbol": "BTCUSDT"})
                         .json()["priceChangePercent"], "0.000")
        self.sim.set_price(self.HIGH)
        self.assertEqual(self.sim.public("/api/v3/ticker/24hr", {"symbol": "BTCUSDT"})
                         .json()["priceChangePercent"], "3.200")
        wait_until("the grid cancelled", lambda: not self.open_orders("BUY"))
        wait_until("the pause notice", lambda: self.texts(self.PAUSED))
        return bot, placed

    def texts(self, text):
        return [m for m in self.sim.telegram() if m["text"] == text]

    @staticmethod
    def next_cycle(bot):
        return bot.wait_for(" Market price Bids : ", timeout=60).splitlines()[-1]

    @staticmethod
    def shows(line, price):
        return line.endswith(" Market price Bids : %.2f" % price)

    def buys_placed(self):
        return [o for o in self.account()["orders"] if o["side"] == "BUY"]

    def test_band_left_pauses_with_a_notice_every_cycle_until_minutes_after_its_return(self):
        bot, placed = self.start_paused_bot(minutes=1)
        self.assertTrue(all(o["status"] == "CANCELED" for o in self.buys_placed()))
        # The rule holds for several cycles: a notice in each, silent as the
        # alert settings ask, and no entry order. The status display shows
        # each cycle's bid.
        high_cycles = 0
        while high_cycles < 4:
            line = self.next_cycle(bot)
            high_cycles += self.shows(line, self.HIGH)
        self.sim.set_price(LONG_PRICE)
        returned = time.time()
        while True:
            line = self.next_cycle(bot)
            if self.shows(line, LONG_PRICE):
                break
            high_cycles += self.shows(line, self.HIGH)
        self.next_cycle(bot)
        paused = self.texts(self.PAUSED)
        self.assertEqual({m["disable_notification"] for m in paused}, {"true"})
        # One notice per cycle that read the high price, give or take the
        # cycle in flight at each move (its bid and its 24-hour change are
        # read at different moments).
        self.assertLessEqual(abs(len(paused) - high_cycles), 1, (len(paused), high_cycles))
        self.assertEqual(len(self.buys_placed()), len(placed))

        # Back inside the band the pause runs out a minute after the rule last
        # held; no entry order until then.
        def ended():
            buys = self.open_orders("BUY")
            done = self.texts(self.ENDED)  # read after the orders: sent before any new one
            self.assertTrue(done or not buys, "an entry order during the pause")
            return done
        done = wait_until("the end of the pause", ended, timeout=120)
        self.assertEqual(len(done), 1)
        self.assertEqual(done[0]["disable_notification"], "true")
        paused = self.texts(self.PAUSED)
        self.assertGreaterEqual(done[0]["date"] - paused[-1]["date"], 59)
        self.assertGreaterEqual(time.time() - returned, 50)
        again = self.grid()
        self.assertEqual([(Decimal(o["price"]), Decimal(o["origQty"])) for o in again],
                         self.expected_grid(LONG_PRICE))
        self.assertEqual(self.texts(self.PAUSED), paused, "no pause notice after the return")

    def test_with_no_pause_time_the_grid_waits_only_while_the_band_is_left(self):
        # Each cycle ends the pause of the last one before the rule starts it
        # again, so no entry order slips in between. These notices ring.
        self.folder.write("alerts.ini", set_ini_values(self.folder.read("alerts.ini"),
                                                       {"CheckBoxAutoPauseSilent": "0"}))
        _, placed = self.start_paused_bot(minutes=0)
        wait_until("several pause notices", lambda: len(self.texts(self.PAUSED)) >= 4)
        self.assertEqual({m["disable_notification"]
                          for m in self.texts(self.PAUSED) + self.texts(self.ENDED)}, {"false"})
        self.assertEqual(len(self.buys_placed()), len(placed))
        self.assertTrue(self.texts(self.ENDED))
        self.sim.set_price(LONG_PRICE)
        returned = time.monotonic()
        again = self.grid()
        self.assertLess(time.monotonic() - returned, 30)
        self.assertEqual([(Decimal(o["price"]), Decimal(o["origQty"])) for o in again],
                         self.expected_grid(LONG_PRICE))
        pause_texts = [m["text"] for m in self.sim.telegram()
                       if m["text"] in (self.PAUSED, self.ENDED)]
        self.assertEqual(pause_texts[-1], self.ENDED)


if __name__ == "__main__":
    unittest.main()
