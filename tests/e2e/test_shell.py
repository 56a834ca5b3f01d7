"""The run shell of the real vantrel binary: arguments, banner, stop prompt,
single instance."""

import unittest

from harness import BANNER_TITLE, PROMPT, E2ETestCase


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
        result = self.run_bot(["USDT", "BTC", "LONG"], stdin=None, timeout=30)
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


if __name__ == "__main__":
    unittest.main()
