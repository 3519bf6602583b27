#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any are missing.
#
#   scripts/install-deps.sh [native|bench|bench-windows|all]
#
#   native  the default target (linux-x64): plug-in, stand-in host, tool, tests,
#           and the sanitizer build of the same
#   bench   native and Google Benchmark, for scripts/bench.sh
#   bench-windows  native and both Windows DLLs with Wine, for scripts/bench.sh
#           --windows-x64/--windows-x86 (Google Benchmark is built from its source)
#   all     (the default) every target: adds 32-bit Linux, both Windows DLLs with
#           Wine to run their tests, and the valgrind and fuzzing tools
#
# As root it runs one apt-get update and one apt-get install, without questions.
# As another user it prints the command to run and fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

what="${1:-all}"
native=(
  cmake ninja-build g++ make pkg-config binutils
  libgtest-dev libgmock-dev googletest libcli11-dev
  gzip pigz libdeflate-dev dpkg-dev patch debian-archive-keyring
  python3 gpgv xz-utils apt-utils gnupg
)
cross=(
  gcc-multilib g++-multilib
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  wine wine64 wine32:i386
)
tools=(valgrind clang-14 libclang-rt-14-dev libbenchmark-dev libbenchmark-dev:i386)

case "$what" in
  native) wanted=("${native[@]}") ;;
  bench) wanted=("${native[@]}" libbenchmark-dev) ;;
  bench-windows) wanted=("${native[@]}" "${cross[@]}") ;;
  all) wanted=("${native[@]}" "${cross[@]}" "${tools[@]}") ;;
  *)
    echo "usage: $0 [native|bench|bench-windows|all]" >&2
    exit 2
    ;;
esac

# A name without an architecture means the machine's own one (or "all").
arch="$(dpkg --print-architecture)"
installed() {
  local name="${1%%:*}" want="${arch}"
  case "$1" in *:*) want="${1#*:}" ;; esac
  local status
  status="$(dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "$name" 2>/dev/null)" || true
  grep -qE "^installed (${want}|all)\$" <<<"$status"
}

missing=()
for package in "${wanted[@]}"; do
  installed "$package" || missing+=("$package")
done

need_i386=false
for package in "${missing[@]}"; do
  case "$package" in *:i386) need_i386=true ;; esac
done
if $need_i386 && dpkg --print-foreign-architectures | grep -qx i386; then
  need_i386=false
fi

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. As root, run:" >&2
    $need_i386 && echo "  dpkg --add-architecture i386" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $need_i386 && dpkg --add-architecture i386
  apt-get update -q
  apt-get install -y -q -o Dpkg::Use-Pty=0 "${missing[@]}" </dev/null
fi

# Every target compiles zlib and libdeflate into the plug-in from pinned Debian
# sources (Debian ships no static position-independent or mingw-w64 build of
# libdeflate, and the mingw zlib lags behind), fetched into the tree.
bash "$root/scripts/fetch-sources.sh"
exit 0
