#!/usr/bin/env bash
# The release, for every target, in dist/:
#
#   zlibqtx-VERSION-windows-x86.zip     what users install: zlibqtx.dll (32-bit) with
#                                       README.txt, LICENSE, THIRD-PARTY-NOTICES and
#                                       zlibqtx.spdx.json, in a folder of that name
#   zlibqtx-VERSION-windows-x64.zip     the same with the 64-bit DLL
#   zlibqtx-VERSION-linux-x86.tar.gz    libzlibqtx.so (32-bit) and the same texts
#   zlibqtx-VERSION-linux-x64.tar.gz
#   zlibqtx-windows-x86.dll, zlibqtx-windows-x64.dll, libzlibqtx-linux-x86.so,
#   libzlibqtx-linux-x64.so             the binaries alone, named by platform
#   LICENSE, THIRD-PARTY-NOTICES, zlibqtx.spdx.json   the texts alone
#   SHA256SUMS                          every file above
#
#   scripts/dist.sh [preset...]           (default: all four, the 32-bit Windows DLL first)
#   scripts/dist.sh --check [preset...]   build it all twice, in two fresh build folders
#                                         under different paths, and compare the two
#                                         SHA256SUMS; fails naming what differs. dist/
#                                         is left alone.
#
# Each binary is a Release build of the plug-in alone (preset dist-<preset>, in
# build/dist-<preset>), stripped, and audited before it is packed: REALPluginMain is
# its only export, a DLL imports only Windows' own DLLs, and a Linux library needs
# only libc, libgcc_s and libstdc++ and no search path of its own. Each archive is
# unpacked again and checked the same way, with its list of members.
#
# The texts come from the fetched sources: THIRD-PARTY-NOTICES and the SPDX 2.3 bill
# of materials from third_party/sources.json (written by scripts/fetch-sources.sh),
# cmake/pinned-sources.txt, patches/ and plugin/zlibchecksums/ (scripts/release/), checked
# before they are packed; README.txt is scripts/release/guide.txt.
#
# Every date in the texts and archives is SOURCE_DATE_EPOCH: the commit's time,
# unless it is set. Two runs on one commit give the same archives and texts, and the
# same binaries as far as the compiler does (--check shows it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

check=false
if [ "${1:-}" = "--check" ]; then
  check=true
  shift
fi
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(windows-x86 windows-x64 linux-x86 linux-x64)
for preset in "${presets[@]}"; do
  case "$preset" in
    windows-x86 | windows-x64 | linux-x86 | linux-x64) ;;
    *)
      echo "dist: no release for preset '$preset'" >&2
      exit 2
      ;;
  esac
done

bash scripts/install-deps.sh all

version="$(sed -n 's/^project(zlibqtx VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "dist: no project version in CMakeLists.txt" >&2; exit 1; }
commit="$(git rev-parse HEAD 2>/dev/null || echo unknown)"
if [ "$commit" != unknown ] && ! git diff --quiet HEAD -- 2>/dev/null; then
  commit="$commit-modified"
fi
# A tree without its history still dates everything alike: 2026-01-01, the date
# the build gives the DLLs then (cmake/Reproducible.cmake).
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)}"
export SOURCE_DATE_EPOCH
sources=third_party/sources.json
pins=cmake/pinned-sources.txt
if [ ! -f "$sources" ]; then
  echo "dist: $sources is missing: run scripts/fetch-sources.sh" >&2
  exit 1
fi
if [ ! -f LICENSE ]; then
  echo "dist: LICENSE is missing at the top of the tree" >&2
  exit 1
fi

# Per preset: the cross tools' triple (none: the machine's own), the file names.
target() {  # target PRESET: sets triple, name (in dist/), member (in the archive), archive
  case "$1" in
    windows-x86) triple=i686-w64-mingw32 name=zlibqtx-windows-x86.dll ;;
    windows-x64) triple=x86_64-w64-mingw32 name=zlibqtx-windows-x64.dll ;;
    linux-x86) triple="" name=libzlibqtx-linux-x86.so ;;
    linux-x64) triple="" name=libzlibqtx-linux-x64.so ;;
  esac
  if [ -n "$triple" ]; then
    member=zlibqtx.dll archive="zlibqtx-$version-$1.zip"
  else
    member=libzlibqtx.so archive="zlibqtx-$version-$1.tar.gz"
  fi
}

# The release needs nothing on the user's machine beyond what every system has.
# On Linux that is libc, libgcc_s and libstdc++ (libm is part of libc's package, but
# the plug-in needs none today, so a new need shows here as a change to look at).
linux_needs=(libc.so.6 libgcc_s.so.1 libstdc++.so.6)
audit() {  # audit PRESET FILE
  target "$1"
  if [ -n "$triple" ]; then
    cmake -DOBJDUMP="$triple-objdump" -DPLUGIN="$2" -P tests/exports_check.cmake
    return
  fi
  cmake -DNM=nm -DPLUGIN="$2" -P tests/exports_check.cmake
  local dynamic needed foreign=()
  dynamic="$(readelf -d "$2")"
  needed="$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic")"
  for lib in $needed; do
    [[ " ${linux_needs[*]} " == *" $lib "* ]] || foreign+=("$lib")
  done
  if [ ${#foreign[@]} -gt 0 ]; then
    echo "dist: $2 needs libraries beyond ${linux_needs[*]}: ${foreign[*]}" >&2
    return 1
  fi
  if grep -qE '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then
    echo "dist: $2 carries a library search path:" >&2
    grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic" >&2
    return 1
  fi
  echo "-- needs: $(tr '\n' ' ' <<<"$needed")"
}

# release BUILD_ROOT OUT: the whole release of the presets into OUT, building in
# BUILD_ROOT/dist-<preset>.
release() {
  local build_root="$1" out="$2" binaries=() runtime=() notice="" preset dir built
  rm -rf "$out"
  mkdir -p "$out"
  for preset in "${presets[@]}"; do
    target "$preset"
    dir="$build_root/dist-$preset"
    echo "=== $preset -> $out/$name"
    cmake --preset "dist-$preset" -B "$dir" >/dev/null
    cmake --build "$dir" --target zlibqtx
    if [ -n "$triple" ]; then
      built="$dir/plugin/zlibqtx.dll"
      # -p keeps the linker's date (SOURCE_DATE_EPOCH) in the PE header, where
      # strip would write its own.
      "$triple-strip" --strip-unneeded -p -o "$out/$name" "$built"
    else
      built="$dir/plugin/libzlibqtx.so"
      strip --strip-unneeded -o "$out/$name" "$built"
    fi
    chmod 755 "$out/$name"
    audit "$preset" "$out/$name"
    binaries+=("$out/$name")
  done

  # The DLLs carry their compiler's runtime; its versions are those installed.
  local mingw_versions=() gcc_versions=() arch
  for preset in "${presets[@]}"; do
    target "$preset"
    [ -n "$triple" ] || continue
    arch="${triple%%-*}"
    arch="${arch//_/-}"
    mingw_versions+=("$(dpkg-query -W -f='${Version}' "mingw-w64-$arch-dev")")
    gcc_versions+=("$(dpkg-query -W -f='${Version}' "g++-mingw-w64-$arch-posix")")
    [ -n "$notice" ] || notice="/usr/share/doc/mingw-w64-$arch-dev/copyright"
  done
  if [ -n "$notice" ]; then
    for list in "${mingw_versions[*]}" "${gcc_versions[*]}"; do
      if [ "$(tr ' ' '\n' <<<"$list" | sort -u | wc -l)" -ne 1 ]; then
        echo "dist: the two DLLs' runtime packages differ in version: $list" >&2
        return 1
      fi
    done
    runtime=(--runtime "mingw-w64=${mingw_versions[0]}" --runtime "gcc-mingw-w64=${gcc_versions[0]}")
  fi

  echo "=== texts"
  cp LICENSE "$out/LICENSE"
  python3 scripts/release/notices.py --sources "$sources" --third-party third_party \
    --patches patches --zlib-changes plugin/zlibchecksums --version "$version" \
    --out "$out/THIRD-PARTY-NOTICES" "${runtime[@]}" ${notice:+--runtime-notice "$notice"}
  python3 scripts/release/sbom.py generate --sources "$sources" --pins "$pins" \
    --version "$version" --commit "$commit" --epoch "$SOURCE_DATE_EPOCH" \
    --out "$out/zlibqtx.spdx.json" "${runtime[@]}" "${binaries[@]}"
  python3 scripts/release/sbom.py check "$out/zlibqtx.spdx.json" --sources "$sources" \
    "${binaries[@]}"

  local stage="$build_root/dist-stage" folder unpacked listing expected
  rm -rf "$stage"
  mkdir -p "$stage"
  sed "s/@VERSION@/$version/g" scripts/release/guide.txt >"$stage/README.txt"
  chmod 644 "$stage/README.txt" "$out/LICENSE" "$out/THIRD-PARTY-NOTICES" "$out/zlibqtx.spdx.json"
  for preset in "${presets[@]}"; do
    target "$preset"
    folder="${archive%.zip}"
    folder="${folder%.tar.gz}"
    echo "=== $out/$archive"
    python3 scripts/release/archive.py make "$out/$archive" "$folder" \
      --epoch "$SOURCE_DATE_EPOCH" "$member=$out/$name" "README.txt=$stage/README.txt" \
      "LICENSE=$out/LICENSE" "THIRD-PARTY-NOTICES=$out/THIRD-PARTY-NOTICES" \
      "zlibqtx.spdx.json=$out/zlibqtx.spdx.json"
    # What a user gets: exactly these members, the binary the audited one.
    listing="$(python3 scripts/release/archive.py list "$out/$archive")"
    expected="$(printf '%s\n' "0755 $folder/" "0644 $folder/LICENSE" "0644 $folder/README.txt" \
      "0644 $folder/THIRD-PARTY-NOTICES" "0755 $folder/$member" "0644 $folder/zlibqtx.spdx.json" |
      LC_ALL=C sort -k2)"
    if [ "$listing" != "$expected" ]; then
      echo "dist: $archive holds other members than a release has:" >&2
      diff <(echo "$expected") <(echo "$listing") >&2 || true
      return 1
    fi
    unpacked="$stage/$preset"
    python3 scripts/release/archive.py extract "$out/$archive" "$unpacked"
    cmp "$unpacked/$folder/$member" "$out/$name"
    audit "$preset" "$unpacked/$folder/$member"
  done
  rm -rf "$stage"

  local files
  files="$(cd "$out" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)"
  (cd "$out" && xargs sha256sum -- <<<"$files" >SHA256SUMS)
}

if ! $check; then
  release build build/dist-new
  rm -rf dist
  mv build/dist-new dist
  echo
  echo "dist/:"
  (cd dist && ls -l && cat SHA256SUMS)
  exit 0
fi

# Two builds from nothing, one under the tree and one elsewhere with a longer path:
# what depends on where a build ran shows as a difference.
first=build/dist-check
second="$(mktemp -d /tmp/zqtx-dist-check.XXXXXX)/elsewhere/a/longer/path"
rm -rf "$first"
mkdir -p "$first" "$second"
release "$first" "$first/dist"
release "$second" "$second/dist"
echo
if diff -u "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS" >/dev/null; then
  echo "dist --check: two builds under different paths give the same bytes:"
  cat "$first/dist/SHA256SUMS"
  rm -rf "${second%/elsewhere/*}"
  exit 0
fi
echo "dist --check: the two builds differ ($first/dist and $second/dist):" >&2
join -j 2 <(sort -k2 "$first/dist/SHA256SUMS") <(sort -k2 "$second/dist/SHA256SUMS") |
  while read -r file a b; do
    [ "$a" != "$b" ] || continue
    size_a="$(stat -c %s "$first/dist/$file")"
    size_b="$(stat -c %s "$second/dist/$file")"
    changed="$( (cmp -l "$first/dist/$file" "$second/dist/$file" 2>/dev/null || true) | wc -l)"
    echo "  $file: $size_a and $size_b bytes, $changed bytes differ where both have them" >&2
  done
exit 1
