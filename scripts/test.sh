#!/usr/bin/env bash
# The whole test suite on every target: installs what is missing, then configures,
# builds and tests each preset in turn (the Windows ones under Wine), then runs the
# valgrind and short fuzzing passes when the project has them.
#
#   scripts/test.sh                 every preset
#   scripts/test.sh linux-x86 ...   only those presets
#
# ZQTX_BUILD_ROOT puts the build folders elsewhere (default: build/, one folder per
# preset). Exits non-zero when any step fails; every step runs regardless, and a
# summary closes the output.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

all_presets=(linux-x64 linux-sanitize linux-x86 windows-x86 windows-x64)
if [ $# -gt 0 ]; then
  presets=("$@")
else
  presets=("${all_presets[@]}")
fi
build_root="${ZQTX_BUILD_ROOT:-$root/build}"
logs="$build_root/test-logs"

start=$(date +%s)
summary=()
failed=0
tests_passed=0
tests_failed=0

note() {  # note STATUS WHAT SECONDS
  summary+=("$(printf '%-6s %-34s %5ss' "$1" "$2" "$3")")
  [ "$1" = ok ] || failed=1
}

# step NAME COMMAND...: runs a command, notes how it ended and how long it took.
step() {
  local name=$1 began status
  shift
  echo
  echo "=== $name: $*"
  began=$(date +%s)
  "$@"
  status=$?
  if [ $status -eq 0 ]; then
    note ok "$name" $(($(date +%s) - began))
  else
    note FAILED "$name (exit $status)" $(($(date +%s) - began))
  fi
  return $status
}

# Adds what CTest's closing line says ("N% tests passed, F tests failed out of T")
# to the totals.
count_tests() {
  local line passed_failed
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  [ -n "$line" ] || return 0
  passed_failed=$(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/' <<<"$line")
  read -r f t <<<"$passed_failed"
  tests_failed=$((tests_failed + f))
  tests_passed=$((tests_passed + t - f))
}

run_ctest() {  # run_ctest PRESET DIR
  local log="$logs/$1.ctest.log" status
  if [ "$2" = "$root/build/$1" ]; then
    ctest --preset "$1" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
  else
    # A test preset always runs in its own build folder: elsewhere, the same options
    # (a second run of a failed test under Wine, as the Windows presets give it).
    local repeat=()
    case "$1" in windows-*) repeat=(--repeat until-pass:2) ;; esac
    (cd "$2" && ctest --output-on-failure --no-tests=error -j 8 "${repeat[@]}") 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
  fi
  count_tests "$log"
  return "$status"
}

if ! step "install dependencies" bash scripts/install-deps.sh all; then
  echo "Cannot go on without the packages above." >&2
  exit 1
fi
mkdir -p "$logs"

for preset in "${presets[@]}"; do
  dir="$build_root/$preset"
  step "$preset: configure" cmake --preset "$preset" -B "$dir" || continue
  step "$preset: build" cmake --build "$dir" || continue
  step "$preset: test" run_ctest "$preset" "$dir"
done

# Checks that other scripts own; they run on the builds above.
if [ $# -eq 0 ]; then
  if [ -x scripts/valgrind.sh ]; then
    step "valgrind" scripts/valgrind.sh
  fi
  if [ -x scripts/fuzz.sh ]; then
    step "fuzz (short)" scripts/fuzz.sh --short
  fi
fi

echo
echo "=== Summary ($(($(date +%s) - start))s in all)"
printf '%s\n' "${summary[@]}"
echo "tests: $tests_passed passed, $tests_failed failed"
exit $failed
