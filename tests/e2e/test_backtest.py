"""vantrel-backtest from the outside: the same trades as the live bot against
exchange-sim replaying the same candles, clear refusals of bad data, and a
sweep through the real program."""
import csv
import json
import os
import subprocess
import unittest
import zipfile
from decimal import Decimal

import simctl
from harness import (E2ETestCase, E2E_WEIGHT_LIMIT, long_settings_file, program, wait_until)

MINUTE = 60000
START = 1704067200000  # 2024-01-01

# (open, high, low, close) per minute. A candle closing at or above its open
# goes open, low, high, close; otherwise open, high, low, close. The flat
# stretches give the bot time to settle after each fill.
CANDLES = (
    [("30000", "30000", "30000", "30000")] * 3
    # through the first entry (29700), not the second (29403)
    + [("30000", "30000", "29600", "29650")]
    + [("29650", "29650", "29650", "29650")] * 2
    # through the take-profit (about 1 % over the cost)
    + [("29650", "30100", "29650", "30050")]
    + [("30050", "30050", "30050", "30050")] * 3
    # through the new wave's first two entries
    + [("30050", "30050", "29300", "29400")]
    + [("29400", "29400", "29400", "29400")] * 2
    + [("29400", "30200", "29400", "29900")]
    + [("29900", "29900", "29900", "29900")] * 2)
SPEED = 4  # a path step every 15 s / 4, long enough for the bot to settle on a busy machine


def write_candles(path, candles=CANDLES):
    with open(path, "w", encoding="utf-8") as f:
        f.write("openTime,open,high,low,close\n")
        for i, (o, h, l, c) in enumerate(candles):
            f.write("%d,%s,%s,%s,%s\n" % (START + i * MINUTE, o, h, l, c))


def backtest(args, cwd):
    return subprocess.run([program("vantrel-backtest")] + args, cwd=cwd, capture_output=True,
                          text=True, timeout=600)


def fills_of_backtest(out):
    with open(os.path.join(out, "trades.csv"), encoding="utf-8") as f:
        return [(r["side"], Decimal(r["price"]), Decimal(r["qty"])) for r in csv.DictReader(f)]


class BacktestMatchesLive(E2ETestCase):
    def test_the_backtest_trades_as_the_live_bot_does(self):
        program("vantrel")
        candles = self.folder.file("candles.csv")
        write_candles(candles)
        self.folder.write("settings.ini", long_settings_file())
        out = self.folder.file("backtest-out")
        run = backtest(["USDT", "BTC", "LONG", "--data", candles, "--settings",
                        self.folder.file("settings.ini"), "--out", out, "--quiet"],
                       self.folder.path)
        self.assertEqual(run.returncode, 0, run.stderr)
        expected = fills_of_backtest(out)
        sides = [side for side, _, _ in expected]
        self.assertEqual(sides, ["BUY", "SELL", "BUY", "BUY", "SELL"], expected)

        self.folder.write("market.json", json.dumps({"fillThrough": True}))
        sim = simctl.Sim("--weight-limit", str(E2E_WEIGHT_LIMIT), "--config",
                         self.folder.file("market.json"), "--path", "csv:" + candles,
                         "--speed", str(SPEED))
        sim.start()
        self.addCleanup(sim.close)
        keytool = self.run_bot([], stdin="%s\n%s\n" % (simctl.DEMO_API_KEY, simctl.DEMO_SECRET),
                               name="vantrel-keytool")
        self.assertEqual(keytool.returncode, 0, keytool.stderr)
        self.folder.write("SETTINGS/USDT_BTC_LONG.ini", long_settings_file())
        self.start(["USDT", "BTC", "LONG"], env={
            "VANTREL_API_URL": sim.api_url, "VANTREL_NTP_SERVERS": "127.0.0.1:%d" % sim.ntp_port})

        def live():
            return [(t["side"], Decimal(t["price"]), Decimal(t["qty"]))
                    for t in sim.admin("GET", "/admin/ledger")
                    if t["apiKey"] == simctl.DEMO_API_KEY]
        path_seconds = len(CANDLES) * 60 / SPEED
        wait_until("the live bot's fills", lambda: len(live()) >= len(expected),
                   timeout=path_seconds + 120, detail=lambda: str(live()))
        # The path's last steps pass without a further fill.
        last_close = Decimal(CANDLES[-1][3])
        wait_until("the end of the path", lambda: Decimal(
            sim.public("/api/v3/ticker/bookTicker", {"symbol": "BTCUSDT"}).json()["bidPrice"])
            == last_close, timeout=path_seconds + 120)
        self.assertEqual(live(), expected)


class BadData(E2ETestCase):
    def test_bad_data_is_refused_by_name_and_nothing_is_written(self):
        good = "%d,30000,30010,29990,30005,1,%d,30005,10,0.5,15000,0\n"
        self.folder.write("broken/a.csv", good % (START, START + MINUTE - 1)
                          + "%d,30000,oops,29990,30005,1,%d,1,1,1,1,0\n"
                          % (START + MINUTE, START + 2 * MINUTE - 1))
        self.folder.write("badzip/b.zip", "this is not a zip archive")
        os.makedirs(self.folder.file("empty"))
        self.folder.write("settings.ini", long_settings_file())
        cases = [("broken", "a.csv line 2"), ("badzip", "b.zip"), ("empty", "empty")]
        for folder, named in cases:
            with self.subTest(folder):
                out = self.folder.file("out-" + folder)
                run = backtest(["USDT", "BTC", "LONG", "--data", self.folder.file(folder),
                                "--settings", self.folder.file("settings.ini"), "--out", out],
                               self.folder.path)
                self.assertEqual(run.returncode, 2, run.stdout)
                self.assertIn(named, run.stderr)
                self.assertFalse(os.path.exists(os.path.join(out, "result.json")))


class Sweep(E2ETestCase):
    def test_a_sweep_runs_every_combination_and_ranks_them(self):
        # The data as the exchange's dumps give it: a zip holding the 12 columns.
        rows = []
        for i, (o, h, l, c) in enumerate(CANDLES):
            t = START + i * MINUTE
            rows.append("%d,%s,%s,%s,%s,1,%d,%s,10,0.5,1,0" % (t, o, h, l, c, t + MINUTE - 1, c))
        with zipfile.ZipFile(self.folder.file("BTCUSDT-1m-2024-01.zip"), "w",
                             zipfile.ZIP_DEFLATED) as z:
            z.writestr("BTCUSDT-1m-2024-01.csv", "\n".join(rows) + "\n")
        self.folder.write("settings.ini", long_settings_file())
        out = self.folder.file("sweep")
        run = backtest(["USDT", "BTC", "LONG", "--data", self.folder.file("BTCUSDT-1m-2024-01.zip"),
                        "--settings", self.folder.file("settings.ini"), "--out", out,
                        "--sweep", "PROFIT=0.5,1,5", "--jobs", "2", "--quiet"], self.folder.path)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(out, "sweep.csv"), encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(sorted(r["PROFIT"] for r in rows), ["0.5", "1", "5"])
        profits = [float(r["profit"]) for r in rows]
        self.assertEqual(profits, sorted(profits, reverse=True))
        # At 5 % no take-profit is reached on this path: nothing booked.
        self.assertEqual(next(r for r in rows if r["PROFIT"] == "5")["waves_closed"], "0")
        self.assertTrue(os.path.exists(os.path.join(out, "sweep.svg")))


if __name__ == "__main__":
    unittest.main()
