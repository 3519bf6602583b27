#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each one on its committed seeds.
#
#   scripts/fuzz.sh --short        about a minute in all, shared among the targets (the test command)
#   scripts/fuzz.sh                the long run: 15 minutes per target
#   scripts/fuzz.sh [--short] fuzz_members ...   only those targets
#   scripts/fuzz.sh --x86 ...      the same as a 32-bit program (build folder fuzz-clang-x86)
#
#   ZQTX_FUZZ_SECONDS  seconds per target, overriding either default
#   ZQTX_FUZZ_JOBS     targets run side by side in the long run (default: 1 per 2 cores)
#   ZQTX_BUILD_ROOT    where the build folder goes (default: build/; the folder is fuzz-clang)
#
# The inputs each run finds are kept in the build folder (corpus/<target>) and
# grow from run to run; the committed seeds in fuzz/corpus/<target> are read, never
# written. A failing input is written to artifacts/<target>/ in the build folder,
# and the script exits non-zero. To replay one:
#   build/fuzz-clang/fuzz/<target> <the input file>
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

short=false
x86=false
targets=()
for argument in "$@"; do
  case "$argument" in
    --short) short=true ;;
    --x86) x86=true ;;
    -h | --help)
      sed -n '2,20p' "$0"
      exit 0
      ;;
    *) targets+=("$argument") ;;
  esac
done
all_targets=(fuzz_oneshot fuzz_stream_decompress fuzz_stream_compress fuzz_gzip_read fuzz_gzip_write
  fuzz_members)
# Built only where libdeflate is part of the build (fuzz/CMakeLists.txt).
optional_targets=(differential_zlib)

for tool in clang-14 clang++-14; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz.sh: $tool is missing (Debian: clang-14 libclang-rt-14-dev; scripts/install-deps.sh all)" >&2
    exit 1
  fi
done

preset=fuzz-clang
# 2 GiB blocks are ordinary here (Read and DecompressZLibQTX take any count), so
# the limits sit above that.
limit_mb=4096
asan_x86=""
if $x86; then
  # The 32-bit target's own toolchain, with clang in place of gcc.
  preset=fuzz-clang-x86
  # A 32-bit process can't have a 2 GiB block: the plug-in must get nil, not an abort.
  asan_x86=":allocator_may_return_null=1"
  limit_mb=3000
fi
build="${ZQTX_BUILD_ROOT:-$root/build}/$preset"
echo "=== fuzz: building in $build"
cmake --preset "$preset" -B "$build" >/dev/null || exit 1
cmake --build "$build" --target fuzz_targets || exit 1

if [ ${#targets[@]} -eq 0 ]; then
  targets=("${all_targets[@]}")
  for target in "${optional_targets[@]}"; do
    [ -x "$build/fuzz/$target" ] && targets+=("$target")
  done
fi

if $short; then
  seconds="${ZQTX_FUZZ_SECONDS:-$((60 / ${#targets[@]}))}"
  jobs=1
else
  seconds="${ZQTX_FUZZ_SECONDS:-900}"
  cores="$(nproc 2>/dev/null || echo 2)"
  jobs="${ZQTX_FUZZ_JOBS:-$(((cores + 1) / 2))}"
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1$asan_x86${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# run TARGET: one libFuzzer run of the target; its log goes to the build folder.
run() {
  local target=$1
  local corpus="$build/corpus/$target" artifacts="$build/artifacts/$target"
  local seeds="$root/fuzz/corpus/$target" log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  [ -d "$seeds" ] || seeds=""
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=60 \
    -rss_limit_mb=$limit_mb -malloc_limit_mb=$limit_mb -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" ${seeds:+"$seeds"} >"$log" 2>&1
  local status=$?
  local runs
  runs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -n 1)"
  if [ $status -eq 0 ]; then
    printf 'ok     %-24s %6ss %10s inputs\n' "$target" "$seconds" "${runs:-?}"
  else
    printf 'FAILED %-24s exit %s, see %s\n' "$target" "$status" "$log"
    grep -E 'ERROR|runtime error|fuzz check failed|SUMMARY|Test unit written' "$log" | head -n 20
  fi
  return $status
}

echo "=== fuzz: ${targets[*]}, ${seconds}s each"
failed=0
if [ "$jobs" -le 1 ]; then
  for target in "${targets[@]}"; do
    run "$target" || failed=1
  done
else
  pids=()
  for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
    run "$target" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done
fi
if [ $failed -eq 0 ]; then
  echo "fuzz: all ${#targets[@]} targets ran clean"
else
  echo "fuzz: a target failed; its input is in $build/artifacts" >&2
fi
exit $failed
