#!/usr/bin/env python3
"""The release's software bill of materials, an SPDX 2.3 JSON document, and its check.

  sbom.py generate --sources SOURCES.json --pins PINS --version V --out FILE
                   [--commit C] [--epoch SECONDS] [--runtime NAME=DEBIAN_VERSION ...]
                   BINARY...
  sbom.py check FILE [--sources SOURCES.json] [BINARY...]

generate: one package per binary (named as the file is named) and one per library
inside it: zlib and libdeflate in every binary, and for a .dll the compiler runtime
given with --runtime (mingw-w64, gcc-mingw-w64, with their Debian versions). The
libraries' versions, licences and upstream tarball checksums come from the source
manifest, checked against the pins. The same inputs give the same bytes: the
creation time is --epoch (SOURCE_DATE_EPOCH), the namespace is made of the version,
the commit and the checksums.

check: fails, naming each problem, unless FILE is an SPDX 2.3 document with the
fields this release needs; with --sources, its zlib and libdeflate must be the
manifest's; with binaries, their checksums must be the files'.
"""

import argparse
import datetime
import hashlib
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import manifest  # noqa: E402

PROJECT = "zlibqtx"
PROJECT_LICENSE = "Zlib"
NAMESPACE_BASE = "https://zlibqtx.invalid/spdx/"  # a name only: .invalid never resolves


def spdx_id(kind, name):
    return f"SPDXRef-{kind}-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def timestamp(epoch):
    moment = datetime.datetime.fromtimestamp(epoch, tz=datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def library_package(package):
    upstream = manifest.upstream_file(package)
    return {
        "SPDXID": spdx_id("Library", package["package"]),
        "name": package["package"],
        "versionInfo": package["version"],
        "packageFileName": upstream["name"],
        "downloadLocation": "NOASSERTION",
        "homepage": package["homepage"],
        "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256", "checksumValue": upstream["sha256"]}],
        "licenseConcluded": package["license"],
        "licenseDeclared": package["license"],
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "LIBRARY",
        "sourceInfo": f"Debian source package {package['package']} {package['debian_version']}"
                      + _patch_note(package),
        "externalRefs": [{
            "referenceCategory": "PACKAGE-MANAGER",
            "referenceType": "purl",
            "referenceLocator": "pkg:deb/debian/{}@{}?arch=source".format(
                package["package"], package["debian_version"].replace("+", "%2B")),
        }],
    }


def _patch_note(package):
    notes = []
    if package["debian_patches"]:
        notes.append("Debian's patches " + ", ".join(package["debian_patches"]))
    if package["project_patches"]:
        notes.append("the project's patches "
                     + ", ".join(p["name"] for p in package["project_patches"]))
    if package["package"] == "zlib":
        notes.append("adler32 and crc32 routed to libdeflate by the project "
                     "(see THIRD-PARTY-NOTICES)")
    return "; with " + "; ".join(notes) if notes else ""


def runtime_package(name, debian_version, entry):
    license = entry["license"] or "NOASSERTION"
    package = {
        "SPDXID": spdx_id("Runtime", name),
        "name": entry["title"],
        "versionInfo": entry["upstream"](debian_version),
        "downloadLocation": "NOASSERTION",
        "homepage": entry["homepage"],
        "filesAnalyzed": False,
        "licenseConcluded": license,
        "licenseDeclared": license,
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "LIBRARY",
        "sourceInfo": f"Debian's {name} packages, version {debian_version}, linked "
                      "statically: " + entry["parts"],
    }
    if entry["license"] is None:
        package["licenseComments"] = ("Its parts carry several licences; the Debian copyright "
                                      "file is reproduced in THIRD-PARTY-NOTICES.")
    return package


def generate(args):
    packages = manifest.load_sources(args.sources)
    manifest.check_against_pins(packages, manifest.load_pins(args.pins), args.pins)
    runtime = manifest.parse_runtime(args.runtime)

    libraries = [library_package(packages[n]) for n in manifest.LIBRARIES]
    runtimes = [runtime_package(*r) for r in runtime]
    binaries = []
    for path in args.binaries:
        name = os.path.basename(path)
        windows = name.endswith(".dll")
        if windows and not runtime:
            raise manifest.ReleaseError(f"{name}: a DLL carries its runtime; give --runtime")
        inside = libraries + (runtimes if windows else [])
        concluded = sorted({p["licenseConcluded"] for p in inside} | {PROJECT_LICENSE})
        binaries.append({
            "SPDXID": spdx_id("Binary", name),
            "name": name,
            "versionInfo": args.version,
            "packageFileName": name,
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": manifest.sha256_of(path)}],
            "licenseConcluded": ("NOASSERTION" if "NOASSERTION" in concluded
                                 else " AND ".join(concluded)),
            "licenseDeclared": PROJECT_LICENSE,
            "copyrightText": "NOASSERTION",
            "primaryPackagePurpose": "LIBRARY",
            "description": "The plug-in " + (
                "for Windows, installed as zlibqtx.dll" if windows
                else "for Linux, installed as libzlibqtx.so"),
            "_inside": [p["SPDXID"] for p in inside],
        })

    commit = args.commit or "unknown"
    digest = hashlib.sha256()
    for package in binaries + libraries + runtimes:
        digest.update(json.dumps(package, sort_keys=True).encode())
    relationships = []
    for binary in binaries:
        relationships.append({"spdxElementId": "SPDXRef-DOCUMENT",
                              "relationshipType": "DESCRIBES",
                              "relatedSpdxElement": binary["SPDXID"]})
    for binary in binaries:
        for inside in binary.pop("_inside"):
            relationships.append({"spdxElementId": binary["SPDXID"],
                                  "relationshipType": "CONTAINS",
                                  "relatedSpdxElement": inside})
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"{PROJECT}-{args.version}",
        "documentNamespace": f"{NAMESPACE_BASE}{PROJECT}-{args.version}-{commit}-"
                             f"{digest.hexdigest()[:16]}",
        "creationInfo": {
            "created": timestamp(args.epoch),
            "creators": [f"Tool: {PROJECT}-release-sbom-{args.version}"],
            "comment": f"Made by scripts/release/sbom.py from commit {commit}.",
        },
        "packages": binaries + libraries + runtimes,
        "relationships": relationships,
    }
    text = json.dumps(document, indent=2, ensure_ascii=False) + "\n"
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


# The check.

REQUIRED_PACKAGE_FIELDS = ("SPDXID", "name", "downloadLocation", "versionInfo",
                           "licenseConcluded", "licenseDeclared")


def problems_in(document, packages=None, binaries=()):
    """Every way `document` falls short, as sentences; empty when it is good."""
    found = []
    if not isinstance(document, dict):
        return ["the document is not a JSON object"]
    expect = {"spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT"}
    for key, value in expect.items():
        if document.get(key) != value:
            found.append(f"{key} is {document.get(key)!r}, not {value!r}")
    if not isinstance(document.get("name"), str) or not document.get("name"):
        found.append("the document has no name")
    namespace = document.get("documentNamespace")
    if not isinstance(namespace, str) or not re.match(r"^[a-z][a-z0-9+.-]*://\S+$", namespace) \
            or "#" in namespace:
        found.append(f"documentNamespace {namespace!r} is not an absolute URI without '#'")
    info = document.get("creationInfo")
    if not isinstance(info, dict):
        found.append("creationInfo is missing")
        info = {}
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", str(info.get("created", ""))):
        found.append(f"creationInfo.created {info.get('created')!r} is not YYYY-MM-DDThh:mm:ssZ")
    creators = info.get("creators")
    if not isinstance(creators, list) or not creators or not all(
            isinstance(c, str) and re.match(r"^(Tool|Organization|Person): \S", c)
            for c in creators):
        found.append("creationInfo.creators is not a list of 'Tool: ...', 'Organization: ...' "
                     "or 'Person: ...'")

    by_id = {}
    listed = document.get("packages")
    if not isinstance(listed, list) or not listed:
        found.append("the document lists no packages")
        listed = []
    for package in listed:
        if not isinstance(package, dict):
            found.append("a package is not a JSON object")
            continue
        label = package.get("name") or package.get("SPDXID") or "a package"
        for key in REQUIRED_PACKAGE_FIELDS:
            if not isinstance(package.get(key), str) or not package.get(key):
                found.append(f"package {label} has no {key}")
        ident = package.get("SPDXID", "")
        if isinstance(ident, str) and ident:
            if not re.fullmatch(r"SPDXRef-[A-Za-z0-9.-]+", ident):
                found.append(f"package {label}: SPDXID {ident!r} has characters SPDX refuses")
            if ident in by_id:
                found.append(f"SPDXID {ident} is used twice")
            by_id[ident] = package
        if package.get("filesAnalyzed", True) and "packageVerificationCode" not in package:
            found.append(f"package {label}: filesAnalyzed without a packageVerificationCode")
        if package.get("downloadLocation") not in ("NOASSERTION", "NONE"):
            found.append(f"package {label}: downloadLocation {package.get('downloadLocation')!r} "
                         "names a host; the release names none")
        for checksum in package.get("checksums", []):
            if checksum.get("algorithm") != "SHA256" or not re.fullmatch(
                    r"[0-9a-f]{64}", str(checksum.get("checksumValue", ""))):
                found.append(f"package {label}: checksum {checksum} is not a SHA256 in hex")

    relationships = document.get("relationships")
    if not isinstance(relationships, list):
        found.append("the document has no relationships")
        relationships = []
    pairs = set()
    for r in relationships:
        a, kind, b = r.get("spdxElementId"), r.get("relationshipType"), r.get("relatedSpdxElement")
        for end in (a, b):
            if end != "SPDXRef-DOCUMENT" and end not in by_id:
                found.append(f"relationship {a} {kind} {b} names no element of the document")
        pairs.add((a, kind, b))
    described = [b for (a, kind, b) in pairs if a == "SPDXRef-DOCUMENT" and kind == "DESCRIBES"]
    if not described:
        found.append("the document DESCRIBES no package")

    libraries = {p.get("name"): p for p in by_id.values() if p.get("name") in manifest.LIBRARIES}
    for name in manifest.LIBRARIES:
        if name not in libraries:
            found.append(f"no package names {name}")
    for ident in described:
        binary = by_id.get(ident, {})
        for name, library in libraries.items():
            if (ident, "CONTAINS", library["SPDXID"]) not in pairs:
                found.append(f"{binary.get('name', ident)} does not CONTAIN {name}")

    if packages is not None:
        for name, library in libraries.items():
            want = packages[name]
            if library.get("versionInfo") != want["version"]:
                found.append(f"{name} is version {library.get('versionInfo')!r}, the manifest "
                             f"says {want['version']!r}")
            sums = [c.get("checksumValue") for c in library.get("checksums", [])]
            if manifest.upstream_file(want)["sha256"] not in sums:
                found.append(f"{name} lacks the upstream tarball's SHA-256 from the manifest")
            for key in ("licenseConcluded", "licenseDeclared"):
                if library.get(key) != want["license"]:
                    found.append(f"{name}'s {key} is {library.get(key)!r}, the manifest says "
                                 f"{want['license']!r}")
    described_by_name = {by_id[i].get("name"): by_id[i] for i in described if i in by_id}
    for path in binaries:
        name = os.path.basename(path)
        package = described_by_name.get(name)
        if package is None:
            found.append(f"the document describes no {name}")
            continue
        sums = [c.get("checksumValue") for c in package.get("checksums", [])]
        if manifest.sha256_of(path) not in sums:
            found.append(f"{name}: the document's SHA-256 is not the file's")
    return found


def check(args):
    try:
        with open(args.file, encoding="utf-8") as f:
            document = json.load(f)
    except (OSError, ValueError) as e:
        raise manifest.ReleaseError(f"{args.file}: not JSON: {e}") from e
    packages = manifest.load_sources(args.sources) if args.sources else None
    found = problems_in(document, packages, args.binaries)
    for problem in found:
        print(f"{args.file}: {problem}", file=sys.stderr)
    if found:
        raise manifest.ReleaseError(f"{args.file}: {len(found)} problem(s)")
    print(f"{args.file}: SPDX 2.3, {len(document['packages'])} packages, "
          f"{len(document['relationships'])} relationships")


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    command = argv[0] if argv else ""
    parser = argparse.ArgumentParser(prog=f"sbom.py {command}",
                                     description=__doc__.split("\n\n")[0])
    if command == "generate":
        parser.add_argument("--sources", required=True)
        parser.add_argument("--pins", required=True)
        parser.add_argument("--version", required=True)
        parser.add_argument("--out", required=True)
        parser.add_argument("--commit", default="")
        parser.add_argument("--epoch", type=int, default=0)
        parser.add_argument("--runtime", action="append")
        parser.add_argument("binaries", nargs="+")
    elif command == "check":
        parser.add_argument("file")
        parser.add_argument("--sources")
        parser.add_argument("binaries", nargs="*")
    else:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    args = parser.parse_intermixed_args(argv[1:])
    try:
        (generate if command == "generate" else check)(args)
    except manifest.ReleaseError as e:
        print(f"sbom: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
