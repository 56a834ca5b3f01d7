"""One wave on exchange-sim in each direction: the take-profit price the bot
derives from its fills and the profit it books must agree with the trades in
the sim's ledger, whether the fees are paid in the traded assets or in BNB."""

import os
import re
import shutil
import unittest
from decimal import Decimal

import simctl
from harness import E2ETestCase, program, round_to, set_ini_values, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
PROFIT = Decimal("0.5")
PRICE = "30000"


def settings_file(direction):
    """The example settings with one small entry order and no resume."""
    path = os.path.join(EXAMPLES, "SETTINGS", "USDT_BTC_%s.ini" % direction)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return set_ini_values(text, {"OPEN_ORDERS": "1", "HTTP_PAUSE": "10", "PROFIT": str(PROFIT),
                                 "ON_LOAD": "0", "ON_SAVE": "1", "DEPOSIT_ORDER": "100",
                                 "RELOAD_ORDERS": "50"})


class LedgerAgreement(E2ETestCase):
    def run_wave(self, direction, fees_in_bnb):
        program("vantrel")
        is_long = direction == "LONG"
        entry_side, exit_side = ("BUY", "SELL") if is_long else ("SELL", "BUY")
        # LONG keeps its profit in the quote asset, SHORT in the base asset.
        own_fee_asset, profit_asset = ("BTC", "USDT") if is_long else ("USDT", "BTC")
        sim, env = self.start_sim(PRICE)
        if not is_long:
            # A SHORT bot starts holding the base asset and (almost) no quote.
            sim.admin("POST", "/admin/balance", {"asset": "USDT", "free": "0"})
            sim.admin("POST", "/admin/balance", {"asset": "BTC", "free": "0.01"})
        if fees_in_bnb:
            sim.admin("POST", "/admin/balance", {"asset": "BNB", "free": "10"})
            sim.admin("POST", "/admin/fees", {"payFeesInBnb": True})
        settings = "SETTINGS/USDT_BTC_%s.ini" % direction
        self.folder.write(settings, settings_file(direction))
        shutil.copy(os.path.join(EXAMPLES, "alerts.ini"), self.folder.file("alerts.ini"))
        bot = self.start(["USDT", "BTC", direction], env=env)

        def account():
            return next(a for a in sim.state()["accounts"]
                        if a["apiKey"] == simctl.DEMO_API_KEY)

        def open_order(side):
            return next((o for o in account()["openOrders"] if o["side"] == side), None)

        def ledger():
            return [t for t in sim.admin("GET", "/admin/ledger")
                    if t["apiKey"] == simctl.DEMO_API_KEY]

        entry = wait_until("the entry order", lambda: open_order(entry_side))
        sim.fill(entry["clientOrderId"])
        exit_order = wait_until("the take-profit order", lambda: open_order(exit_side))
        maker = Decimal(account()["makerRate"]) * 100  # percent, as the bot holds it

        fills = [t for t in ledger() if t["clientOrderId"] == entry["clientOrderId"]]
        self.assertEqual(len(fills), 1)
        fill = fills[0]
        self.assertTrue(fill["isMaker"])
        qty, quote, fee = (Decimal(fill[k]) for k in ("qty", "quoteQty", "commission"))
        self.assertEqual(fill["commissionAsset"], "BNB" if fees_in_bnb else own_fee_asset)
        rate = Decimal("0.75") * maker if fees_in_bnb else maker
        if is_long:
            # Cost grossed up by the fee rate plus PROFIT, over the quantity held.
            held = qty - (qty * rate / 100 if fees_in_bnb else fee)
            cost = quote + quote * rate / 100
            expected = cost * (1 + PROFIT / 100) / held
        else:
            # Proceeds less the fee, over the quantity grossed up by rate and PROFIT.
            proceeds = quote - (quote * rate / 100 if fees_in_bnb else fee)
            gross_qty = qty + qty * rate / 100
            expected = proceeds / (gross_qty * PROFIT / 100 + gross_qty)
        self.assertEqual(Decimal(exit_order["price"]), round_to(expected, 2))

        sim.fill(exit_order["clientOrderId"])
        out = bot.wait_for(" TOTAL PROFIT : ", timeout=60)
        booked = Decimal(re.search(r" LAST PROFIT : (-?[0-9.]+) " + profit_asset, out).group(1))

        trades = ledger()
        exits = [t for t in trades if t["side"] == exit_side]
        self.assertEqual(len(exits), 1)
        self.assertEqual(exits[0]["commissionAsset"], "BNB" if fees_in_bnb else profit_asset)
        if is_long:
            sells = sum(Decimal(t["quoteQty"]) - (Decimal(t["commission"])
                        if t["commissionAsset"] == "USDT" else 0)
                        for t in trades if t["side"] == "SELL")
            buys = sum(Decimal(t["quoteQty"]) for t in trades if t["side"] == "BUY")
            expected_profit = sells - buys
        else:
            buys = sum(Decimal(t["qty"]) - (Decimal(t["commission"])
                       if t["commissionAsset"] == "BTC" else 0)
                       for t in trades if t["side"] == "BUY")
            sells = sum(Decimal(t["qty"]) for t in trades if t["side"] == "SELL")
            expected_profit = buys - sells
        self.assertEqual(booked, round_to(expected_profit, 8))
        self.assertGreater(booked, 0)

        # The booking prints the totals first and then saves them (small
        # figures in exponent form, such as 6.66E-6).
        def saved_total():
            m = re.search(r"(?m)^total_profit=(\S+)$", self.folder.read(settings))
            return m is not None and Decimal(m.group(1)) == booked
        wait_until("the saved profit", saved_total, 20)

    def test_long_fees_in_the_traded_assets(self):
        self.run_wave("LONG", fees_in_bnb=False)

    def test_long_fees_in_bnb(self):
        self.run_wave("LONG", fees_in_bnb=True)

    def test_short_fees_in_the_traded_assets(self):
        self.run_wave("SHORT", fees_in_bnb=False)

    def test_short_fees_in_bnb(self):
        self.run_wave("SHORT", fees_in_bnb=True)


if __name__ == "__main__":
    unittest.main()
