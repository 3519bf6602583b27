#!/usr/bin/env bash
# Builds the benchmarks (optimised, in build/bench-release) and runs them: every
# member through the stand-in host against the same work by a direct zlib call,
# with the ratio of their times per row and the allocation report. The Markdown
# report is printed at the end and written to build/bench-release/report.md
# (docs/performance.md holds one such run).
#
#   scripts/bench.sh                                    everything (about 15 minutes)
#   scripts/bench.sh --benchmark_filter=checksum --memory-gib=0   a part of it
#
# Arguments go to the benchmark program: its own --corpus=DIR, --report=FILE and
# --memory-gib=N, and Google Benchmark's flags. The run is pinned to one CPU when
# taskset is there. ZQTX_BUILD_ROOT puts the build folder elsewhere.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh native
installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = "installed" ]
}
if ! installed libbenchmark-dev; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. As root, run:" >&2
    echo "  apt-get update && apt-get install -y libbenchmark-dev" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q -o Dpkg::Use-Pty=0 libbenchmark-dev </dev/null
fi
# The plug-in as shipped: zlib and the patched libdeflate built into it.
bash scripts/fetch-sources.sh

build="${ZQTX_BUILD_ROOT:-$root/build}/bench-release"
cmake --preset bench-release -B "$build" >/dev/null
cmake --build "$build" --target zlibqtx_bench

pin=()
if command -v taskset >/dev/null; then
  # The highest-numbered CPU this process may use.
  cpu=$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | sed 's/.*-//' | sort -n | tail -1)
  pin=(taskset -c "$cpu")
fi
exec "${pin[@]}" "$build/bench/zlibqtx_bench" --report="$build/report.md" "$@"
