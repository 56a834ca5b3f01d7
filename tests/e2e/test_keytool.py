"""vantrel-keytool writes API.ini from standard input: private, other sections
kept, nothing secret printed, clear failures."""

import os
import stat
import subprocess
import unittest

import harness

KEY = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A"
SECRET = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"


class KeytoolTest(harness.E2ETestCase):
    def keytool(self, stdin, *args, umask=0o022):
        return subprocess.run(
            [harness.program("vantrel-keytool")] + list(args),
            cwd=self.folder.path,
            input=stdin,
            capture_output=True,
            text=True,
            timeout=30,
            env=self.folder.env(),
            umask=umask,
        )

    def test_writes_private_key_file_and_keeps_other_sections(self):
        self.folder.write("API.ini", "; desk notes\n[PROXY]\nhost=10.0.0.1\n[API]\nSECRET=old\n",
                          mode=0o644)
        # A permissive umask must not make the file readable by others.
        done = self.keytool(KEY + "\r\n " + SECRET + " \n", umask=0)
        self.assertEqual(done.returncode, 0, done.stderr)
        mode = stat.S_IMODE(os.stat(self.folder.file("API.ini")).st_mode)
        self.assertEqual(mode, 0o600)
        text = self.folder.read("API.ini")
        self.assertIn("SECRET=" + SECRET + "\n", text)
        self.assertIn("[PROXY]", text)
        self.assertIn("host=10.0.0.1", text)
        self.assertIn("; desk notes", text)
        lic = [line[4:] for line in text.splitlines() if line.startswith("LIC=")]
        self.assertEqual(len(lic), 1)
        self.assertRegex(lic[0], r"^[A-Za-z0-9+/]+=*$")
        self.assertNotIn(KEY, text)
        for shown in (done.stdout, done.stderr):
            self.assertNotIn(KEY, shown)
            self.assertNotIn(SECRET, shown)
            self.assertNotIn(lic[0], shown)
        self.assertFalse(os.path.exists(self.folder.file("API.ini.tmp")))

    def test_missing_input_fails_clearly_and_writes_nothing(self):
        for stdin, says in (("", "no API key"), ("\n" + SECRET + "\n", "no API key"),
                            (KEY + "\n", "no second line")):
            with self.subTest(stdin=stdin[:3]):
                done = self.keytool(stdin)
                self.assertEqual(done.returncode, 2)
                self.assertIn(says, done.stderr)
                self.assertNotIn(SECRET, done.stderr)
                self.assertFalse(os.path.exists(self.folder.file("API.ini")))

    def test_empty_secret_is_allowed_for_the_pem_key(self):
        done = self.keytool(KEY + "\n\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Private_key.pem", done.stdout)
        self.assertIn("SECRET=\n", self.folder.read("API.ini"))

    def test_help_and_unknown_arguments(self):
        done = self.keytool("", "--help")
        self.assertEqual(done.returncode, 0)
        self.assertIn("first line", done.stdout)
        done = self.keytool("", "--key=abc")
        self.assertEqual(done.returncode, 2)
        self.assertIn("unknown argument", done.stderr)


if __name__ == "__main__":
    unittest.main()
