#!/usr/bin/env bash
# Fetches libdeflate's source from Debian's archive into third_party/libdeflate and
# applies the project's patch to it (scripts/libdeflate.patch), which makes its
# decompressor refuse exactly the streams that zlib's inflate refuses and copy
# matches faster near the end of the input.
#
#   scripts/fetch-libdeflate.sh [target...]
#
# Every target (linux-x64, linux-sanitize, linux-x86, windows-x86, windows-x64)
# compiles these same sources with its own toolchain and flags and links them
# statically into the plug-in, so one fetch serves all of them and the target
# names are accepted only for the callers' convenience.
#
# Idempotent: a tree already patched with the current patch is left alone. When
# the machine has no deb-src entry for Debian's archive, one is added next to the
# existing entries (same mirror and suites), followed by one apt-get update; that
# part needs root. Needs dpkg-dev (dpkg-source) and patch.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
package=libdeflate
version=1.14 # the upstream version the patch is made for
patch_file="$root/scripts/libdeflate.patch"
dest="$root/third_party/libdeflate"
marker="$dest/.zqtx-patch"

for target in "$@"; do
  case "$target" in
    linux-x64 | linux-sanitize | linux-x86 | windows-x86 | windows-x64) ;;
    *)
      echo "usage: $0 [linux-x64|linux-sanitize|linux-x86|windows-x86|windows-x64]..." >&2
      exit 2
      ;;
  esac
done

want="$(sha256sum "$patch_file" | cut -d' ' -f1)"
if [ -f "$marker" ] && [ "$(cat "$marker")" = "$want" ]; then
  echo "libdeflate $version: patched sources in place ($dest)"
  exit 0
fi

as_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "fetch-libdeflate: needs root to $1. As root, run: $0" >&2
    exit 1
  fi
}

# A deb-src entry for every deb entry of Debian's archive, written beside them.
add_deb_src() {
  local list=/etc/apt/sources.list.d/zqtx-deb-src
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$list.sources"
  elif grep -qsE '^deb ' /etc/apt/sources.list; then
    sed -nE 's/^deb (.*)/deb-src \1/p' /etc/apt/sources.list >"$list.list"
  else
    echo "fetch-libdeflate: no Debian archive entry found in /etc/apt to derive a deb-src entry" >&2
    exit 1
  fi
}

if ! apt-cache showsrc "$package" 2>/dev/null | grep -q "^Package: $package"; then
  as_root "add a deb-src entry for Debian's archive"
  add_deb_src
  apt-get update -q
fi
command -v dpkg-source >/dev/null && command -v patch >/dev/null || {
  as_root "install dpkg-dev and patch"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q dpkg-dev patch </dev/null
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt's download user can't write into a private temporary folder.
chmod 755 "$work"
(cd "$work" && apt-get source -q "$package" </dev/null)
src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)"
if [ -z "$src" ] || [ "$(basename "$src")" != "$package-$version" ]; then
  echo "fetch-libdeflate: expected $package-$version from Debian, got '${src##*/}'" >&2
  exit 1
fi
patch -d "$src" -p1 --quiet --forward <"$patch_file"

rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
mv "$src" "$dest"
echo "$want" >"$marker"
echo "libdeflate $version: patched sources in $dest"
