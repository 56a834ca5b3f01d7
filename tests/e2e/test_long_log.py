"""A LONG bot whose log file can no longer be written: the failure is shown
once on the console, the bot keeps trading (a fill gets its take-profit), and
the log is written again once it can be."""

import glob
import os
import unittest
from decimal import Decimal

import test_long_wave
from harness import set_ini_values, wait_until


class LongLog(test_long_wave.LongWave):
    test_fresh_start_places_the_grid_the_settings_give = None
    test_start_while_holding_is_refused_with_its_notices = None
    test_fills_move_one_take_profit_then_the_wave_closes_with_the_ledger_profit = None

    def test_unwritable_log_does_not_stop_trading(self):
        # Every request logs its info lines, so the log is written all the time.
        self.folder.replace("alerts.ini", set_ini_values(
            self.folder.read("alerts.ini"), {"ExtentedInfo": "1", "Log": "1"}))
        bot = self.start_bot()
        first = self.grid()[0]
        logs = glob.glob(self.folder.file("LOG", "*.log"))
        self.assertEqual(len(logs), 1, logs)
        os.remove(logs[0])
        os.mkdir(logs[0])  # the log file turned into a folder

        def output():
            bot.printed()
            return bot.output()

        self.sim.set_price(Decimal(first["price"]))
        wait_until("a take-profit for the fill", lambda: len(self.open_orders("SELL")) == 1,
                   detail=lambda: output()[-3000:])
        out = output()
        self.assertEqual(out.count(" ! ERROR > Cannot open file"), 1, out[-3000:])
        self.assertNotIn("BOT FAILED", out)
        self.assertIsNone(bot.process.poll())

        os.rmdir(logs[0])
        wait_until("the log written again",
                   lambda: os.path.isfile(logs[0]) and os.path.getsize(logs[0]) > 0)


if __name__ == "__main__":
    unittest.main()
