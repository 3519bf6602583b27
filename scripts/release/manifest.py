"""What went into a release, read from the files the build keeps: the source
manifest that scripts/fetch-sources.sh writes (third_party/sources.json), the pins
(cmake/pinned-sources.txt) and the compiler runtime that the Windows DLLs carry.
Shared by notices.py and sbom.py; every error names the file and the field."""

import json
import os
import re
import sys

# The pins are read, and files hashed, as the fetch does it.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import fetch_sources  # noqa: E402


class ReleaseError(Exception):
    pass


PACKAGE_FIELDS = ("package", "version", "debian_version", "suite", "folder", "license",
                  "license_file", "homepage", "debian_patches", "project_patches", "files")

# The two libraries compiled into every binary, in the order the texts name them.
LIBRARIES = ("zlib", "libdeflate")


def load_sources(path):
    """The manifest's packages by name, each checked for the fields the texts use."""
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        raise ReleaseError(f"{path}: {e}") from e
    if not isinstance(data, dict) or data.get("format") != 1:
        raise ReleaseError(f"{path}: not a format-1 source manifest")
    packages = {}
    for entry in data.get("packages", []):
        name = entry.get("package", "?")
        missing = [k for k in PACKAGE_FIELDS if k not in entry]
        if missing:
            raise ReleaseError(f"{path}: {name} lacks {', '.join(missing)}")
        upstream = [f for f in entry["files"] if f.get("kind") == "upstream"]
        if len(upstream) != 1:
            raise ReleaseError(f"{path}: {name} has {len(upstream)} upstream tarballs, not one")
        if not re.fullmatch(r"[0-9a-f]{64}", upstream[0].get("sha256", "")):
            raise ReleaseError(f"{path}: {name}'s upstream tarball has no SHA-256")
        packages[name] = entry
    for name in LIBRARIES:
        if name not in packages:
            raise ReleaseError(f"{path}: no {name}; run scripts/fetch-sources.sh")
    return packages


def upstream_file(package):
    return next(f for f in package["files"] if f.get("kind") == "upstream")


def load_pins(path):
    """The pins as {package: {key: value}}, from its `package.key = value` lines."""
    try:
        return fetch_sources.read_pins(path)
    except (OSError, fetch_sources.FetchError) as e:
        raise ReleaseError(f"{path}: {e}") from e


def check_against_pins(packages, pins, pins_path):
    """The manifest must describe the pinned sources: a stale fetch would put the
    wrong versions and checksums into the texts."""
    for name in LIBRARIES:
        pin = pins.get(name)
        if pin is None:
            raise ReleaseError(f"{pins_path}: no pin for {name}")
        package = packages[name]
        pairs = (("version", package["version"]),
                 ("orig-sha256", upstream_file(package)["sha256"]),
                 ("license", package["license"]),
                 ("license-file", package["license_file"]),
                 ("folder", package["folder"]))
        for key, value in pairs:
            if key not in pin:
                raise ReleaseError(f"{pins_path}: no {name}.{key}")
            if pin[key] != value:
                raise ReleaseError(
                    f"{name}.{key}: the pin says {pin[key]}, the fetched sources {value}; "
                    "run scripts/fetch-sources.sh")


sha256_of = fetch_sources.sha256_file


# The compiler runtime linked statically into the Windows DLLs, by the name dist.sh
# passes with its Debian version (--runtime NAME=VERSION). Each entry: what it is,
# its upstream version from the Debian one, its licence as SPDX names it (None when
# its parts carry many), its home page.
RUNTIME = {
    "mingw-w64": {
        "title": "mingw-w64 runtime",
        "parts": "the C runtime's start-up and support code (printf and string "
                 "conversions among them) and winpthreads, the threads library",
        "upstream": lambda v: re.sub(r"-[^-]*$", "", v),
        "license": None,
        "homepage": "https://www.mingw-w64.org/",
    },
    "gcc-mingw-w64": {
        "title": "GCC runtime libraries (libgcc, libstdc++)",
        "parts": "GCC's support routines and the C++ standard library",
        "upstream": lambda v: v.split("-", 1)[0],
        "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
        "homepage": "https://gcc.gnu.org/",
    },
}


def parse_runtime(items):
    """--runtime NAME=VERSION arguments as [(name, debian_version, entry)]."""
    runtime = []
    for item in items or []:
        name, sep, version = item.partition("=")
        if not sep or name not in RUNTIME or not version:
            raise ReleaseError(f"--runtime {item}: expected one of "
                               f"{', '.join(sorted(RUNTIME))} with =VERSION")
        runtime.append((name, version, RUNTIME[name]))
    return runtime
