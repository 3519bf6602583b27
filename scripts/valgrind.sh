#!/usr/bin/env bash
# Runs the lifecycle tests under Valgrind's memcheck, on the linux-x64 build:
# any memory error, and any block definitely, indirectly or possibly lost, fails it.
#
#   scripts/valgrind.sh                  the lifecycle tests
#   scripts/valgrind.sh TEST_BINARY ...  other test programs of the same build
#
#   ZQTX_BUILD_ROOT      where the build folders are (default: build/)
#   ZQTX_VALGRIND_BUILD  the build folder to use (default: $ZQTX_BUILD_ROOT/linux-x64);
#                        it is configured and built when the tests are missing
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

if ! command -v valgrind >/dev/null; then
  echo "valgrind.sh: valgrind is missing (Debian: valgrind; scripts/install-deps.sh all)" >&2
  exit 1
fi

build="${ZQTX_VALGRIND_BUILD:-${ZQTX_BUILD_ROOT:-$root/build}/linux-x64}"
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(lifecycle_test)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset linux-x64 -B "$build" >/dev/null || exit 1
fi
cmake --build "$build" --target zlibqtx "${programs[@]}" || exit 1

failed=0
for program in "${programs[@]}"; do
  log="$build/valgrind-$program.log"
  echo "=== valgrind: $program (log: $log)"
  # The plug-in is loaded as a fresh copy per test and unloaded after it: memcheck
  # keeps the symbols of unloaded code so that a report can still name it.
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
    --track-origins=yes --keep-debuginfo=yes --num-callers=30 --log-file="$log" \
    "$build/tests/$program" --gtest_brief=1
  status=$?
  grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|possibly lost' "$log" | sed 's/^==[0-9]*== /  /'
  if [ $status -ne 0 ]; then
    echo "valgrind: $program FAILED (exit $status), see $log" >&2
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "valgrind: no errors and no leaks in ${programs[*]}"
exit $failed
