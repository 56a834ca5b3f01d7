"""The Windows programs (the cross build in build-windows) under Wine, against
the Linux exchange-sim on loopback: a LONG wave from grid to close, the second
bot for a pair stopped by the named mutex, requests signed with an RSA key,
and API.ini files that move between the two systems."""

import os
import shutil
import subprocess
import unittest
from decimal import Decimal

import harness
import simctl
from harness import BANNER_TITLE, LONG_PRICE, PROMPT, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, "..", "..", "scripts", "wine-run.sh")


def windows_dir():
    """The Windows build: VANTREL_WINDOWS_BUILD_DIR, else ../../build-windows."""
    return os.path.abspath(os.environ.get("VANTREL_WINDOWS_BUILD_DIR")
                           or os.path.join(HERE, "..", "..", "build-windows"))


def windows_program(name):
    if shutil.which("wine") is None:
        raise unittest.SkipTest("Wine is not installed (make windows-deps installs it)")
    path = os.path.join(windows_dir(), name + ".exe")
    if not os.path.exists(path):
        raise unittest.SkipTest(f"{name}.exe not built in {windows_dir()} (make windows)")
    return path


def wine_command(name):
    return [WINE_RUN, windows_dir(), windows_program(name)]


def run_windows(folder, name, args=(), stdin="", env=None, timeout=60):
    return subprocess.run(wine_command(name) + list(args), cwd=folder.path, input=stdin,
                          capture_output=True, text=True, timeout=timeout * harness.TIME_SCALE,
                          env=folder.env(env))


class WindowsLong(harness.LongCase):
    def setUp(self):
        windows_program("vantrel")  # skips before the sim starts
        super().setUp()

    def start_windows_bot(self, **overrides):
        self.folder.write("SETTINGS/USDT_BTC_LONG.ini", harness.long_settings_file(**overrides))
        bot = harness.Running(self.folder, ["USDT", "BTC", "LONG"], self.env,
                              command=wine_command("vantrel"))
        self._processes.append(bot)
        return bot

    def test_a_long_wave_from_grid_to_close_and_the_second_bot_stops_at_its_banner(self):
        # API.ini comes from the Linux key tool (start_sim): the Windows bot reads it.
        bot = self.start_windows_bot()
        first, second, third = self.grid()
        got = [(Decimal(o["price"]), Decimal(o["origQty"])) for o in (first, second, third)]
        self.assertEqual(got, self.expected_grid(LONG_PRICE))

        # A second bot for the same pair and direction: the named mutex exists
        # (error 183), so it ends right after its banner, without a prompt and
        # without a request.
        orders_before = len(self.account()["orders"])
        other = run_windows(self.folder, "vantrel", ["USDT", "BTC", "LONG"], env=self.env)
        self.assertEqual(other.returncode, 0, other.stderr)
        self.assertIn(BANNER_TITLE, other.stdout)
        self.assertNotIn(PROMPT, other.stdout)
        self.assertNotIn("Get", other.stdout)
        self.assertEqual(len(self.account()["orders"]), orders_before)

        # A fill is covered by the take-profit, which closes the wave.
        self.sim.set_price(Decimal(first["price"]))
        tp = wait_until("a take-profit over the fill", self.take_profit,
                        detail=lambda: bot.wait_for("", 1)[-3000:])
        self.assertGreaterEqual(Decimal(tp["origQty"]), Decimal(first["origQty"]) * Decimal("0.99"))
        self.assertGreater(Decimal(tp["price"]), Decimal(first["price"]) * Decimal("1.01"))
        self.sim.set_price(Decimal(tp["price"]))
        out = bot.wait_for(" TOTAL PROFIT : ", timeout=60)
        self.assertGreater(self.assert_booked_as_the_ledger(out), 0)

        # The files the Windows bot wrote are the ones the Linux bot reads:
        # the same names in the same folders, "\n" line ends.
        settings = self.folder.read("SETTINGS/USDT_BTC_LONG.ini")
        self.assertNotIn("\r", settings)
        self.assertIn("[SETTINGS]", settings)
        logs = os.listdir(self.folder.file("LOG"))
        self.assertEqual(len(logs), 1, logs)
        self.assertTrue(logs[0].endswith(".log"), logs)

    def test_requests_signed_with_the_rsa_key_are_accepted(self):
        key = self.folder.file("Private_key.pem")
        public = self.folder.file("public.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                        "rsa_keygen_bits:2048", "-out", key], check=True, capture_output=True)
        subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", public], check=True,
                       capture_output=True)
        self.sim.close()
        self.sim = simctl.Sim("--weight-limit", str(harness.E2E_WEIGHT_LIMIT),
                              "--rsa-public-key", public)
        self.sim.start()
        self.addCleanup(self.sim.close)
        self.sim.set_price(LONG_PRICE)
        self.env["VANTREL_API_URL"] = self.sim.api_url
        self.env["VANTREL_TELEGRAM_URL"] = self.sim.api_url
        self.env["VANTREL_NTP_SERVERS"] = "127.0.0.1:%d" % self.sim.ntp_port
        # An empty secret: every signed request goes out RSA-signed.
        done = run_windows(self.folder, "vantrel-keytool", stdin=simctl.DEMO_API_KEY + "\n\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.start_windows_bot()
        self.grid()


class WindowsKeyFiles(harness.E2ETestCase):
    KEY = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A"
    SECRET = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"

    def test_api_ini_moves_between_the_systems(self):
        stdin = self.KEY + "\r\n" + self.SECRET + "\n"
        self.folder.write("API.ini", "; desk notes\n[PROXY]\nhost=10.0.0.1\n")
        done = run_windows(self.folder, "vantrel-keytool", stdin=stdin)
        self.assertEqual(done.returncode, 0, done.stderr)
        from_windows = self.folder.read("API.ini")
        self.assertFalse(os.path.exists(self.folder.file("API.ini.tmp")))

        self.folder.write("API.ini", "; desk notes\n[PROXY]\nhost=10.0.0.1\n")
        done = self.run_bot([], stdin=stdin, name="vantrel-keytool")
        self.assertEqual(done.returncode, 0, done.stderr)
        # Byte for byte what the Linux tool writes, so the Linux bot reads it as its own.
        self.assertEqual(from_windows, self.folder.read("API.ini"))
        self.assertIn("SECRET=" + self.SECRET + "\n", from_windows)
        self.assertIn("[PROXY]\nhost=10.0.0.1\n", from_windows)
        # The other way, a Linux tool's API.ini read by the Windows bot, is
        # how every WindowsLong scenario starts.


if __name__ == "__main__":
    unittest.main()
