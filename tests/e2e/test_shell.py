"""The run shell of the real vantrel binary: arguments, banner, stop prompt,
single instance."""

import unittest

import os
import urllib.parse

from harness import (BANNER_TITLE, PROMPT, E2ETestCase, RequestSink, free_port, private_folder,
                     run_on_terminal)


class ShellTest(E2ETestCase):
    def test_missing_or_empty_argument_prints_nothing(self):
        for args in ([], ["USDT"], ["USDT", "BTC"], ["USDT", "", "LONG"], ["USDT", "BTC", ""]):
            with self.subTest(args=args):
                result = self.run_bot(args)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, "")

    def test_lower_case_direction_shows_banner_and_stop_prompt(self):
        result = self.run_bot(["USDT", "BTC", "long"], stdin="\n")
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.split("\n")
        self.assertEqual(lines[0], "")
        self.assertEqual(lines[1], BANNER_TITLE)
        self.assertTrue(lines[2].startswith(" ") and lines[3].startswith(" "), lines)
        self.assertEqual(lines[4:], ["", "", PROMPT, ""])
        self.assertNotIn("\x1b", result.stdout)  # NO_COLOR and not a terminal

    def test_stop_prompt_also_ends_at_end_of_input(self):
        result = self.run_bot(["USDT", "BTC", "long"], stdin=None, timeout=30)
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.endswith(PROMPT + "\n"), result.stdout)

    def test_second_instance_exits_after_banner_while_first_waits(self):
        first = self.start(["USDT", "BTC", "long"])
        first.wait_for(PROMPT)

        second = self.run_bot(["USDT", "BTC", "long"], stdin=None)
        self.assertEqual(second.returncode, 0)
        self.assertIn(BANNER_TITLE, second.stdout)
        self.assertNotIn(PROMPT, second.stdout)
        self.assertIsNone(first.process.poll(), "the first bot must still be waiting")

        other = self.run_bot(["USDT", "BTC", "short"], stdin=None)
        self.assertIn(PROMPT, other.stdout, "another direction is another bot")

        self.assertEqual(first.close_input(), 0)

        # Once the first has ended, the lock is free again.
        again = self.run_bot(["USDT", "BTC", "long"], stdin=None)
        self.assertIn(PROMPT, again.stdout)

    def test_colours_and_title_only_on_a_terminal_without_no_color(self):
        status, output = run_on_terminal(self.folder, ["USDT", "BTC", "long"],
                                         env={"NO_COLOR": None})
        self.assertEqual(status, 0)
        self.assertIn(b"\x1b]0;Vantrel : USDT-BTC : long : v. ", output)
        self.assertIn(b"\x1b[93;25m Automated Trading Bot for Binance", output)  # yellow
        self.assertIn(PROMPT.encode(), output)
        self.assertTrue(output.endswith(b"\x1b[0m"), output[-40:])  # terminal handed back

        status, output = run_on_terminal(self.folder, ["USDT", "BTC", "long"],
                                         env={"NO_COLOR": "1"})
        self.assertEqual(status, 0)
        self.assertIn(PROMPT.encode(), output)
        self.assertNotIn(b"\x1b", output)

        result = self.run_bot(["USDT", "BTC", "long"], stdin=None, env={"NO_COLOR": None})
        self.assertIn(PROMPT, result.stdout)
        self.assertNotIn("\x1b", result.stdout)  # a pipe is not a terminal

    def plant_lock_link(self):
        """A link where the lock file belongs makes the lock fail: the bot must
        refuse to follow it and report the failure."""
        target = self.folder.file("elsewhere")
        with open(target, "w") as f:
            f.write("keep")
        private = private_folder(self.folder.tmp)
        os.makedirs(private, mode=0o700, exist_ok=True)
        os.symlink(target, os.path.join(private, "vantrel-USDTBTCLONG.lock"))
        return target

    def test_failure_is_reported_notified_and_prompted(self):
        target = self.plant_lock_link()
        sink = RequestSink()
        self.addCleanup(sink.close)
        result = self.run_bot(["USDT", "BTC", "LONG"], stdin=None,
                              env={"VANTREL_TELEGRAM_URL": sink.url})
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.split("\n")
        self.assertEqual(lines[-3:], ["", PROMPT, ""], result.stdout)
        failure = lines[-4]
        self.assertTrue(failure.startswith(" ! ERROR > "), result.stdout)
        self.assertTrue(failure.endswith(" BOT FAILED "), result.stdout)
        with open(target) as f:
            self.assertEqual(f.read(), "keep")

        self.assertEqual(len(sink.paths), 1, sink.paths)
        path, _, query = sink.paths[0].partition("?")
        self.assertEqual(path, "/bot/sendMessage")
        fields = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        self.assertEqual(fields["chat_id"], "")
        self.assertEqual(fields["disable_notification"], "false")
        self.assertEqual(fields["parse_mode"], "html")
        message = failure[len(" ! ERROR > "):-len(" BOT FAILED ")]
        self.assertEqual(fields["text"], "Bot USDT-BTC LONG\n\nBOT FAILED: " + message)

    def test_unreachable_or_refused_telegram_only_prints_a_line(self):
        self.plant_lock_link()
        cases = {
            f"http://127.0.0.1:{free_port()}": "127.0.0.1",
            "http://telegram.example.com": "Plain http refused for host telegram.example.com",
        }
        for url, expected in cases.items():
            with self.subTest(url=url):
                result = self.run_bot(["USDT", "BTC", "LONG"], stdin=None,
                                      env={"VANTREL_TELEGRAM_URL": url})
                self.assertEqual(result.returncode, 0)
                error = [l for l in result.stdout.split("\n") if l.startswith("Telegramm send error : ")]
                self.assertEqual(len(error), 1, result.stdout)
                self.assertIn(expected, error[0])
                self.assertNotIn("sendMessage", error[0])
                self.assertTrue(result.stdout.endswith(PROMPT + "\n"), result.stdout)


if __name__ == "__main__":
    unittest.main()
