"""The Telegram notices of a LONG run as exchange-sim's sink records them:
the statistics notice, the deposit and low-balance notices, the error
copies, and the notice of a failure that ends the bot. Each is checked for
its exact text, token, chat and silent flag; the silent switches are set
differently from test to test so both flag values show. No notice may ever
carry the API key or the secret."""

import re
import time
import unittest
from decimal import Decimal

import simctl
from harness import LONG_PRICE, LongCase, next_cycles, wait_until

TOKEN = "123456:e2e"  # what the base class writes into alerts.ini
CHAT = "42"


def plain(x):
    """The bot's plain number text of a double: 15 significant digits."""
    return "%.15g" % x


class LongNotices(LongCase):
    def setUp(self):
        super().setUp()
        # Runs before the sim is closed (clean-ups run last in, first out).
        self.addCleanup(self.assert_no_key_in_any_notice)

    def assert_no_key_in_any_notice(self):
        for m in self.sim.telegram():
            for field in ("text", "token", "chat_id"):
                for secret in (simctl.DEMO_API_KEY, simctl.DEMO_SECRET):
                    self.assertNotIn(secret, m[field] or "", m)

    def notices(self, pattern):
        return [m for m in self.sim.telegram() if re.fullmatch(pattern, m["text"], re.S)]

    def assert_sent(self, message, silent):
        self.assertEqual((message["token"], message["chat_id"], message["parse_mode"],
                          message["disable_notification"]),
                         (TOKEN, CHAT, "html", "true" if silent else "false"), message)

    def test_statistics_notice_shows_the_wave_as_it_stands(self):
        # alertTime 0 with an all-day window: due at once when switched on.
        self.set_alerts(CheckBoxStatistics=0, alertTime=0, alertTimeStart=8, alertTimeStop=8,
                        CheckBoxSendStatisticsSilent=0)
        started = time.monotonic()
        bot = self.start_bot()
        first = self.grid()[0]
        self.sim.set_price(Decimal(first["price"]))
        wait_until("the take-profit and the topped-up grid",
                   lambda: len(self.open_orders("SELL")) == 1 and len(self.open_orders("BUY")) == 3)
        next_cycles(bot, 2)  # the bot's balances now match the sim's
        statistics = r"Bot #USDT-BTC LONG\n\n Bot working time : .*"
        self.assertEqual(self.notices(statistics), [])
        hour = time.localtime().tm_hour
        self.set_alerts(CheckBoxStatistics=1)
        sent = wait_until("the statistics notice", lambda: self.notices(statistics))
        running = time.monotonic() - started
        next_cycles(bot, 2)
        if time.localtime().tm_hour == hour:  # a new hour is due a notice of its own
            self.assertEqual(len(self.notices(statistics)), 1, "once in the hour")

        account = self.account()
        balances = account["balances"]
        tp = self.open_orders("SELL")[0]
        total = 0.0
        for o in sorted((o for o in account["orders"] if o["side"] == "BUY"),
                        key=lambda o: o["clientOrderId"]):
            total += float(o["price"]) * float(o["origQty"])
        expected = ("Bot #USDT-BTC LONG\n\n"
                    " Bot working time : (\\d+) days (\\d+) hrs (\\d+) min (\\d+) sec\n" +
                    re.escape(" Current price : %s\n" % Decimal(first["price"]).quantize(self.tick) +
                              " Order price : %s\n" % Decimal(tp["price"]).quantize(self.tick) +
                              " Your balance : %.8f USDT  |  %.8f BTC\n"
                              % (Decimal(balances["USDT"]["free"]), Decimal(balances["BTC"]["free"])) +
                              " Your open order Buy : 3\n"
                              " Your open order Sell : 1\n"
                              " Limit not more than : 1000 USDT\n"
                              " Total in orders : %s USDT\n" % plain(total) +
                              " Last profit : 0.00000000 USDT\n"
                              " <b>TOTAL PROFIT : 0.00000000 USDT</b>"))
        self.assertRegex(sent[0]["text"], "^" + expected + "$")
        days, hours, minutes, seconds = map(int, re.match(expected, sent[0]["text"]).groups())
        self.assertEqual((days, hours), (0, 0))
        self.assertLessEqual(minutes * 60 + seconds, running)
        self.assert_sent(sent[0], silent=False)

    def test_deposit_notice_once_when_the_grid_is_used_up(self):
        self.set_alerts(CheckBoxLowDepositSilent=1)
        # Two orders of 100 fill a limit of 200; the third no longer fits.
        bot = self.start_bot(DEPOSIT_LIMIT="200")
        wait_until("two entry orders", lambda: len(self.open_orders("BUY")) == 2)
        next_cycles(bot, 2)
        self.assertEqual(len(self.open_orders("BUY")), 2)
        self.assertEqual(self.notices(r".*deposit.*"), [])
        self.sim.set_price(Decimal(self.open_orders("BUY")[-1]["price"]))
        sent = wait_until("the deposit notice",
                          lambda: self.notices("Bot USDT-BTC LONG: all deposit is in BTC"))
        self.assertEqual(len(self.open_orders("SELL")), 1)
        self.assertEqual(self.open_orders("BUY"), [])
        next_cycles(bot, 3)
        self.assertEqual(len(self.notices(r".*deposit.*")), 1, "once per wave")
        self.assert_sent(sent[0], silent=True)

    def test_low_balance_notice_once_with_the_balance_and_the_next_order(self):
        self.set_alerts(CheckBoxLowDepositSilent=0)
        self.sim.admin("POST", "/admin/balance", {"asset": "USDT", "free": "250"})
        bot = self.start_bot()
        wait_until("two entry orders", lambda: len(self.open_orders("BUY")) == 2)
        next_cycles(bot, 3)
        self.assertEqual(len(self.open_orders("BUY")), 2)
        # The bot's own arithmetic: the balance less each order it placed.
        (p1, q1), (p2, q2), (p3, q3) = self.expected_grid(LONG_PRICE)
        left = 250.0 - float(q1) * float(p1) - float(q2) * float(p2)
        text = ("Bot #USDT-BTC LONG\n\n You have low free balance of USDT\n\n"
                " Balance: %s USDT | Next order: %s USDT" % (plain(left), plain(float(q3) * float(p3))))
        sent = self.notices(re.escape(text))
        self.assertEqual(len(sent), 1, [m["text"] for m in self.sim.telegram()])
        self.assertEqual(len(self.notices(r".*low free balance.*")), 1, "once per run")
        self.assert_sent(sent[0], silent=False)

    def test_error_lines_are_copied_when_asked_for(self):
        self.set_alerts(ExtentedErrorsTG=1, CheckBoxSendErrorsSilent=0)
        self.sim.fault(kind="status", status=503, path="/api/v3/exchangeInfo", count=1)
        self.start_bot()
        self.grid()
        copies = self.notices(r"Bot #USDT-BTC LONG\n\n  >>>>> .*")
        self.assertEqual([m["text"] for m in copies[:2]],
                         ["Bot #USDT-BTC LONG\n\n  >>>>> HTTP Result Code : 503",
                          "Bot #USDT-BTC LONG\n\n  >>>>> Get Limit : HTTP Error Code : -1000"])
        for m in copies:
            self.assert_sent(m, silent=False)

    def test_refused_start_notices_take_their_own_silent_switches(self):
        self.set_alerts(CheckBoxSendErrorsSilent=0, CheckBoxStopBotSilent=1)
        self.sim.admin("POST", "/admin/balance", {"asset": "BTC", "free": "0.01"})
        bot = self.start_bot()
        bot.wait_for("+ BOT STOP", timeout=60)
        sent = self.sim.telegram()
        self.assertEqual([m["text"] for m in sent], ["Bot USDT-BTC LONG : need to hide BTC",
                                                      "Bot USDT-BTC LONG stopped"])
        self.assert_sent(sent[0], silent=False)
        self.assert_sent(sent[1], silent=True)

    def test_a_log_that_cannot_be_created_is_notified_once_and_trading_goes_on(self):
        # The log is a record, not a reason to stop: a file where the log
        # folder belongs once ended the bot with BOT FAILED.
        self.set_alerts(ExtentedErrorsTG=1, CheckBoxSendErrorsSilent=1)
        self.folder.write("LOG", "not a folder\n")
        bot = self.start_bot()
        self.grid()
        next_cycles(bot, 2)
        out = bot.output()
        message = re.search(r"(?m)^ ! ERROR > (Cannot create file .+) Write log$", out)
        self.assertIsNotNone(message, out)
        self.assertNotIn("BOT FAILED", out)
        sent = self.notices(r".*Cannot create file.*")
        self.assertEqual([m["text"] for m in sent],
                         ["Bot #USDT-BTC LONG\n\n  >>>>>  ! ERROR > %s Write log" % message.group(1)])
        self.assert_sent(sent[0], silent=True)

if __name__ == "__main__":
    unittest.main()
