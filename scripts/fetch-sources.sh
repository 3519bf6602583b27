#!/usr/bin/env bash
# Fetches the sources of the two libraries that every target compiles into the
# plug-in, from Debian's archive, at the versions pinned in cmake/pinned-sources.txt:
#
#   third_party/zlib        zlib, as Debian ships it
#   third_party/libdeflate  libdeflate, with the project's patches (patches/libdeflate/)
#
#   scripts/fetch-sources.sh
#
# The machine's apt configuration is left alone: the script has a sources list, a
# lists folder and a cache of its own under the build folder (build/apt, or
# $ZQTX_BUILD_ROOT/apt), and runs apt as any user; no step needs root. apt checks
# every downloaded file against the archive's signed Sources index. A tree already
# fetched at the pinned version (and, for libdeflate, with the current patches) is
# left as it is, so a second run downloads nothing.
#
#   ZQTX_DEBIAN_MIRROR   the archive to use (default: http://deb.debian.org/debian)
#
# Needs apt, dpkg-source (dpkg-dev) and patch, which scripts/install-deps.sh installs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# package  version  suite  folder, one a line
mapfile -t pins < <(grep -vE '^[[:space:]]*(#|$)' "$root/cmake/pinned-sources.txt")
mirror="${ZQTX_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

if [ $# -gt 0 ]; then
  case "$1" in
    -h | --help)
      sed -n '2,19p' "$0"
      exit 0
      ;;
  esac
  echo "usage: $0" >&2
  exit 2
fi
for tool in apt-get dpkg-source patch; do
  if ! command -v "$tool" >/dev/null; then
    echo "fetch-sources: $tool is missing (Debian: apt, dpkg-dev, patch; scripts/install-deps.sh)" >&2
    exit 1
  fi
done

# The stamp a fetched tree carries: its version and the checksums of its patches.
stamp() {  # stamp PACKAGE VERSION
  echo "$1 $2"
  if [ -d "$root/patches/$1" ]; then
    (cd "$root/patches/$1" && sha256sum -- *.patch)
  fi
}

wanted=()
for pin in "${pins[@]}"; do
  read -r package version suite folder <<<"$pin"
  marker="$root/third_party/$folder/.zqtx-source"
  if [ -f "$marker" ] && [ "$(cat "$marker")" = "$(stamp "$package" "$version")" ]; then
    echo "$package $version: sources in place (third_party/$folder)"
  else
    wanted+=("$pin")
  fi
done
[ ${#wanted[@]} -gt 0 ] || exit 0

apt_dir="${ZQTX_BUILD_ROOT:-$root/build}/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/empty"
suites=()
for pin in "${wanted[@]}"; do
  read -r _ _ suite _ <<<"$pin"
  suites+=("$suite")
done
printf '%s\n' "${suites[@]}" | sort -u |
  while read -r suite; do
    printf 'deb-src [signed-by=%s] %s %s main\n' "$keyring" "$mirror" "$suite"
  done >"$apt_dir/sources.list"
apt_options=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=$apt_dir/empty"
  -o "Dir::Etc::preferencesparts=$apt_dir/empty"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
)
echo "=== apt-get update (lists in $apt_dir)"
apt-get -q "${apt_options[@]}" update </dev/null

work="$(mktemp -d "$apt_dir/fetch.XXXXXX")"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# As root, apt downloads as its own user, which must be able to write there.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
  chown _apt "$work"
fi

for pin in "${wanted[@]}"; do
  read -r package version suite folder <<<"$pin"
  echo "=== $package $version ($suite)"
  mkdir -p "$work/$package"
  chmod 755 "$work/$package"
  [ "$(id -u)" -ne 0 ] || ! id _apt >/dev/null 2>&1 || chown _apt "$work/$package"
  (cd "$work/$package" && apt-get -q "${apt_options[@]}" source --download-only "$package=$version" </dev/null)
  dsc="$(find "$work/$package" -maxdepth 1 -name '*.dsc' | head -n 1)"
  if [ -z "$dsc" ]; then
    echo "fetch-sources: the archive served no .dsc for $package $version" >&2
    exit 1
  fi
  # The files were checked against the Sources index; the .dsc's own signature
  # needs Debian's developer keyring, which apt's check makes unnecessary.
  if ! unpacked="$(dpkg-source -q --no-copy -x "$dsc" "$work/$package/src" 2>&1)"; then
    echo "$unpacked" >&2
    echo "fetch-sources: could not unpack $package $version" >&2
    exit 1
  fi
  if [ -d "$root/patches/$package" ]; then
    for patch_file in "$root/patches/$package"/*.patch; do
      echo "applying patches/$package/$(basename "$patch_file")"
      patch -d "$work/$package/src" -p1 --quiet --forward <"$patch_file"
    done
  fi
  stamp "$package" "$version" >"$work/$package/src/.zqtx-source"
  dest="$root/third_party/$folder"
  rm -rf "$dest"
  mkdir -p "$(dirname "$dest")"
  mv "$work/$package/src" "$dest"
  echo "$package $version: sources in third_party/$folder"
done
