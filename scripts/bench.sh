#!/usr/bin/env bash
# Builds the benchmarks (optimised, in build/bench-release) and runs them: every
# member through the stand-in host against the same work by a direct zlib call,
# with the ratio of their times per row and the allocation report; and the same
# members through this plug-in against the baseline plug-in, the same sources with
# the libdeflate of bench/baseline/pinned-sources.txt (built in build/bench-baseline),
# both loaded in one process. The Markdown report is printed at the end and written
# to build/bench-release/report.md (docs/performance.md holds such runs).
#
#   scripts/bench.sh                                    everything (about 20 minutes)
#   scripts/bench.sh --benchmark_filter=checksum --memory-gib=0   a part of it
#   scripts/bench.sh --benchmark_filter='baseline plug-in' --memory-gib=0
#                                                       this build against the baseline only
#   scripts/bench.sh --x86 ...                          the 32-bit Linux build (bench-release-x86)
#   scripts/bench.sh --windows-x64 ...                  the 64-bit Windows DLL under Wine
#   scripts/bench.sh --windows-x86 ...                  the 32-bit Windows DLL under Wine
#   scripts/bench.sh --cpu-features-off=vpclmulqdq,avx2 ...
#                                                       both plug-ins with libdeflate told to
#                                                       leave these CPU features unused
#
# The Windows builds (bench-windows-x64, bench-windows-x86) are the shipped DLL and
# its baseline, loaded by the stand-in host built for Windows, with Google Benchmark
# built from Debian's source (bench/pins.txt, fetched into build/bench-sources), run
# under Wine (cmake/wine-run.sh, its prefix in the build folder); the report goes to
# build/bench-windows-x64/report.md (bench-windows-x86/ for x86). They take no
# --cpu-features-off.
#
# --x86, --windows-x64, --windows-x86 and --cpu-features-off=LIST are the script's
# own and come first. LIST names
# features as /proc/cpuinfo does (pclmulqdq, avx, avx2, bmi2, vpclmulqdq, avx512bw,
# avx512vl, avx512_vnni, avx_vnni; zmm for libdeflate's 512-bit vectors); each
# plug-in's libdeflate gets those it knows, in its own names. That takes builds of
# both plug-ins with libdeflate's test support, which reads them from
# LIBDEFLATE_DISABLE_CPU_FEATURES (build/bench-release-masked, bench-baseline-masked);
# the shipped builds ignore that variable. The report then goes to report-masked.md.
#
# Other arguments go to the benchmark program: its own --corpus=DIR, --report=FILE
# and --memory-gib=N, and Google Benchmark's flags. The run is pinned to one CPU
# when taskset is there. ZQTX_BUILD_ROOT puts the build folders elsewhere. The
# rows of 16 MiB and more against the baseline plug-in hold steady with huge pages
# for large allocations: GLIBC_TUNABLES=glibc.malloc.hugetlb=1 (docs/performance.md).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

x86=false
windows=""
features_off=""
while [ $# -gt 0 ]; do
  case "$1" in
    --x86) x86=true ;;
    --windows-x64) windows=x64 ;;
    --windows-x86) windows=x86 ;;
    --cpu-features-off=*) features_off="${1#*=}" ;;
    *) break ;;
  esac
  shift
done

if [ -n "$windows" ] && { $x86 || [ -n "$features_off" ]; }; then
  echo "bench: --windows-$windows takes neither --x86 nor --cpu-features-off" >&2
  exit 2
fi

# The 32-bit build needs the i386 packages, which only "all" installs.
if $x86; then
  bash scripts/install-deps.sh all
elif [ -n "$windows" ]; then
  bash scripts/install-deps.sh bench-windows
else
  bash scripts/install-deps.sh bench
fi

builds="${ZQTX_BUILD_ROOT:-$root/build}"
mkdir -p "$builds"
builds="$(cd "$builds" && pwd)"
# install-deps.sh has fetched the plug-in's own sources; the baseline's are kept
# with its build.
baseline_sources="$builds/bench-baseline/third_party"
bash scripts/fetch-sources.sh --pins "$root/bench/baseline/pinned-sources.txt" \
  --dest "$baseline_sources" --patches "$root/bench/baseline/patches"
baseline_sources_options=(
  -DZQTX_PINS_FILE="$root/bench/baseline/pinned-sources.txt"
  -DZQTX_THIRD_PARTY_DIR="$baseline_sources"
  -DZQTX_PATCHES_DIR="$root/bench/baseline/patches"
)

preset=bench-release
suffix=""
build_options=()
if $x86; then
  preset=bench-release-x86
  suffix="-x86"
fi
build="$builds/bench-release$suffix"
baseline="$builds/bench-baseline$suffix"
library=libzlibqtx.so
if [ -n "$windows" ]; then
  preset="bench-windows-$windows"
  build="$builds/$preset"
  baseline="$builds/bench-baseline-windows-$windows"
  library=zlibqtx.dll
  # Google Benchmark has no Windows package: its Debian source, built with the rest.
  benchmark_sources="$builds/bench-sources"
  bash scripts/fetch-sources.sh --pins "$root/bench/pins.txt" --dest "$benchmark_sources" \
    --patches "$root/bench/patches"
  build_options=(-DZQTX_BENCHMARK_SOURCES_DIR="$benchmark_sources")
fi
cmake --preset "$preset" -B "$build" "${build_options[@]}" >/dev/null
cmake --build "$build" --target zlibqtx_bench
cmake --preset "$preset" -B "$baseline" "${baseline_sources_options[@]}" "${build_options[@]}" \
  >/dev/null
cmake --build "$baseline" --target zlibqtx

# "1.23 (Debian 1.23-2), 2 project patches", from the stamp the fetch left.
describe() {
  local stamp="$1/libdeflate/.zqtx-source"
  local version debian patches
  version="$(sed -n 's/^version //p' "$stamp")"
  debian="$(sed -n 's/^debian-version //p' "$stamp")"
  patches="$(grep -c '^patch ' "$stamp" || true)"
  echo "$version (Debian $debian), $patches project patches"
}

args=(
  --libdeflate="$(describe "$root/third_party")"
  --baseline-libdeflate="$(describe "$baseline_sources")"
)
baseline_plugin="$baseline/plugin/$library"
report="$build/report.md"
plugin=""
if [ -n "$features_off" ]; then
  # The names one libdeflate tree knows (its x86 feature table); the older ones say
  # "pclmul" for pclmulqdq.
  names_of() {
    sed -n 's/.*{X86_CPU_FEATURE_[A-Z0-9_]*,[[:space:]]*"\([a-z0-9_]*\)"}.*/\1/p' \
      "$1/libdeflate/lib/x86/cpu_features.c"
  }
  # The features of the list that one tree knows, in its names.
  translate() {
    local names list="" feature
    names="$(names_of "$1")"
    for feature in ${features_off//,/ }; do
      [ "$feature" = pclmul ] && feature=pclmulqdq
      if grep -qx "$feature" <<<"$names"; then
        list="$list,$feature"
      elif [ "$feature" = pclmulqdq ] && grep -qx pclmul <<<"$names"; then
        list="$list,pclmul"
      fi
    done
    echo "${list#,}"
  }
  all_names="$({ names_of "$root/third_party"; names_of "$baseline_sources"; } |
    sed 's/^pclmul$/pclmulqdq/')"
  for feature in ${features_off//,/ }; do
    [ "$feature" = pclmul ] && feature=pclmulqdq
    if ! grep -qx "$feature" <<<"$all_names"; then
      echo "bench: neither libdeflate checks a CPU feature named $feature" >&2
      exit 2
    fi
  done

  # The same plug-ins again with libdeflate's test support.
  masked="$builds/bench-release$suffix-masked"
  baseline_masked="$builds/bench-baseline$suffix-masked"
  CFLAGS=-DTEST_SUPPORT__DO_NOT_USE cmake --preset "$preset" -B "$masked" >/dev/null
  cmake --build "$masked" --target zlibqtx
  CFLAGS=-DTEST_SUPPORT__DO_NOT_USE cmake --preset "$preset" -B "$baseline_masked" \
    "${baseline_sources_options[@]}" >/dev/null
  cmake --build "$baseline_masked" --target zlibqtx
  for folder in "$masked" "$baseline_masked"; do
    # CFLAGS counts only when a folder is first configured.
    if ! grep -q '^CMAKE_C_FLAGS:STRING=.*-DTEST_SUPPORT__DO_NOT_USE' "$folder/CMakeCache.txt"; then
      echo "bench: $folder was configured without libdeflate's test support; remove it" >&2
      exit 1
    fi
  done
  args+=(
    --cpu-features-off="$(translate "$root/third_party")"
    --baseline-cpu-features-off="$(translate "$baseline_sources")"
  )
  plugin="$masked/plugin/libzlibqtx.so"
  baseline_plugin="$baseline_masked/plugin/libzlibqtx.so"
  report="$build/report-masked.md"
fi

pin=()
if command -v taskset >/dev/null; then
  # The highest-numbered CPU this process may use.
  cpu=$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | sed 's/.*-//' | sort -n | tail -1)
  pin=(taskset -c "$cpu")
fi
program=("$build/bench/zlibqtx_bench")
if [ -n "$windows" ]; then
  # Wine's own processes (wineserver) start from this one and share its processor.
  program=("$root/cmake/wine-run.sh" "$build/wine" "$build/bench/zlibqtx_bench.exe")
fi
run=("${pin[@]}" "${program[@]}" --report="$report" --baseline="$baseline_plugin"
  "${args[@]}" "$@")
if [ -n "$plugin" ]; then
  exec env ZLIBQTX_PLUGIN="$plugin" "${run[@]}"
fi
exec "${run[@]}"
