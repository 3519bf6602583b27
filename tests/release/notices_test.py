"""THIRD-PARTY-NOTICES (scripts/release/notices.py) from the sample manifest, sources
and patches beside this file.

  python3 tests/release/notices_test.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(ROOT, "scripts", "release", "notices.py")
SOURCES = os.path.join(HERE, "sources.json")
RUNTIME = ["--runtime", "mingw-w64=10.0.0-3", "--runtime", "gcc-mingw-w64=12.2.0-14+b1"]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class SampleNotices(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zqtx-notices-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.out = os.path.join(self.dir, "THIRD-PARTY-NOTICES")

    def notices(self, *extra, patches=os.path.join(HERE, "patches")):
        return subprocess.run(
            [sys.executable, SCRIPT, "--sources", SOURCES,
             "--third-party", os.path.join(HERE, "third_party"), "--patches", patches,
             "--zlib-changes", os.path.join(ROOT, "plugin", "zlibchecksums"), "--version", "1.2.3",
             "--out", self.out, *extra],
            capture_output=True, text=True)

    def test_names_sources_changes_and_licences(self):
        result = self.notices()
        self.assertEqual(result.returncode, 0, result.stderr)
        text = read(self.out)
        expected = [
            "zlib 1.2.99", "libdeflate 1.99",
            "Debian version:   1:1.2.99-3+deb99u1\n", "Debian version:   1.99-1\n",
            "zlib_1.2.99.orig.tar.gz", "SHA-256 " + "1" * 64, "SHA-256 " + "3" * 64,
            "  - First-sample-fix.patch\n  - Second-sample-fix.patch",
            # the project's patch: its checksum, the files it changes, README's words
            "patch 0001-sample-check.patch, changing lib/sample.c.",
            "SHA-256 d1d011bb44ec36925d3dd3749a86c6f4e86fbda124950d4b1edf5df99e069a14",
            "sample() refuses a negative count, as the other library does.",
            # zlib's routed checksums, described by the project's own files
            "checksum_routes.c:", "original_adler32.c:", "original_crc32.c:",
            # each licence as the fetched source has it
            read(os.path.join(HERE, "third_party", "zlib", "LICENSE")).rstrip(),
            read(os.path.join(HERE, "third_party", "libdeflate", "COPYING")).rstrip(),
        ]
        for piece in expected:
            with self.subTest(piece=piece[:40]):
                self.assertIn(piece, text)
        self.assertNotIn("runtime", text)

    def test_windows_runtime_and_its_notice(self):
        notice = os.path.join(HERE, "runtime-copyright")
        result = self.notices(*RUNTIME, "--runtime-notice", notice)
        self.assertEqual(result.returncode, 0, result.stderr)
        text = read(self.out)
        self.assertIn("mingw-w64 runtime 10.0.0", text)
        self.assertIn("GPL-3.0-or-later WITH GCC-exception-3.1", text)
        self.assertIn("License: sample-runtime-licence\n The sample runtime's notice", text)
        self.assertNotIn("sample header", text)
        # The runtime's licences are in its notice; without it there is no release.
        result = self.notices(*RUNTIME)
        self.assertEqual(result.returncode, 1)
        self.assertIn("--runtime-notice", result.stderr)

    def test_refuses_a_patch_it_cannot_account_for(self):
        patches = os.path.join(self.dir, "patches")
        shutil.copytree(os.path.join(HERE, "patches"), patches)
        readme = os.path.join(patches, "README.md")
        with open(readme, "w", encoding="utf-8") as f:
            f.write("# Patches\n\nNothing described here.\n")
        result = self.notices(patches=patches)
        self.assertEqual(result.returncode, 1)
        self.assertIn("does not describe 0001-sample-check.patch", result.stderr)

        shutil.copy(os.path.join(HERE, "patches", "README.md"), readme)
        with open(os.path.join(patches, "libdeflate", "0001-sample-check.patch"), "a",
                  encoding="utf-8") as f:
            f.write(" // changed since the fetch\n")
        result = self.notices(patches=patches)
        self.assertEqual(result.returncode, 1)
        self.assertIn("is not the patch the fetched libdeflate carries", result.stderr)


if __name__ == "__main__":
    unittest.main()
