"""The operator's and the market's hold on a LONG bot against exchange-sim:
the grid placed anew when the price runs away upwards, STOP honoured only once
the wave has closed, PAUSE holding every request back while the market moves,
and a bot killed in the middle of a wave that resumes it with ON_LOAD 1
without placing anything twice."""

import re
import unittest
from decimal import Decimal

from harness import (LONG_PRICE, LongCase, next_cycles, set_ini_values, through_proxy,
                     wait_until)


class LongControl(LongCase):
    def set_setting(self, key, value):
        text = self.folder.read("SETTINGS/USDT_BTC_LONG.ini")
        self.folder.replace("SETTINGS/USDT_BTC_LONG.ini", set_ini_values(text, {key: value}))

    def test_price_past_the_reload_price_places_the_grid_anew(self):
        bot = self.start_bot(RELOAD_ORDERS="2")
        old = {o["clientOrderId"] for o in self.grid()}
        high = LONG_PRICE * Decimal("1.021")  # above the reload price of +2 %
        self.sim.set_price(high)
        bot.wait_for(" Reloading orders", timeout=60)
        new = wait_until("the new grid", lambda: len(self.open_orders("BUY")) == 3 and not (
            {o["clientOrderId"] for o in self.open_orders("BUY")} & old) and self.open_orders("BUY"))
        self.assertEqual([(Decimal(o["price"]), Decimal(o["origQty"])) for o in new],
                         self.expected_grid(high))
        cancelled = [o for o in self.account()["orders"] if o["clientOrderId"] in old]
        self.assertTrue(all(o["status"] == "CANCELED" for o in cancelled))

    def test_stop_waits_for_the_take_profit_then_ends_flat_and_clears_the_save(self):
        bot = self.start_bot()
        first = self.grid()[0]
        self.sim.set_price(Decimal(first["price"]))
        tp = wait_until("the take-profit", lambda: self.open_orders("SELL"))[0]
        wait_until("the grid topped up", lambda: len(self.open_orders("BUY")) == 3)
        self.set_setting("STOP", "1")
        next_cycles(bot, 3)  # with STOP set the position is kept
        self.assertEqual([o["clientOrderId"] for o in self.open_orders("SELL")], [tp["clientOrderId"]])
        self.assertEqual(len(self.open_orders("BUY")), 3)
        self.sim.set_price(Decimal(tp["price"]))
        out = bot.wait_for(" Bot stoped ...", timeout=60)
        self.assertIn(" Work procedure Stop Bot", out)
        bot.wait_for("+ BOT STOP", timeout=30)
        self.assertEqual(self.account()["openOrders"], [])
        saved = self.folder.read("SETTINGS/USDT_BTC_LONG.ini")
        self.assertRegex(saved, r"(?m)^TimeFirstOrder=0$")
        self.assertIn("Bot USDT-BTC LONG stopped", [m["text"] for m in self.sim.telegram()])

    def test_pause_holds_every_request_back_until_it_is_lifted(self):
        proxy = through_proxy(self)  # the bot's exchange and Telegram traffic
        # Info lines on: the paused bot prints one for each read of its settings.
        self.set_alerts(ExtentedInfo=1)
        bot = self.start_bot()
        first = self.grid()[0]
        placed = [o["clientOrderId"] for o in self.account()["orders"]]
        self.set_setting("PAUSE", "1")
        bot.wait_for("PAUSE ON", timeout=30)
        # Every answer the bot had before printing the banner is noted by now.
        quiet_from = proxy.count()
        self.sim.set_price(Decimal(first["price"]))  # an entry fills meanwhile
        # Three rounds of the pause, each a second's wait and a read of the
        # settings: time for any request the pause let through.
        bot.printed()
        for _ in range(3):
            bot.wait_for("Loading Settings ...", timeout=30)
        self.assertEqual(proxy.entries()[quiet_from:], [], "requests while paused")
        self.assertEqual([o["clientOrderId"] for o in self.account()["orders"]], placed)
        self.assertEqual(next(o["status"] for o in self.account()["orders"]
                              if o["clientOrderId"] == first["clientOrderId"]), "FILLED")
        self.assertEqual(self.open_orders("SELL"), [])

        self.set_setting("PAUSE", "0")
        tp = wait_until("the take-profit over the fill", lambda: self.open_orders("SELL"))[0]
        self.assertGreaterEqual(Decimal(tp["origQty"]) + self.step, Decimal(first["origQty"]))
        self.assertLess(Decimal(self.account()["balances"]["BTC"]["free"]), self.step)
        next_cycles(bot, 2)
        banner = " " * 23 + "PAUSE ON" + " " * 23 + "\n"
        self.assertEqual(bot.output().count(banner), 1, bot.output()[-3000:])

    def test_killed_mid_wave_and_resumed_with_on_load(self):
        bot = self.start_bot()
        first = self.grid()[0]
        self.sim.set_price(Decimal(first["price"]))
        tp = wait_until("the take-profit", lambda: self.open_orders("SELL"))[0]
        wait_until("the grid topped up", lambda: len(self.open_orders("BUY")) == 3)
        before = sorted(o["clientOrderId"] for o in self.account()["openOrders"])
        placed = len(self.account()["orders"])
        bot.stop()  # SIGKILL: no chance to tidy up

        self.set_setting("ON_LOAD", "1")
        bot = self.start(["USDT", "BTC", "LONG"], env=self.env)
        bot.wait_for(" Market price Bids", timeout=60)
        bot.wait_for(" Market price Bids", timeout=60)  # a whole cycle after the resume
        after = sorted(o["clientOrderId"] for o in self.account()["openOrders"])
        self.assertEqual(after, before)
        self.assertEqual(len(self.account()["orders"]), placed, "nothing placed twice")
        self.assertEqual(self.open_orders("SELL")[0]["price"], tp["price"])
        # The resumed wave closes as the first process would have closed it.
        self.sim.set_price(Decimal(tp["price"]))
        out = bot.wait_for(" TOTAL PROFIT : ", timeout=60)
        booked = Decimal(re.search(r" LAST PROFIT : (-?[0-9.]+) USDT", out).group(1))
        self.assertGreater(booked, 0)


if __name__ == "__main__":
    unittest.main()
