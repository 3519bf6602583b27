#!/usr/bin/env python3
"""THIRD-PARTY-NOTICES: the licences of what is compiled into the plug-in, with the
exact sources used and what the project changed in them.

  notices.py --sources SOURCES.json --third-party DIR --patches DIR --zlib-changes DIR
             --version V --out FILE
             [--runtime NAME=DEBIAN_VERSION ... --runtime-notice FILE]

Each library's licence text is read from its fetched source (DIR/<folder>/<license
file> of the manifest). The project's patches are described by the first paragraph
under their heading in DIR/README.md (patches/README.md), and zlib's routed
checksums by the opening paragraph of each file in the zlib-changes folder
(plugin/zlibchecksums); a patch without a description, or one that is not the patch the
fetched tree carries, stops the run. --runtime adds the compiler runtime that the
Windows DLLs carry, and --runtime-notice the mingw-w64 runtime's Debian copyright
file, reproduced without its header.
"""

import argparse
import glob
import os
import re
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import manifest  # noqa: E402

WIDTH = 78
RULE = "=" * WIDTH


def wrap(text, indent=""):
    return textwrap.fill(" ".join(text.split()), WIDTH, initial_indent=indent,
                         subsequent_indent=indent, break_on_hyphens=False,
                         break_long_words=False)


def field(label, value):
    """A labelled line, its value in a column of its own."""
    return textwrap.fill(value, WIDTH, initial_indent=f"{label:<18}", subsequent_indent=" " * 18,
                         break_on_hyphens=False, break_long_words=False)


def hanging(text, first, rest):
    return textwrap.fill(" ".join(text.split()), WIDTH, initial_indent=first,
                         subsequent_indent=rest, break_on_hyphens=False,
                         break_long_words=False)


def plain(markdown):
    """Markdown inline markup as plain text: code spans and links keep their words."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", markdown)
    return text.replace("`", "").replace("**", "")


def readme_paragraph(readme_path, readme, heading):
    lines = readme.splitlines()
    for i, line in enumerate(lines):
        if line.strip() == f"### {heading}":
            paragraph = []
            for following in lines[i + 1:]:
                if following.strip():
                    if following.startswith("#"):
                        break
                    paragraph.append(following.strip())
                elif paragraph:
                    break
            if paragraph:
                return plain(" ".join(paragraph))
    raise manifest.ReleaseError(f"{readme_path} does not describe {heading} "
                                f"(a '### {heading}' heading and a paragraph)")


def opening_comment(path):
    """The first paragraph of a C file's opening comment."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.match(r"\s*/\*(.*?)\*/", text, re.S)
    if not m:
        raise manifest.ReleaseError(f"{path}: no opening comment to say what it changes")
    paragraph = []
    for line in m.group(1).splitlines():
        line = re.sub(r"^\s*\*?\s?", "", line).strip()
        if line:
            paragraph.append(line)
        elif paragraph:
            break
    return " ".join(paragraph)


def patched_files(path):
    files = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"^\+\+\+ (?:b/)?(\S+)", line)
            if m and m.group(1) != "/dev/null" and m.group(1) not in files:
                files.append(m.group(1))
    return files


def library_section(package, args, readme):
    name = package["package"]
    upstream = manifest.upstream_file(package)
    out = [RULE, f"{name} {package['version']}", RULE, ""]
    out.append(field("Licence:", f"{package['license']} (the text ends this section)"))
    out.append(field("Home page:", package["homepage"]))
    out.append(field("Source:", f"Debian's source package {name}, from {package['suite']}"))
    out.append(field("Debian version:", package["debian_version"]))
    for f in package["files"]:
        label = {"upstream": "Upstream tarball:", "debian": "Debian tarball:"}.get(
            f.get("kind"), f"{f.get('kind', 'file')}:")
        out.append(field(label, f["name"]))
        out.append(f"    SHA-256 {f['sha256']}")
    out.append("")

    if package["debian_patches"]:
        out.append("Debian's patches, applied in this order:")
        out.extend(f"  - {p}" for p in package["debian_patches"])
    else:
        out.append("Debian's patches: none.")
    out.append("")

    changes = []
    for patch in package["project_patches"]:
        path = os.path.join(args.patches, name, patch["name"])
        if not os.path.exists(path):
            raise manifest.ReleaseError(f"{path}: missing, but the fetched {name} carries it")
        if manifest.sha256_of(path) != patch["sha256"]:
            raise manifest.ReleaseError(
                f"{path} is not the patch the fetched {name} carries; run scripts/fetch-sources.sh")
        changes.append(hanging(f"patch {patch['name']}, changing "
                               f"{', '.join(patched_files(path))}.", "  - ", "    "))
        changes.append(f"    SHA-256 {patch['sha256']}")
        changes.append(wrap(readme_paragraph(args.readme, readme, patch["name"]), "    "))
    if name == "zlib" and args.zlib_changes:
        sources = sorted(glob.glob(os.path.join(args.zlib_changes, "*.c")))
        if not sources:
            raise manifest.ReleaseError(f"{args.zlib_changes}: no source files")
        changes.append(hanging(
            "zlib's own files are compiled as the fetched tree has them, but for adler32.c and crc32.c: "
            "zlib's checksum entry points are answered by libdeflate's code, and zlib's own "
            "functions are renamed, through these files of the project:", "  - ", "    "))
        for source in sources:
            changes.append(f"    {os.path.basename(source)}:")
            changes.append(wrap(opening_comment(source), "      "))
    if changes:
        out.append("Changed by this project:")
        out.extend(changes)
    else:
        out.append("Changed by this project: nothing.")
    out.append("")

    licence_path = os.path.join(args.third_party, package["folder"], package["license_file"])
    try:
        with open(licence_path, encoding="utf-8") as f:
            licence = f.read().rstrip()
    except OSError as e:
        raise manifest.ReleaseError(f"{licence_path}: {e}") from e
    if not licence:
        raise manifest.ReleaseError(f"{licence_path} is empty")
    out.append(f"The licence, from {package['license_file']} in {name}'s source:")
    out.append("")
    out.append(licence)
    out.append("")
    return out


def runtime_section(runtime, notice_path):
    out = [RULE, "In the Windows DLLs only: the compiler's runtime", RULE, ""]
    out.append(wrap("The Windows DLLs carry their C and C++ runtime inside them, linked "
                    "statically, so that they need no DLL beyond Windows' own. The Linux "
                    "libraries use the system's C and C++ runtime instead."))
    out.append("")
    for name, version, entry in runtime:
        out.append(hanging(f"{entry['title']} {entry['upstream'](version)}, from Debian's "
                           f"{name} packages, version {version}", "", "  "))
        out.append(wrap(f"What is inside: {entry['parts']}.", "  "))
        if entry["license"]:
            out.append(wrap(f"Licence: {entry['license']}. The exception lets code compiled "
                            "with GCC carry these libraries under terms of its own choice, "
                            "with no notice required; it is named here for completeness.",
                            "  "))
        else:
            out.append(wrap("Licence: several, by file; its Debian copyright file follows.", "  "))
        out.append("")
    if notice_path:
        with open(notice_path, encoding="utf-8") as f:
            paragraphs = f.read().strip().split("\n\n")
        # The first paragraph of a machine-readable copyright file is its header
        # (format and source addresses); the notices are the rest.
        if paragraphs and re.match(r"^Format:", paragraphs[0]):
            paragraphs = paragraphs[1:]
        out.append("The mingw-w64 runtime's notices, from its Debian copyright file:")
        out.append("")
        out.append("\n\n".join(paragraphs))
        out.append("")
    return out


def generate(args):
    packages = manifest.load_sources(args.sources)
    runtime = manifest.parse_runtime(args.runtime)
    if args.runtime_notice and not runtime:
        raise manifest.ReleaseError("--runtime-notice without --runtime")
    if any(e["license"] is None for _, _, e in runtime) and not args.runtime_notice:
        raise manifest.ReleaseError("the mingw-w64 runtime needs its notices: --runtime-notice")
    with open(args.readme, encoding="utf-8") as f:
        readme = f.read()

    libraries = [packages[n] for n in manifest.LIBRARIES]
    out = [f"zlibqtx {args.version}: third-party notices", ""]
    out.append(wrap(
        "zlibqtx itself is under the zlib licence (LICENSE). Every binary of it has "
        + " and ".join(f"{p['package']} {p['version']}" for p in libraries)
        + " compiled into it; each is under its own licence, given below with the exact "
        "source used and what this project changed in it."
        + (" The Windows DLLs also carry their compiler's runtime (the last section)."
           if runtime else "")))
    out.append("")
    for package in libraries:
        out.extend(library_section(package, args, readme))
    if runtime:
        out.extend(runtime_section(runtime, args.runtime_notice))
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out).rstrip() + "\n")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sources", required=True)
    parser.add_argument("--third-party", required=True)
    parser.add_argument("--patches", required=True)
    parser.add_argument("--zlib-changes")
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runtime", action="append")
    parser.add_argument("--runtime-notice")
    args = parser.parse_args(argv)
    args.readme = os.path.join(args.patches, "README.md")
    try:
        generate(args)
    except (manifest.ReleaseError, OSError) as e:
        print(f"notices: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
