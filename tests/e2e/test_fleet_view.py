"""vantrel-fleet over the working folders of four bots on one exchange-sim:
one trading, one paused, one stopped cleanly and one killed in the middle of
its grid, plus a folder that does not exist and a broken status file. The
bots share one temporary folder, as on a real machine, so the view can test
their instance locks."""

import json
import os
import signal
import subprocess
import unittest
from decimal import Decimal

import simctl
from harness import (E2E_WEIGHT_LIMIT, EXAMPLES, TIME_SCALE, E2ETestCase, Running, WorkFolder,
                     long_settings_file, program, wait_until)

SYMBOLS = [
    {"symbol": "BTCUSDT", "base": "BTC", "quote": "USDT", "tickSize": "0.01",
     "stepSize": "0.00001", "minQty": "0.00001", "minNotional": "5", "price": "30000"},
    {"symbol": "ETHUSDT", "base": "ETH", "quote": "USDT", "tickSize": "0.01",
     "stepSize": "0.0001", "minQty": "0.0001", "minNotional": "5", "price": "2000"},
    {"symbol": "BNBUSDT", "base": "BNB", "quote": "USDT", "tickSize": "0.1",
     "stepSize": "0.01", "minQty": "0.01", "minNotional": "5", "price": "300"},
    {"symbol": "XRPUSDT", "base": "XRP", "quote": "USDT", "tickSize": "0.0001",
     "stepSize": "1", "minQty": "1", "minNotional": "5", "price": "0.5"},
]


class FleetView(E2ETestCase):
    def setUp(self):
        super().setUp()
        program("vantrel")
        program("vantrel-fleet")
        config = self.folder.write("sim.json", json.dumps({"symbols": SYMBOLS}))
        self.sim = simctl.Sim("--weight-limit", str(E2E_WEIGHT_LIMIT), "--config", config)
        self.sim.start()
        self.addCleanup(self.sim.close)
        with open(os.path.join(EXAMPLES, "alerts.ini"), encoding="utf-8") as f:
            self.alerts = f.read()
        # One temporary folder for every bot and the view: where the locks live.
        self.env = {"TMPDIR": self.folder.tmp, "VANTREL_API_URL": self.sim.api_url,
                    "VANTREL_NTP_SERVERS": "127.0.0.1:%d" % self.sim.ntp_port}

    def bot_folder(self, base, **settings):
        folder = WorkFolder()
        self.addCleanup(folder.cleanup)
        keytool = subprocess.run([program("vantrel-keytool")], cwd=folder.path,
                                 input="%s\n%s\n" % (simctl.DEMO_API_KEY, simctl.DEMO_SECRET),
                                 capture_output=True, text=True, timeout=30, env=folder.env())
        self.assertEqual(keytool.returncode, 0, keytool.stderr)
        folder.write("alerts.ini", self.alerts)
        folder.write("SETTINGS/USDT_%s_LONG.ini" % base, long_settings_file(**settings))
        return folder

    def start_bot(self, folder, base):
        running = Running(folder, ["USDT", base, "LONG"], env=self.env)
        self._processes.append(running)
        return running

    def status(self, folder, base):
        path = folder.file("STATUS", "USDT_%s_LONG.json" % base)
        try:
            with open(path, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def orders_of(self, symbol, side):
        account = self.sim.state()["accounts"][0]
        return [o for o in account["openOrders"] if o["symbol"] == symbol and o["side"] == side]

    def grid_of(self, symbol):
        return self.orders_of(symbol, "BUY")

    def fleet(self, *args):
        return subprocess.run([program("vantrel-fleet")] + list(args), capture_output=True,
                              text=True, timeout=30 * TIME_SCALE,
                              env=self.folder.env(self.env))

    def test_each_state_and_the_key_figures(self):
        trading = self.bot_folder("BTC")
        paused = self.bot_folder("ETH", PAUSE="1")
        stopped = self.bot_folder("BNB", STOP="1")
        crashed = self.bot_folder("XRP")
        broken = self.bot_folder("BTC")
        broken.write("STATUS/USDT_DOGE_LONG.json", '{"version": 1, "quote": ')

        bots = {"BTC": self.start_bot(trading, "BTC"), "ETH": self.start_bot(paused, "ETH"),
                "BNB": self.start_bot(stopped, "BNB"), "XRP": self.start_bot(crashed, "XRP")}
        bots["ETH"].wait_for("PAUSE ON", timeout=60)
        bots["BNB"].wait_for("+ BOT STOP", timeout=60)
        self.assertEqual(bots["BNB"].close_input(), 0)
        for folder, base, symbol in ((trading, "BTC", "BTCUSDT"), (crashed, "XRP", "XRPUSDT")):
            wait_until(base + "'s grid", lambda: len(self.grid_of(symbol)) == 3)
            wait_until(base + "'s status after its grid",
                       lambda: (self.status(folder, base) or {}).get("openEntryOrders") == 3)
        # A wave for the trading bot: its first entry fills, a take-profit covers it.
        # (by symbol: two bots started in the same second share their order ids)
        self.sim.admin("POST", "/admin/fill", {
            "clientOrderId": self.grid_of("BTCUSDT")[0]["clientOrderId"], "symbol": "BTCUSDT"})
        take_profit = wait_until("the take-profit", lambda: self.orders_of("BTCUSDT", "SELL"))[0]
        wait_until("the status of the wave", lambda: (self.status(trading, "BTC") or {}).get(
            "takeProfitPrice") and self.status(trading, "BTC")["openEntryOrders"] == 3)
        bots["XRP"].process.send_signal(signal.SIGKILL)
        bots["XRP"].process.wait(timeout=30)
        self.assertEqual(self.status(paused, "ETH")["state"], "paused")
        self.assertEqual(self.status(stopped, "BNB")["state"], "stopped")

        missing = os.path.join(self.folder.path, "no-such-bot")
        folders = [trading.path, paused.path, stopped.path, crashed.path, broken.path, missing]
        table = self.fleet(*folders)
        self.assertEqual(table.returncode, 0, table.stderr)
        rows = {line.split()[0]: line.split() for line in table.stdout.splitlines()
                if line.startswith("USDT-")}
        self.assertEqual({pair: row[2] for pair, row in rows.items() if pair != "USDT-XRP"},
                         {"USDT-BTC": "trading", "USDT-ETH": "paused", "USDT-BNB": "stopped"})
        self.assertEqual(rows["USDT-XRP"][2:4], ["not", "running"])
        self.assertEqual(rows["USDT-BTC"][4], "3")  # open entry orders
        self.assertEqual(Decimal(rows["USDT-BTC"][5]), Decimal(take_profit["origQty"]))
        self.assertEqual(Decimal(rows["USDT-BTC"][6]), Decimal(take_profit["price"]))
        self.assertEqual(rows["USDT-BTC"][7:11], ["0", "USDT", "0", "USDT"])  # no wave booked yet
        self.assertIn(broken.file("STATUS", "USDT_DOGE_LONG.json") + ": not JSON", table.stdout)
        self.assertIn(missing + ": no such folder", table.stdout)
        self.assertTrue(table.stdout.splitlines()[-1].startswith("Machine budget in use:"))

        listed = self.fleet("--json", *folders)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        entries = json.loads(listed.stdout)
        by_pair = {e["pair"]: e for e in entries if "pair" in e}
        self.assertEqual({p: e["state"] for p, e in by_pair.items()},
                         {"USDT-BTC": "trading", "USDT-ETH": "paused", "USDT-BNB": "stopped",
                          "USDT-XRP": "not running"})
        btc = by_pair["USDT-BTC"]
        self.assertEqual(btc["pid"], bots["BTC"].process.pid)
        self.assertEqual(btc["host"], self.sim.api_url.split("://")[1])
        self.assertEqual(btc["openEntryOrders"], 3)
        self.assertEqual(Decimal(str(btc["position"])), Decimal(take_profit["origQty"]))
        self.assertIsNotNone(btc["waveAgeSeconds"])
        self.assertLess(btc["secondsSinceWrite"], 60)
        self.assertEqual(by_pair["USDT-XRP"]["reportedState"], "trading")
        self.assertEqual(sorted(e["error"] for e in entries if "error" in e),
                         ["no such folder", "not JSON"])

        nothing = self.fleet(missing)
        self.assertEqual(nothing.returncode, 1)
        self.assertIn("no such folder", nothing.stdout)

    def test_watch_repeats_until_its_input_ends(self):
        folder = self.bot_folder("BTC")
        bot = self.start_bot(folder, "BTC")
        wait_until("the first status", lambda: self.status(folder, "BTC"))
        view = Running(folder, ["--watch"], env=self.env, name="vantrel-fleet")
        self._processes.append(view)
        view.wait_for("Machine budget in use:", timeout=30)
        view.wait_for("Machine budget in use:", timeout=30)  # refreshed
        self.assertEqual(view.close_input(), 0)
        frames = view.output().count("Machine budget in use:")
        self.assertGreaterEqual(frames, 2)
        self.assertEqual(view.output().count("USDT-BTC"), frames)
        self.assertNotIn("\x1b[", view.output())  # not a terminal: plain output
        bot.stop()


if __name__ == "__main__":
    unittest.main()
