#!/usr/bin/env bash
# Release binaries of the plug-in for every target, side by side in dist/ under
# names that say their platform, with a SHA-256 list:
#
#   dist/zlibqtx-windows-x86.dll    the one users install (as zlibqtx.dll)
#   dist/zlibqtx-windows-x64.dll
#   dist/libzlibqtx-linux-x86.so
#   dist/libzlibqtx-linux-x64.so
#   dist/SHA256SUMS
#
#   scripts/dist.sh [preset...]     (default: all four, the 32-bit Windows DLL first)
#
# Each is a Release build of the plug-in alone (preset dist-<preset>, in
# build/dist-<preset>), stripped,
# and checked to export REALPluginMain alone (and, for the DLLs, to need no DLL
# beyond the system's own) before it is copied.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(windows-x86 windows-x64 linux-x86 linux-x64)

bash scripts/install-deps.sh all
mkdir -p dist

for preset in "${presets[@]}"; do
  case "$preset" in
    windows-x86) triple=i686-w64-mingw32 name=zlibqtx-windows-x86.dll ;;
    windows-x64) triple=x86_64-w64-mingw32 name=zlibqtx-windows-x64.dll ;;
    linux-x86) triple="" name=libzlibqtx-linux-x86.so ;;
    linux-x64) triple="" name=libzlibqtx-linux-x64.so ;;
    *)
      echo "dist: no release binary for preset '$preset'" >&2
      exit 2
      ;;
  esac
  dir="build/dist-$preset"
  echo "=== $preset -> dist/$name"
  cmake --preset "dist-$preset" -B "$dir" >/dev/null
  cmake --build "$dir" --target zlibqtx
  if [ -n "$triple" ]; then
    built="$dir/plugin/zlibqtx.dll"
    "$triple-strip" --strip-unneeded -o "dist/$name" "$built"
    cmake -DOBJDUMP="$triple-objdump" -DPLUGIN="dist/$name" -P tests/exports_check.cmake
  else
    built="$dir/plugin/libzlibqtx.so"
    strip --strip-unneeded -o "dist/$name" "$built"
    cmake -DNM=nm -DPLUGIN="dist/$name" -P tests/exports_check.cmake
  fi
done

(cd dist && sha256sum -- *.dll *.so 2>/dev/null >SHA256SUMS)
echo
echo "dist/:"
(cd dist && ls -l -- *.dll *.so 2>/dev/null && cat SHA256SUMS)
