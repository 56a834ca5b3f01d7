"""A LONG bot whose log file can no longer be written: the failure is shown
once on the console, the bot keeps trading (a fill gets its take-profit), and
the log is written again once it can be."""

import glob
import os
import unittest
from decimal import Decimal

from harness import LongCase, wait_until


def turn_into_folder(path):
    """The log file becomes a folder. The bot may write the file again between
    the removal and the mkdir; then both are tried once more."""
    def done():
        try:
            os.remove(path)
        except FileNotFoundError:
            pass
        try:
            os.mkdir(path)
            return True
        except FileExistsError:
            return False
    wait_until("the log file turned into a folder", done)


class LongLog(LongCase):
    def test_unwritable_log_does_not_stop_trading(self):
        # Every request logs its info lines, so the log is written all the time.
        self.set_alerts(ExtentedInfo=1, Log=1)
        bot = self.start_bot()
        first = self.grid()[0]
        logs = glob.glob(self.folder.file("LOG", "*.log"))
        self.assertEqual(len(logs), 1, logs)
        turn_into_folder(logs[0])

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
