#!/usr/bin/env bash
# The main job: build the default target and show the plug-in at work through the
# stand-in host: what a host sees after loading it, then a verified round trip of
# the sample files through every path.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh native
cmake --preset linux-x64 >/dev/null
cmake --build --preset linux-x64 --target zlibqtx_tool
tool="build/linux-x64/tool/zlibqtx"
"$tool" info
"$tool" demo "$@"
