"""A LONG wave on exchange-sim: the take-profit price the bot derives from its
fills and the profit it books must agree with the trades in the sim's ledger,
whether the fees are paid in the traded assets or in BNB."""

import os
import re
import shutil
import time
import unittest
from decimal import ROUND_HALF_UP, Decimal

import simctl
from harness import E2ETestCase, program

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
PROFIT = Decimal("0.5")
PRICE = "30000"


def settings_file():
    """The example LONG settings with one small entry order and no resume."""
    with open(os.path.join(EXAMPLES, "SETTINGS", "USDT_BTC_LONG.ini"), encoding="utf-8") as f:
        text = f.read()
    for key, value in (("OPEN_ORDERS", "1"), ("HTTP_PAUSE", "10"), ("PROFIT", str(PROFIT)),
                       ("ON_LOAD", "0"), ("ON_SAVE", "1"), ("DEPOSIT_ORDER", "100"),
                       ("RELOAD_ORDERS", "50")):
        text, n = re.subn(r"(?m)^%s=.*$" % key, "%s=%s" % (key, value), text)
        assert n == 1, key
    return text


def wait_until(what, probe, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def round_to(x, places):
    return x.quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP)


class LedgerAgreement(E2ETestCase):
    def run_wave(self, fees_in_bnb):
        sim = simctl.Sim()
        sim.start()
        self.addCleanup(sim.close)
        sim.set_price(PRICE)
        if fees_in_bnb:
            sim.admin("POST", "/admin/balance", {"asset": "BNB", "free": "10"})
            sim.admin("POST", "/admin/fees", {"payFeesInBnb": True})

        keytool = self.run_bot([], stdin="%s\n%s\n" % (simctl.DEMO_API_KEY, simctl.DEMO_SECRET),
                               name="vantrel-keytool")
        self.assertEqual(keytool.returncode, 0, keytool.stderr)
        self.folder.write("SETTINGS/USDT_BTC_LONG.ini", settings_file())
        shutil.copy(os.path.join(EXAMPLES, "alerts.ini"), self.folder.file("alerts.ini"))
        env = {"VANTREL_API_URL": sim.api_url,
               "VANTREL_NTP_SERVERS": "127.0.0.1:%d" % sim.ntp_port}
        bot = self.start(["USDT", "BTC", "LONG"], env=env)

        def account():
            return next(a for a in sim.state()["accounts"]
                        if a["apiKey"] == simctl.DEMO_API_KEY)

        def open_order(side):
            return next((o for o in account()["openOrders"] if o["side"] == side), None)

        buy = wait_until("the entry order", lambda: open_order("BUY"))
        sim.fill(buy["clientOrderId"])
        sell = wait_until("the take-profit order", lambda: open_order("SELL"))
        maker = Decimal(account()["makerRate"]) * 100  # percent, as the bot holds it

        # Take-profit from the buy fill: cost grossed up by the fee rate plus
        # PROFIT, over the quantity held.
        fills = [t for t in sim.admin("GET", "/admin/ledger")
                 if t["apiKey"] == simctl.DEMO_API_KEY and t["clientOrderId"] == buy["clientOrderId"]]
        self.assertEqual(len(fills), 1)
        fill = fills[0]
        qty, quote, fee = (Decimal(fill[k]) for k in ("qty", "quoteQty", "commission"))
        if fees_in_bnb:
            self.assertEqual(fill["commissionAsset"], "BNB")
            rate = Decimal("0.75") * maker
            held = qty - qty * rate / 100
        else:
            self.assertEqual(fill["commissionAsset"], "BTC")
            rate = maker
            held = qty - fee
        cost = quote + quote * rate / 100
        expected_tp = round_to(cost * (1 + PROFIT / 100) / held, 2)
        self.assertEqual(Decimal(sell["price"]), expected_tp)

        sim.fill(sell["clientOrderId"])
        out = bot.wait_for(" TOTAL PROFIT : ", timeout=60)
        booked = Decimal(re.search(r" LAST PROFIT : (-?[0-9.]+) USDT", out).group(1))

        ledger = [t for t in sim.admin("GET", "/admin/ledger")
                  if t["apiKey"] == simctl.DEMO_API_KEY]
        sells = [t for t in ledger if t["side"] == "SELL"]
        self.assertEqual(len(sells), 1)
        sale = sells[0]
        self.assertEqual(sale["commissionAsset"], "BNB" if fees_in_bnb else "USDT")
        proceeds = Decimal(sale["quoteQty"])
        if sale["commissionAsset"] == "USDT":
            proceeds -= Decimal(sale["commission"])
        spent = sum(Decimal(t["quoteQty"]) for t in ledger if t["side"] == "BUY")
        self.assertEqual(booked, round_to(proceeds - spent, 8))
        self.assertGreater(booked, 0)

        # The booking prints the totals first and then saves them.
        saved = re.compile(r"(?m)^total_profit=%s$" % re.escape(format(booked.normalize(), "f")))
        wait_until("the saved profit",
                   lambda: saved.search(self.folder.read("SETTINGS/USDT_BTC_LONG.ini")), 20)

    def test_fees_in_the_traded_assets(self):
        program("vantrel")
        self.run_wave(fees_in_bnb=False)

    def test_fees_in_bnb(self):
        program("vantrel")
        self.run_wave(fees_in_bnb=True)


if __name__ == "__main__":
    unittest.main()
