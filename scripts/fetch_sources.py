#!/usr/bin/env python3
"""Fetches the sources of zlib and libdeflate that every target compiles into the
plug-in, from the Debian archive that the machine's apt configuration names.

What to fetch comes from cmake/pinned-sources.txt: an upstream version and the
SHA-256 of its upstream tarball, not a Debian revision. Debian replaces the
revisions a suite serves, so the fetch lists the revisions of the pinned upstream
version in the pinned suites (from their signed Sources indexes), newest first, and
takes the first whose files the archive serves. Every file is checked against the
signed index, the upstream tarball also against the pin.

Nothing here writes outside the destination folder and the work folder beside it:
the machine's apt configuration is only read.
"""

import argparse
import email.utils
import functools
import hashlib
import json
import lzma
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
STAMP = ".zqtx-source"
MANIFEST = "sources.json"

# Suites of Debian's main archive, by codename or by role; -updates,
# -backports and -proposed-updates live in the same archive, -security does not.
DEBIAN_SUITES = {
    "buster", "bullseye", "bookworm", "trixie", "forky", "duke", "sid",
    "oldoldstable", "oldstable", "stable", "testing", "unstable", "experimental",
}
SUITE_SUFFIXES = ("-updates", "-backports", "-proposed-updates", "-backports-sloppy")


class FetchError(Exception):
    pass


def log(text):
    print(text, flush=True)


# --- the pins -------------------------------------------------------------------

PIN_KEYS = ("version", "debian-upstream", "orig-sha256", "debian-patches", "tested",
            "suites", "folder", "license", "license-file", "homepage")


def read_pins(path):
    """Reads `package.key = value` lines into {package: {key: value}}, in file order."""
    pins = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            m = re.fullmatch(r"([a-z0-9][a-z0-9+.-]*)\.([a-z0-9-]+)\s*=\s*(.*)", line)
            if not m:
                raise FetchError(f"{path}:{number}: not a `package.key = value` line")
            package, key, value = m.groups()
            if key not in PIN_KEYS:
                raise FetchError(f"{path}:{number}: unknown key {key}")
            pins.setdefault(package, {})[key] = value.strip()
    for package, pin in pins.items():
        missing = [k for k in PIN_KEYS if k not in pin]
        if missing:
            raise FetchError(f"{path}: {package} lacks {', '.join(missing)}")
        if pin["debian-patches"] not in ("required", "optional"):
            raise FetchError(f"{path}: {package}.debian-patches is required or optional")
        if not re.fullmatch(r"[0-9a-f]{64}", pin["orig-sha256"]):
            raise FetchError(f"{path}: {package}.orig-sha256 is not a SHA-256")
        pin["suites"] = pin["suites"].split()
    return pins


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def project_patches(patches_dir, package):
    folder = os.path.join(patches_dir, package)
    if not os.path.isdir(folder):
        return []
    names = sorted(n for n in os.listdir(folder) if n.endswith(".patch"))
    return [(n, sha256_file(os.path.join(folder, n))) for n in names]


# --- the stamp each fetched tree carries -----------------------------------------

def write_stamp(path, package, pin, used):
    lines = [
        f"package {package}",
        f"version {pin['version']}",
        f"orig-sha256 {pin['orig-sha256']}",
        f"debian-version {used['debian_version']}",
        f"suite {used['suite']}",
    ]
    lines += [f"file {f['sha256']} {f['size']} {f['kind']} {f['name']}" for f in used["files"]]
    lines += [f"debian-patch {name}" for name in used["debian_patches"]]
    lines += [f"patch {digest} {name}" for name, digest in used["project_patches"]]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def read_stamp(path):
    stamp = {"files": [], "debian_patches": [], "project_patches": []}
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    for line in lines:
        key, _, rest = line.partition(" ")
        if key == "file":
            digest, size, kind, name = rest.split(" ", 3)
            stamp["files"].append({"name": name, "kind": kind, "sha256": digest, "size": int(size)})
        elif key == "debian-patch":
            stamp["debian_patches"].append(rest)
        elif key == "patch":
            digest, name = rest.split(" ", 1)
            stamp["project_patches"].append((name, digest))
        else:
            stamp[key.replace("-", "_")] = rest
    return stamp


def is_pinned_release(stamp, package, pin):
    """The tree is the pinned upstream tarball, with Debian's patches where the pin
    requires them."""
    if stamp is None:
        return False
    if (stamp.get("package"), stamp.get("version"), stamp.get("orig_sha256")) != (
            package, pin["version"], pin["orig-sha256"]):
        return False
    return pin["debian-patches"] != "required" or any(f["kind"] == "debian" for f in stamp["files"])


def stamp_is_current(stamp, package, pin, patches):
    """Current: the pinned release with exactly today's project patches."""
    return is_pinned_release(stamp, package, pin) and stamp["project_patches"] == patches


# --- where the archive is --------------------------------------------------------

def parse_one_line_sources(path):
    entries = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            m = re.match(r"(deb|deb-src)\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s*(.*)", line)
            if not m:
                continue
            options = {}
            for option in (m.group(2) or "").split():
                key, _, value = option.partition("=")
                options[key.lower()] = value
            entries.append({
                "file": path, "types": [m.group(1)], "uris": [m.group(3)],
                "suites": [m.group(4)], "components": m.group(5).split(),
                "signed-by": options.get("signed-by", ""), "enabled": True,
            })
    return entries


def parse_deb822_sources(path):
    entries = []
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for stanza in re.split(r"\n\s*\n", text):
        fields = deb822_fields("\n".join(l for l in stanza.splitlines() if not l.startswith("#")))
        if "uris" not in fields:
            continue
        signed_by = fields.get("signed-by", "")
        entries.append({
            "file": path, "types": fields.get("types", "").split(),
            "uris": fields["uris"].split(), "suites": fields.get("suites", "").split(),
            "components": fields.get("components", "").split(),
            # An inline key block is not a file; only a path is used.
            "signed-by": "" if "\n" in signed_by else signed_by,
            "enabled": fields.get("enabled", "yes").lower() not in ("no", "false", "0"),
        })
    return entries


def apt_entries(apt_etc):
    entries = []
    main = os.path.join(apt_etc, "sources.list")
    if os.path.isfile(main):
        entries += parse_one_line_sources(main)
    parts = os.path.join(apt_etc, "sources.list.d")
    if os.path.isdir(parts):
        for name in sorted(os.listdir(parts)):
            path = os.path.join(parts, name)
            if name.endswith(".list"):
                entries += parse_one_line_sources(path)
            elif name.endswith(".sources"):
                entries += parse_deb822_sources(path)
    return entries


def is_debian_suite(suite):
    base = suite
    for suffix in SUITE_SUFFIXES:
        if base.endswith(suffix):
            base = base[: -len(suffix)]
            break
    return base in DEBIAN_SUITES


def find_archive(apt_etc):
    """The first enabled entry for a suite of Debian's main archive with `main`:
    (uri, keyring or "", where it was found)."""
    for entry in apt_entries(apt_etc):
        if not entry["enabled"] or "main" not in entry["components"]:
            continue
        if not any(is_debian_suite(s) for s in entry["suites"]):
            continue
        for uri in entry["uris"]:
            path = urllib.parse.urlparse(uri).path.rstrip("/")
            if path.endswith("-security") or path.endswith("-ports") or uri.startswith("cdrom:"):
                continue
            return uri.rstrip("/"), entry["signed-by"], entry["file"]
    return None


def apt_proxy():
    """apt's own http proxy, when it has one and the environment sets none."""
    if os.environ.get("http_proxy") or not shutil.which("apt-config"):
        return None
    try:
        out = subprocess.run(["apt-config", "shell", "P", "Acquire::http::Proxy"],
                             capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    m = re.search(r"P='([^']*)'", out)
    return m.group(1) if m and m.group(1) not in ("", "DIRECT", "false") else None


# --- talking to the archive ------------------------------------------------------

class NotServed(Exception):
    """The archive answered, and has not got the file."""


class SuiteUnusable(Exception):
    """A suite whose index can not be trusted."""


class Archive:
    def __init__(self, uri, keyring, work):
        self.uri = uri
        self.keyring = keyring
        self.work = work
        proxy = apt_proxy() if uri.startswith("http:") else None
        handlers = [urllib.request.ProxyHandler({"http": proxy})] if proxy else []
        self.opener = urllib.request.build_opener(*handlers)

    def download(self, path, dest):
        url = f"{self.uri}/{path}"
        try:
            with self.opener.open(url, timeout=120) as response, open(dest, "wb") as out:
                shutil.copyfileobj(response, out, 1 << 20)
        except urllib.error.HTTPError as e:
            if e.code in (403, 404, 410):
                raise NotServed(f"{path} ({e.code})")
            raise FetchError(f"the archive at {self.uri} answered {e.code} for {path}")
        except (urllib.error.URLError, OSError) as e:
            reason = getattr(e, "reason", e)
            if isinstance(reason, FileNotFoundError) or isinstance(e, FileNotFoundError):
                raise NotServed(f"{path} (no such file)")
            raise FetchError(f"cannot reach the archive at {self.uri} ({reason})")

    def release(self, suite):
        """The verified text of a suite's InRelease."""
        signed = os.path.join(self.work, f"{suite}.InRelease")
        self.download(f"dists/{suite}/InRelease", signed)
        text_path = signed + ".verified"
        result = subprocess.run(["gpgv", "--keyring", self.keyring, "--output", text_path, signed],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise SuiteUnusable(f"dists/{suite}/InRelease is not signed by a key in {self.keyring}: "
                                + " ".join(result.stderr.split()))
        with open(text_path, encoding="utf-8") as f:
            text = f.read()
        fields = deb822_fields(text)
        if "valid-until" in fields:
            until = email.utils.parsedate_to_datetime(fields["valid-until"]).timestamp()
            if until < time.time():
                raise SuiteUnusable(f"its InRelease expired on {fields['valid-until']}")
        return fields

    def sources(self, suite):
        """The stanzas of a suite's main/source/Sources, checked against its InRelease."""
        release = self.release(suite)
        listed = {}
        for line in release.get("sha256", "").splitlines():
            parts = line.split()
            if len(parts) == 3:
                listed[parts[2]] = (parts[0], int(parts[1]))
        for name, opener in (("Sources.xz", lzma.open), ("Sources.gz", gzip.open), ("Sources", open)):
            key = f"main/source/{name}"
            if key not in listed:
                continue
            digest, size = listed[key]
            dest = os.path.join(self.work, f"{suite}.{name}")
            paths = [f"dists/{suite}/{key}"]
            if release.get("acquire-by-hash", "").lower() == "yes":
                # A mirror caught between two updates serves the new index under the
                # old name; by its hash it is always the one the InRelease lists.
                paths.append(f"dists/{suite}/main/source/by-hash/SHA256/{digest}")
            for path in paths:
                try:
                    self.download(path, dest)
                except NotServed:
                    continue
                if os.path.getsize(dest) == size and sha256_file(dest) == digest:
                    with opener(dest, "rb") as f:
                        return [deb822_fields(s) for s in re.split(r"\n\s*\n", f.read().decode("utf-8", "replace"))
                                if s.strip()]
            raise SuiteUnusable(f"dists/{suite}/{key} does not match the signed InRelease")
        raise SuiteUnusable(f"dists/{suite}/InRelease lists no main/source/Sources index")


def deb822_fields(text):
    fields, key = {}, None
    for line in text.splitlines():
        if line[:1] in (" ", "\t") and key:
            fields[key] += "\n" + line.strip()
            continue
        k, sep, value = line.partition(":")
        if sep:
            key = k.strip().lower()
            fields[key] = value.strip()
    return fields


def compare_versions(a, b):
    if a == b:
        return 0
    later = subprocess.run(["dpkg", "--compare-versions", a, "gt", b]).returncode == 0
    return 1 if later else -1


def strip_epoch(version):
    return version.split(":", 1)[1] if ":" in version else version


# --- one package ----------------------------------------------------------------

def candidates(archive, package, pin):
    """The revisions of the pinned upstream version, newest first:
    [(version, suite, directory, {name: (sha256, size)})]."""
    found = {}
    for suite in pin["suites"]:
        try:
            stanzas = archive.sources(suite)
        except (NotServed, SuiteUnusable) as e:
            # Trusting an expired or unsigned index would let a stale mirror choose
            # the revision; the other suites may still serve one.
            log(f"{package}: skipping suite {suite}: {e}")
            continue
        for stanza in stanzas:
            if stanza.get("package") != package:
                continue
            version = stanza.get("version", "")
            m = re.fullmatch(r"(?:\d+:)?(.+)-[^-]+", version)
            if not m or m.group(1) != pin["debian-upstream"] or version in found:
                continue
            files = {}
            for line in stanza.get("checksums-sha256", "").splitlines():
                parts = line.split()
                if len(parts) == 3:
                    files[parts[2]] = (parts[0], int(parts[1]))
            found[version] = (version, suite, stanza.get("directory", ""), files)
    ordered = sorted(found, key=functools.cmp_to_key(compare_versions), reverse=True)
    return [found[v] for v in ordered]


def fetch_revision(archive, package, pin, revision, work):
    """Downloads what one revision needs into work; returns the files used, or
    None when the archive does not serve a required one."""
    version, suite, directory, files = revision
    upstream = [n for n in files if re.fullmatch(re.escape(f"{package}_{pin['debian-upstream']}") +
                                                  r"\.orig\.tar\.(gz|xz|bz2|lzma)", n)]
    debian = [n for n in files if re.fullmatch(re.escape(f"{package}_{strip_epoch(version)}") +
                                                r"\.debian\.tar\.(gz|xz|bz2|lzma)", n)]
    if not upstream:
        log(f"{package}: skipping {version}: its index entry names no upstream tarball")
        return None
    if pin["debian-patches"] == "required" and not debian:
        log(f"{package}: skipping {version}: its index entry names no Debian tarball")
        return None
    listed_digest = files[upstream[0]][0]
    if listed_digest != pin["orig-sha256"]:
        raise FetchError(f"{package} {version}: the upstream tarball {upstream[0]} is not the pinned one\n"
                         f"  pinned (cmake/pinned-sources.txt): {pin['orig-sha256']}\n"
                         f"  the archive's signed index:        {listed_digest}")
    used = []
    wanted = [(upstream[0], "upstream", True)] + [(n, "debian", pin["debian-patches"] == "required")
                                                  for n in debian[:1]]
    for name, kind, required in wanted:
        dest = os.path.join(work, name)
        digest, size = files[name]
        try:
            # A file checked before is not downloaded again.
            if not (os.path.isfile(dest) and os.path.getsize(dest) == size and sha256_file(dest) == digest):
                archive.download(f"{directory}/{name}", dest)
        except NotServed as e:
            if required:
                log(f"{package}: skipping {version}: the archive does not serve {e}")
                return None
            log(f"{package} {version}: the archive does not serve {e}; built without Debian's patches")
            continue
        actual, actual_size = sha256_file(dest), os.path.getsize(dest)
        if actual_size != size or actual != digest:
            os.remove(dest)
            raise FetchError(f"{package} {version}: {name} does not match the archive's signed index\n"
                             f"  index:      {digest} ({size} bytes)\n"
                             f"  downloaded: {actual} ({actual_size} bytes)")
        if kind == "upstream" and actual != pin["orig-sha256"]:
            os.remove(dest)
            raise FetchError(f"{package} {version}: {name} is not the pinned upstream tarball\n"
                             f"  pinned:     {pin['orig-sha256']}\n  downloaded: {actual}")
        used.append({"name": name, "kind": kind, "sha256": actual, "size": size, "path": dest})
    return used


def run(command, what):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise FetchError(f"{what} failed:\n{result.stdout}{result.stderr}".rstrip())


def unpack(package, files, patches_dir, patches, dest):
    """The upstream tree, Debian's patches where their tarball was used, then the
    project's, in dest; returns the Debian patches applied."""
    os.makedirs(dest)
    upstream = next(f for f in files if f["kind"] == "upstream")
    # --no-same-owner and permissions from the umask: a tarball decides nothing
    # about who owns the tree.
    run(["tar", "-xf", upstream["path"], "-C", dest, "--strip-components=1", "--no-same-owner",
         "--no-same-permissions"], f"unpacking {upstream['name']}")
    applied = []
    for f in files:
        if f["kind"] != "debian":
            continue
        shutil.rmtree(os.path.join(dest, "debian"), ignore_errors=True)
        run(["tar", "-xf", f["path"], "-C", dest, "--no-same-owner", "--no-same-permissions"],
            f"unpacking {f['name']}")
        series = os.path.join(dest, "debian", "patches", "series")
        if os.path.isfile(series):
            with open(series, encoding="utf-8") as s:
                for line in s:
                    words = line.split("#", 1)[0].split()
                    if not words:
                        continue
                    name, level = words[0], next((w for w in words[1:] if w.startswith("-p")), "-p1")
                    if name.startswith("/") or ".." in name.split("/"):
                        raise FetchError(f"{f['name']}: patch name {name} leaves debian/patches")
                    log(f"applying Debian's {name}")
                    run(["patch", "-d", dest, level, "--forward", "--quiet", "-i",
                         os.path.join(dest, "debian", "patches", name)], f"Debian's patch {name}")
                    applied.append(name)
    for name, _ in patches:
        log(f"applying patches/{package}/{name}")
        run(["patch", "-d", dest, "-p1", "--forward", "--quiet", "-i",
             os.path.join(patches_dir, package, name)], f"patches/{package}/{name}")
    return applied


def downloads_dir(third_party):
    """Where the checked files stay, so that a tree can be made again offline."""
    path = os.path.join(third_party, ".downloads")
    os.makedirs(path, exist_ok=True)
    return path


def install_tree(package, pin, version, suite, files, patches_dir, patches, third_party, work):
    tree = os.path.join(work, f"{package}-tree")
    applied = unpack(package, files, patches_dir, patches, tree)
    used = {"debian_version": version, "suite": suite, "files": files,
            "debian_patches": applied, "project_patches": patches}
    write_stamp(os.path.join(tree, STAMP), package, pin, used)
    dest = os.path.join(third_party, pin["folder"])
    shutil.rmtree(dest, ignore_errors=True)
    os.replace(tree, dest)
    log(f"{package} {version} ({suite}): sources in {dest}")


def rebuild_offline(package, pin, patches_dir, third_party, work):
    """A tree that is stale only in the project's patches is made again from the
    files the last fetch checked, when they are still there: no network needed."""
    stamp = read_stamp(os.path.join(third_party, pin["folder"], STAMP))
    if not is_pinned_release(stamp, package, pin):
        return False
    files = []
    for f in stamp["files"]:
        path = os.path.join(third_party, ".downloads", f["name"])
        if not os.path.isfile(path) or sha256_file(path) != f["sha256"]:
            return False
        files.append(dict(f, path=path))
    log(f"=== {package} {pin['version']}: made again from the files fetched before (no network)")
    install_tree(package, pin, stamp["debian_version"], stamp["suite"], files, patches_dir,
                 project_patches(patches_dir, package), third_party, work)
    return True


def prune_downloads(pins, third_party):
    """Keeps only the files that the trees in place were made from."""
    folder = os.path.join(third_party, ".downloads")
    if not os.path.isdir(folder):
        return
    keep = set()
    for pin in pins.values():
        stamp = read_stamp(os.path.join(third_party, pin["folder"], STAMP))
        if stamp:
            keep.update(f["name"] for f in stamp["files"])
    for name in os.listdir(folder):
        if name not in keep:
            os.remove(os.path.join(folder, name))


def fetch_package(archive, package, pin, patches_dir, third_party, work):
    patches = project_patches(patches_dir, package)
    revisions = candidates(archive, package, pin)
    if not revisions:
        raise FetchError(f"{package} {pin['version']}: no revision of {pin['debian-upstream']} in "
                         f"{', '.join(pin['suites'])} of the archive at {archive.uri}")
    for revision in revisions:
        version, suite = revision[0], revision[1]
        if compare_versions(version, pin["tested"]) < 0:
            # An older revision may lack the fixes the tested one carries.
            log(f"{package}: skipping {version}: older than the tested {pin['tested']}")
            continue
        files = fetch_revision(archive, package, pin, revision, downloads_dir(third_party))
        if files is None:
            continue
        if version != pin["tested"]:
            log(f"notice: {package} {version} is newer than the tested {pin['tested']}; "
                "the test suite decides whether it is good")
        install_tree(package, pin, version, suite, files, patches_dir, patches, third_party, work)
        return
    raise FetchError(f"{package} {pin['version']}: the archive at {archive.uri} serves no revision "
                     f"with the files it needs (lines above); third_party/{pin['folder']} is missing")


def write_manifest(pins, third_party):
    """One file that says what went into the build, for the docs and the release."""
    packages = []
    for package, pin in pins.items():
        stamp = read_stamp(os.path.join(third_party, pin["folder"], STAMP))
        if stamp is None:
            continue
        packages.append({
            "package": package,
            "version": pin["version"],
            "debian_version": stamp.get("debian_version", ""),
            "tested_debian_version": pin["tested"],
            "suite": stamp.get("suite", ""),
            "folder": pin["folder"],
            "license": pin["license"],
            "license_file": pin["license-file"],
            "homepage": pin["homepage"],
            "debian_patches": stamp["debian_patches"],
            "project_patches": [{"name": n, "sha256": d} for n, d in stamp["project_patches"]],
            "files": stamp["files"],
        })
    text = json.dumps({"format": 1, "packages": packages}, indent=2) + "\n"
    path = os.path.join(third_party, MANIFEST)
    old = None
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            old = f.read()
    if old != text:
        with open(path + ".new", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(path + ".new", path)


def main():
    parser = argparse.ArgumentParser(
        description="Fetch the pinned zlib and libdeflate sources into third_party/.",
        epilog="The archive's address comes from ZQTX_DEBIAN_ARCHIVE when it is set, otherwise from "
               "the first entry for Debian's main archive in the apt configuration "
               "(sources.list, sources.list.d/*.list and *.sources).")
    parser.add_argument("--pins", default=os.path.join(ROOT, "cmake", "pinned-sources.txt"))
    parser.add_argument("--patches", default=os.path.join(ROOT, "patches"))
    parser.add_argument("--dest", default=os.path.join(ROOT, "third_party"))
    parser.add_argument("--apt-etc", default=os.environ.get("ZQTX_APT_ETC", "/etc/apt"),
                        help="apt's configuration folder to read (default: /etc/apt, or ZQTX_APT_ETC)")
    parser.add_argument("--archive", default=os.environ.get("ZQTX_DEBIAN_ARCHIVE", ""),
                        help="the archive's address (default: ZQTX_DEBIAN_ARCHIVE, else apt's)")
    parser.add_argument("--keyring", default=os.environ.get("ZQTX_DEBIAN_KEYRING", ""),
                        help="keyring that signs the archive (default: ZQTX_DEBIAN_KEYRING, else the "
                             "entry's Signed-By, else " + DEFAULT_KEYRING + ")")
    args = parser.parse_args()
    # patch runs inside the tree it patches: every path it is given must hold there.
    args.dest, args.patches = os.path.abspath(args.dest), os.path.abspath(args.patches)

    pins = read_pins(args.pins)
    wanted = []
    for package, pin in pins.items():
        stamp = read_stamp(os.path.join(args.dest, pin["folder"], STAMP))
        if stamp_is_current(stamp, package, pin, project_patches(args.patches, package)):
            log(f"{package} {pin['version']} ({stamp['debian_version']}): sources in place "
                f"(third_party/{pin['folder']})")
        else:
            wanted.append(package)
    if wanted:
        os.makedirs(args.dest, exist_ok=True)
        work = tempfile.mkdtemp(prefix=".fetch-", dir=args.dest)
        try:
            wanted = [p for p in wanted if not rebuild_offline(p, pins[p], args.patches, args.dest, work)]
        finally:
            shutil.rmtree(work, ignore_errors=True)
    if not wanted:
        prune_downloads(pins, args.dest)
        write_manifest(pins, args.dest)
        return 0

    if args.archive:
        uri, signed_by, origin = args.archive.rstrip("/"), "", "ZQTX_DEBIAN_ARCHIVE"
    else:
        found = find_archive(args.apt_etc)
        if found is None:
            raise FetchError(
                f"the apt configuration in {args.apt_etc} names no Debian archive (no deb or deb-src entry "
                "for a Debian suite with the main component).\n"
                "Set ZQTX_DEBIAN_ARCHIVE to the address of a Debian archive or mirror, "
                "for example ZQTX_DEBIAN_ARCHIVE=http://MIRROR/debian, and run this again.\n"
                "Missing: " + ", ".join("third_party/" + pins[p]["folder"] for p in wanted))
        uri, signed_by, origin = found
    keyring = args.keyring or (signed_by if signed_by and os.path.isfile(signed_by) else DEFAULT_KEYRING)
    if not os.path.isfile(keyring):
        raise FetchError(f"no keyring at {keyring} to check the archive's signature "
                         "(Debian: package debian-archive-keyring)")
    log(f"archive: {uri} (from {origin}); signatures checked with {keyring}")

    os.makedirs(args.dest, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".fetch-", dir=args.dest)
    try:
        archive = Archive(uri, keyring, work)
        for index, package in enumerate(wanted):
            pin = pins[package]
            log(f"=== {package} {pin['version']} (suites: {' '.join(pin['suites'])})")
            try:
                fetch_package(archive, package, pin, args.patches, args.dest, work)
            except FetchError as e:
                missing = ", ".join(f"third_party/{pins[p]['folder']} ({p} {pins[p]['version']})"
                                    for p in wanted[index:])
                raise FetchError(f"{e}\nMissing: {missing}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    prune_downloads(pins, args.dest)
    write_manifest(pins, args.dest)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except FetchError as e:
        print(f"fetch-sources: {e}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)
