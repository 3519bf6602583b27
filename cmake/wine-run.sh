#!/bin/bash
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
#
# PREFIX is a Wine prefix of the build's own (created on first use), so runs never
# touch ~/.wine and work as root with no display and no terminal.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
prefix=$1
shift
# Wine takes an absolute prefix only.
case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac

export WINEPREFIX="$prefix"
export HOME="${HOME:-$prefix}"  # Wine wants a home folder even with its own prefix
export WINEARCH=win64  # one prefix runs both 32-bit and 64-bit programs
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or HTML engine install prompts
unset DISPLAY WAYLAND_DISPLAY

# Parallel test runs may start at once: the first one creates the prefix.
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wineboot -i >/dev/null 2>&1 </dev/null
      wineserver -w
    fi
  ) 9>"$prefix.lock"
fi

# Windows programs end their lines with CR LF; the tools that read their output
# (CTest, gtest_discover_tests) expect LF alone.
wine "$@" </dev/null | tr -d '\r'
