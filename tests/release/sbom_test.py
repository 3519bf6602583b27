"""The release's bill of materials (scripts/release/sbom.py), made from the sample
manifest beside this file, and the check that scripts/dist.sh runs on the real one.

  python3 tests/release/sbom_test.py
"""

import copy
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(ROOT, "scripts", "release", "sbom.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
import manifest  # noqa: E402
import sbom  # noqa: E402

SOURCES = os.path.join(HERE, "sources.json")
PINS = os.path.join(HERE, "pinned-sources.txt")
EPOCH = 1700000000  # 2023-11-14T22:13:20Z
RUNTIME = ["--runtime", "mingw-w64=10.0.0-3", "--runtime", "gcc-mingw-w64=12.2.0-14+b1"]


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


class SampleRelease(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zqtx-sbom-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.binaries = []
        for name, content in (("zlibqtx-windows-x86.dll", b"MZ sample"),
                              ("libzlibqtx-linux-x64.so", b"\x7fELF sample")):
            path = os.path.join(self.dir, name)
            with open(path, "wb") as f:
                f.write(content)
            self.binaries.append(path)

    def generate(self, out="sbom.json", sources=SOURCES, pins=PINS, epoch=EPOCH,
                 binaries=None, runtime=RUNTIME):
        out = os.path.join(self.dir, out)
        result = run("generate", "--sources", sources, "--pins", pins, "--version", "1.2.3",
                     "--commit", "0123abcd", "--epoch", str(epoch), "--out", out, *runtime,
                     *(binaries or self.binaries))
        return result, out

    def document(self, **kwargs):
        result, out = self.generate(**kwargs)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, encoding="utf-8") as f:
            return json.load(f)

    def test_sample_gives_a_complete_document(self):
        result, out = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        checked = run("check", out, "--sources", SOURCES, *self.binaries)
        self.assertEqual(checked.returncode, 0, checked.stderr)

        with open(out, encoding="utf-8") as f:
            doc = json.load(f)
        self.assertEqual(doc["creationInfo"]["created"], "2023-11-14T22:13:20Z")
        self.assertIn("0123abcd", doc["documentNamespace"])
        by_name = {p["name"]: p for p in doc["packages"]}
        for name, version, sha, licence in (("zlib", "1.2.99", "1" * 64, "Zlib"),
                                            ("libdeflate", "1.99", "3" * 64, "MIT")):
            with self.subTest(library=name):
                package = by_name[name]
                self.assertEqual(package["versionInfo"], version)
                self.assertEqual(package["checksums"],
                                 [{"algorithm": "SHA256", "checksumValue": sha}])
                self.assertEqual(package["licenseConcluded"], licence)
                self.assertEqual(package["licenseDeclared"], licence)
                self.assertEqual(package["downloadLocation"], "NOASSERTION")
        ids = {p["name"]: p["SPDXID"] for p in doc["packages"]}
        names = {p["SPDXID"]: p["name"] for p in doc["packages"]}
        pairs = {(r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
                 for r in doc["relationships"]}
        inside = {
            "zlibqtx-windows-x86.dll": ["zlib", "libdeflate", "mingw-w64 runtime",
                                        "GCC runtime libraries (libgcc, libstdc++)"],
            "libzlibqtx-linux-x64.so": ["zlib", "libdeflate"],
        }
        for binary, contained in inside.items():
            self.assertIn(("SPDXRef-DOCUMENT", "DESCRIBES", ids[binary]), pairs)
            got = {names[b] for (a, kind, b) in pairs if a == ids[binary] and kind == "CONTAINS"}
            self.assertEqual(got, set(contained), binary)
        self.assertEqual(by_name["libzlibqtx-linux-x64.so"]["licenseConcluded"], "MIT AND Zlib")
        self.assertEqual(by_name["mingw-w64 runtime"]["versionInfo"], "10.0.0")
        self.assertEqual(by_name["GCC runtime libraries (libgcc, libstdc++)"]["versionInfo"],
                         "12.2.0")

    def test_same_inputs_give_the_same_bytes(self):
        _, first = self.generate(out="a.json")
        # The same files elsewhere: only names and contents count.
        elsewhere = os.path.join(self.dir, "elsewhere")
        os.mkdir(elsewhere)
        copies = [shutil.copy(b, elsewhere) for b in self.binaries]
        _, second = self.generate(out="b.json", binaries=copies)
        with open(first, "rb") as a, open(second, "rb") as b:
            self.assertEqual(a.read(), b.read())
        later = self.document(out="c.json", epoch=EPOCH + 86400)
        self.assertEqual(later["creationInfo"]["created"], "2023-11-15T22:13:20Z")

    def test_check_names_each_fault(self):
        good = self.document()
        packages = manifest.load_sources(SOURCES)
        self.assertEqual(sbom.problems_in(good, packages, self.binaries), [])

        def package(doc, name):
            return next(p for p in doc["packages"] if p["name"] == name)

        def drop_contains(doc, binary, library):
            ids = {p["name"]: p["SPDXID"] for p in doc["packages"]}
            doc["relationships"] = [r for r in doc["relationships"] if not (
                r["spdxElementId"] == ids[binary] and r["relatedSpdxElement"] == ids[library])]

        faults = [
            ("wrong version of SPDX", lambda d: d.update(spdxVersion="SPDX-2.2"), "spdxVersion"),
            ("data licence", lambda d: d.update(dataLicense="MIT"), "dataLicense"),
            ("document id", lambda d: d.update(SPDXID="SPDXRef-DOC"), "SPDXID"),
            ("no name", lambda d: d.pop("name"), "no name"),
            ("namespace", lambda d: d.update(documentNamespace="zlibqtx#1"), "documentNamespace"),
            ("created", lambda d: d["creationInfo"].update(created="2023-11-14"), "created"),
            ("creators", lambda d: d["creationInfo"].update(creators=["me"]), "creators"),
            ("package version", lambda d: package(d, "libdeflate").pop("versionInfo"),
             "libdeflate has no versionInfo"),
            ("download location", lambda d: package(d, "zlib").update(
                downloadLocation="https://zlib.example/zlib.tar.gz"), "names a host"),
            ("licence", lambda d: package(d, "zlib").pop("licenseConcluded"),
             "zlib has no licenseConcluded"),
            ("files analyzed", lambda d: package(d, "zlib").pop("filesAnalyzed"),
             "packageVerificationCode"),
            ("duplicate id", lambda d: package(d, "libdeflate").update(
                SPDXID=package(d, "zlib")["SPDXID"]), "used twice"),
            ("bad id", lambda d: package(d, "zlib").update(SPDXID="SPDXRef-zlib_1"),
             "characters"),
            ("no CONTAINS", lambda d: drop_contains(d, "libzlibqtx-linux-x64.so", "libdeflate"),
             "libzlibqtx-linux-x64.so does not CONTAIN libdeflate"),
            ("no zlib", lambda d: package(d, "zlib").update(name="zlib-ng"),
             "no package names zlib"),
            ("version not the manifest's", lambda d: package(d, "zlib").update(versionInfo="1.3"),
             "zlib is version '1.3', the manifest says '1.2.99'"),
            ("tarball checksum", lambda d: package(d, "libdeflate")["checksums"][0].update(
                checksumValue="4" * 64), "libdeflate lacks the upstream tarball's SHA-256"),
            ("licence not the manifest's", lambda d: package(d, "libdeflate").update(
                licenseDeclared="BSD-2-Clause"), "libdeflate's licenseDeclared"),
            ("binary checksum", lambda d: package(d, "zlibqtx-windows-x86.dll")["checksums"][0]
             .update(checksumValue="5" * 64), "zlibqtx-windows-x86.dll: the document's SHA-256"),
            ("dangling relationship", lambda d: d["relationships"].append({
                "spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                "relatedSpdxElement": "SPDXRef-Nothing"}), "names no element"),
        ]
        for label, change, expected in faults:
            with self.subTest(label):
                doc = copy.deepcopy(good)
                change(doc)
                found = sbom.problems_in(doc, packages, self.binaries)
                self.assertTrue(any(expected in p for p in found), found)

    def test_command_fails_on_a_bad_document(self):
        doc = self.document()
        doc["relationships"] = [r for r in doc["relationships"]
                                if r["relationshipType"] != "CONTAINS"]
        path = os.path.join(self.dir, "bad.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        result = run("check", path)
        self.assertEqual(result.returncode, 1)
        self.assertIn("zlibqtx-windows-x86.dll does not CONTAIN zlib", result.stderr)
        with open(path, "w", encoding="utf-8") as f:
            f.write("{ not json")
        result = run("check", path)
        self.assertEqual(result.returncode, 1)
        self.assertIn("not JSON", result.stderr)

    def test_refuses_inputs_that_disagree(self):
        with open(PINS, encoding="utf-8") as f:
            pins = f.read()
        stale = os.path.join(self.dir, "pins.txt")
        with open(stale, "w", encoding="utf-8") as f:
            f.write(pins.replace("1" * 64, "9" * 64))
        result, _ = self.generate(pins=stale)
        self.assertEqual(result.returncode, 1)
        self.assertIn("zlib.orig-sha256", result.stderr)

        with open(SOURCES, encoding="utf-8") as f:
            sources = json.load(f)
        sources["packages"] = [p for p in sources["packages"] if p["package"] != "libdeflate"]
        partial = os.path.join(self.dir, "sources.json")
        with open(partial, "w", encoding="utf-8") as f:
            json.dump(sources, f)
        result, _ = self.generate(sources=partial)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no libdeflate", result.stderr)

        result, _ = self.generate(runtime=[])
        self.assertEqual(result.returncode, 1)
        self.assertIn("zlibqtx-windows-x86.dll: a DLL carries its runtime", result.stderr)


class RealManifest(unittest.TestCase):
    """What scripts/fetch-sources.sh wrote, with the pins it was fetched by (the build's:
    ZQTX_SOURCES_MANIFEST and ZQTX_PINS_FILE, as CTest sets them)."""

    def test_real_manifest_gives_a_complete_document(self):
        sources = os.environ.get("ZQTX_SOURCES_MANIFEST",
                                 os.path.join(ROOT, "third_party", "sources.json"))
        pins = os.environ.get("ZQTX_PINS_FILE", os.path.join(ROOT, "cmake", "pinned-sources.txt"))
        if not os.path.exists(sources):
            self.skipTest(f"no {sources}: scripts/fetch-sources.sh writes it")
        with tempfile.TemporaryDirectory(prefix="zqtx-sbom-") as d:
            binary = os.path.join(d, "libzlibqtx-linux-x64.so")
            with open(binary, "wb") as f:
                f.write(b"\x7fELF sample")
            out = os.path.join(d, "sbom.json")
            result = run("generate", "--sources", sources, "--pins", pins, "--version", "0",
                         "--out", out, binary)
            self.assertEqual(result.returncode, 0, result.stderr)
            checked = run("check", out, "--sources", sources, binary)
            self.assertEqual(checked.returncode, 0, checked.stderr)


if __name__ == "__main__":
    unittest.main()
