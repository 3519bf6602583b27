#!/usr/bin/env python3
"""scripts/fetch_sources.py against a small signed archive made here, with no network:
which revision it takes, what it skips and refuses, and what it leaves alone.

    python3 tests/fetch/fetch_sources_test.py [-v]
"""

import hashlib
import io
import json
import lzma
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FETCH = os.path.join(ROOT, "scripts", "fetch_sources.py")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def tarball(files, compression):
    """A tarball of {path: text}, in memory."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode=f"w:{compression}") as tar:
        for path, text in sorted(files.items()):
            data = text.encode()
            info = tarfile.TarInfo(path)
            info.size = len(data)
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


def patch_text(path, old, new):
    return (f"--- a/{path}\n+++ b/{path}\n@@ -1 +1 @@\n-{old}\n+{new}\n")


def tree_digest(folder):
    """Every file's path, mode and bytes under folder, as one digest."""
    h = hashlib.sha256()
    for base, dirs, files in sorted(os.walk(folder)):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(base, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            h.update(f"{os.path.relpath(path, folder)} {os.stat(path).st_mode}\n".encode())
            h.update(data)
    return h.hexdigest()


class Archive:
    """A Debian-style archive in a folder: pool files, one suite's signed index."""

    def __init__(self, folder, gnupg_home):
        self.folder = folder
        self.gnupg_home = gnupg_home
        self.stanzas = []

    def add(self, package, version, files, served=None):
        """Lists a source revision with {name: bytes}; writes to the pool those
        whose names are in served (default: all)."""
        directory = f"pool/main/{package[0]}/{package}"
        os.makedirs(os.path.join(self.folder, directory), exist_ok=True)
        sums = []
        for name, data in files.items():
            sums.append(f" {sha256(data)} {len(data)} {name}")
            if served is None or name in served:
                with open(os.path.join(self.folder, directory, name), "wb") as f:
                    f.write(data)
        self.stanzas.append(f"Package: {package}\nBinary: {package}1\nVersion: {version}\n"
                            "Format: 3.0 (quilt)\nChecksums-Sha256:\n" + "\n".join(sums) +
                            f"\nDirectory: {directory}\n")

    def publish(self, suite):
        dists = os.path.join(self.folder, "dists", suite)
        os.makedirs(os.path.join(dists, "main", "source"), exist_ok=True)
        index = lzma.compress("\n".join(self.stanzas).encode())
        with open(os.path.join(dists, "main", "source", "Sources.xz"), "wb") as f:
            f.write(index)
        release = (f"Origin: Debian\nLabel: Debian\nSuite: {suite}\nCodename: {suite}\n"
                   "Date: Sat, 21 Nov 2026 09:15:44 UTC\nComponents: main\nSHA256:\n"
                   f" {sha256(index)} {len(index)} main/source/Sources.xz\n")
        with open(os.path.join(dists, "Release"), "w") as f:
            f.write(release)
        subprocess.run(["gpg", "--homedir", self.gnupg_home, "--batch", "--yes", "--clearsign",
                        "-o", os.path.join(dists, "InRelease"), os.path.join(dists, "Release")],
                       check=True, capture_output=True)


class FetchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zqtx-fetch-test-")
        cls.gnupg = os.path.join(cls.tmp, "gnupg")
        os.mkdir(cls.gnupg, 0o700)
        gpg = ["gpg", "--homedir", cls.gnupg, "--batch"]
        subprocess.run(gpg + ["--passphrase", "", "--quick-gen-key", "zlibqtx test archive",
                              "ed25519", "sign", "never"], check=True, capture_output=True)
        cls.keyring = os.path.join(cls.tmp, "test-archive.gpg")
        with open(cls.keyring, "wb") as f:
            f.write(subprocess.run(gpg + ["--export"], check=True, capture_output=True).stdout)

        # One upstream release with three Debian revisions: -3 is listed but its
        # Debian tarball is not served, -2 is the newest whole one, -1 is older.
        cls.orig = tarball({"demo-1.0/greeting.txt": "hello\n", "demo-1.0/LICENSE": "free\n"}, "gz")
        cls.archive_dir = os.path.join(cls.tmp, "archive")
        archive = Archive(cls.archive_dir, cls.gnupg)
        orig_name = "demo_1.0.orig.tar.gz"
        for revision in ("1", "2", "3"):
            debian = tarball({
                "debian/patches/series": "# Debian's own\nrevision.patch\n",
                "debian/patches/revision.patch": patch_text("greeting.txt", "hello", f"hello -{revision}"),
            }, "xz")
            debian_name = f"demo_1.0-{revision}.debian.tar.xz"
            served = {orig_name} if revision == "3" else None
            archive.add("demo", f"1.0-{revision}", {orig_name: cls.orig, debian_name: debian}, served)
        # A library built from upstream alone when Debian's tarball is not served.
        cls.plain_orig = tarball({"plain-2.0/COPYING": "mit\n"}, "gz")
        archive.add("plain", "2.0-1", {"plain_2.0.orig.tar.gz": cls.plain_orig,
                                       "plain_2.0-1.debian.tar.xz": b"not served"},
                    served={"plain_2.0.orig.tar.gz"})
        archive.publish("trixie")

        cls.patches = os.path.join(cls.tmp, "patches")
        os.makedirs(os.path.join(cls.patches, "demo"))
        with open(os.path.join(cls.patches, "demo", "0001-project.patch"), "w") as f:
            f.write(patch_text("greeting.txt", "hello -2", "hello -2, patched"))

        # The apt configuration the fetch is given: one foreign entry, then Debian's.
        cls.apt_etc = os.path.join(cls.tmp, "etc-apt")
        os.makedirs(os.path.join(cls.apt_etc, "sources.list.d"))
        with open(os.path.join(cls.apt_etc, "sources.list"), "w") as f:
            f.write("deb http://packages.example.invalid/other noble main\n")
        cls.apt_file = os.path.join(cls.apt_etc, "sources.list.d", "debian.sources")
        with open(cls.apt_file, "w") as f:
            f.write("Types: deb\n"
                    f"URIs: file://{cls.archive_dir}\n"
                    "Suites: trixie trixie-updates\nComponents: main\n"
                    f"Signed-By: {cls.keyring}\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def pins(self, demo_sha=None):
        path = tempfile.mktemp(prefix="pins-", dir=self.tmp)
        common = "suites = trixie\nlicense = MIT\nhomepage = https://example.invalid/\n"
        text = ""
        for package, version, sha, patches, tested, license_file in (
                ("demo", "1.0", demo_sha or sha256(self.orig), "required", "1.0-1", "LICENSE"),
                ("plain", "2.0", sha256(self.plain_orig), "optional", "2.0-1", "COPYING")):
            text += (f"{package}.version = {version}\n{package}.debian-upstream = {version}\n"
                     f"{package}.orig-sha256 = {sha}\n{package}.debian-patches = {patches}\n"
                     f"{package}.tested = {tested}\n{package}.folder = {package}\n"
                     f"{package}.license-file = {license_file}\n")
            text += "".join(f"{package}.{line}\n" for line in common.splitlines())
        with open(path, "w") as f:
            f.write(text)
        return path

    def fetch(self, dest, pins=None, apt_etc=None, patches=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZQTX_")}
        return subprocess.run([sys.executable, FETCH, "--pins", pins or self.pins(), "--dest", dest,
                               "--patches", patches or self.patches, "--apt-etc", apt_etc or self.apt_etc],
                              capture_output=True, text=True, env=env)

    def test_takes_the_newest_served_revision_and_leaves_apt_alone(self):
        etc_before, system_before = tree_digest(self.apt_etc), tree_digest("/etc/apt")
        dest = os.path.join(self.tmp, "tp-newest")
        result = self.fetch(dest)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        out = result.stdout

        # The archive's address comes from the apt configuration it was given.
        self.assertIn(f"archive: file://{self.archive_dir} (from {self.apt_file})", out)
        # -3 misses its Debian tarball: one line, then -2, the newer of the rest.
        self.assertIn("demo: skipping 1.0-3: the archive does not serve", out)
        self.assertIn("demo_1.0-3.debian.tar.xz", out)
        self.assertIn("notice: demo 1.0-2 is newer than the tested 1.0-1", out)
        with open(os.path.join(dest, "demo", "greeting.txt")) as f:
            self.assertEqual(f.read(), "hello -2, patched\n")  # Debian's patch, then the project's
        # Optional Debian patches not served: upstream alone.
        self.assertIn("plain 2.0-1: the archive does not serve", out)
        self.assertTrue(os.path.isfile(os.path.join(dest, "plain", "COPYING")))

        with open(os.path.join(dest, "sources.json")) as f:
            manifest = {p["package"]: p for p in json.load(f)["packages"]}
        demo = manifest["demo"]
        self.assertEqual((demo["debian_version"], demo["tested_debian_version"], demo["suite"]),
                         ("1.0-2", "1.0-1", "trixie"))
        self.assertEqual(demo["debian_patches"], ["revision.patch"])
        self.assertEqual([p["name"] for p in demo["project_patches"]], ["0001-project.patch"])
        self.assertEqual({f["kind"]: f["name"] for f in demo["files"]},
                         {"upstream": "demo_1.0.orig.tar.gz", "debian": "demo_1.0-2.debian.tar.xz"})
        self.assertEqual(next(f for f in demo["files"] if f["kind"] == "upstream")["sha256"],
                         sha256(self.orig))
        self.assertEqual(manifest["plain"]["debian_patches"], [])

        self.assertEqual(tree_digest(self.apt_etc), etc_before)
        self.assertEqual(tree_digest("/etc/apt"), system_before)
        self.assertEqual(sorted(os.listdir(dest)), [".downloads", "demo", "plain", "sources.json"])

        # Once fetched, nothing touches the archive: a second run without it passes,
        # and so does one whose project patches changed.
        changed = os.path.join(self.tmp, "patches-changed")
        os.makedirs(os.path.join(changed, "demo"))
        with open(os.path.join(changed, "demo", "0001-project.patch"), "w") as f:
            f.write(patch_text("greeting.txt", "hello -2", "hello -2, changed"))
        hidden = self.archive_dir + ".away"
        os.rename(self.archive_dir, hidden)
        try:
            again = self.fetch(dest)
            rebuilt = self.fetch(dest, patches=changed)
        finally:
            os.rename(hidden, self.archive_dir)
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertIn("demo 1.0 (1.0-2): sources in place", again.stdout)
        self.assertNotIn("archive:", again.stdout)
        self.assertEqual(rebuilt.returncode, 0, rebuilt.stdout + rebuilt.stderr)
        self.assertIn("made again from the files fetched before", rebuilt.stdout)
        with open(os.path.join(dest, "demo", "greeting.txt")) as f:
            self.assertEqual(f.read(), "hello -2, changed\n")

    def test_refuses_an_upstream_tarball_that_is_not_the_pinned_one(self):
        dest = os.path.join(self.tmp, "tp-refused")
        wrong = "0" * 64
        result = self.fetch(dest, pins=self.pins(demo_sha=wrong))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(wrong, result.stderr)
        self.assertIn(sha256(self.orig), result.stderr)
        self.assertIn("Missing: third_party/demo", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(dest, "demo")))

    def test_refuses_a_file_that_differs_from_the_signed_index(self):
        dest = os.path.join(self.tmp, "tp-tampered")
        pool = os.path.join(self.archive_dir, "pool", "main", "d", "demo", "demo_1.0-2.debian.tar.xz")
        with open(pool, "rb") as f:
            original = f.read()
        with open(pool, "wb") as f:
            f.write(original[:-1] + bytes([original[-1] ^ 1]))
        try:
            result = self.fetch(dest)
        finally:
            with open(pool, "wb") as f:
                f.write(original)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("does not match the archive's signed index", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(dest, "demo")))

    def test_an_apt_configuration_without_debian_says_what_to_set(self):
        etc = os.path.join(self.tmp, "etc-foreign")
        os.makedirs(etc, exist_ok=True)
        with open(os.path.join(etc, "sources.list"), "w") as f:
            f.write("deb http://packages.example.invalid/other noble main\n"
                    f"deb file://{self.archive_dir} trixie-security main\n")
        result = self.fetch(os.path.join(self.tmp, "tp-foreign"), apt_etc=etc)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("names no Debian archive", result.stderr)
        self.assertIn("ZQTX_DEBIAN_ARCHIVE", result.stderr)

    def test_an_index_signed_by_another_key_is_not_used(self):
        other = os.path.join(self.tmp, "other-gnupg")
        os.mkdir(other, 0o700)
        gpg = ["gpg", "--homedir", other, "--batch"]
        subprocess.run(gpg + ["--passphrase", "", "--quick-gen-key", "someone else", "ed25519", "sign",
                              "never"], check=True, capture_output=True)
        keyring = os.path.join(self.tmp, "other.gpg")
        with open(keyring, "wb") as f:
            f.write(subprocess.run(gpg + ["--export"], check=True, capture_output=True).stdout)
        etc = os.path.join(self.tmp, "etc-other-key")
        os.makedirs(etc, exist_ok=True)
        with open(os.path.join(etc, "sources.list"), "w") as f:
            f.write(f"deb [signed-by={keyring}] file://{self.archive_dir} trixie main\n")
        result = self.fetch(os.path.join(self.tmp, "tp-other-key"), apt_etc=etc)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("skipping suite trixie", result.stdout)
        self.assertIn("not signed by a key in", result.stdout)


if __name__ == "__main__":
    unittest.main()
