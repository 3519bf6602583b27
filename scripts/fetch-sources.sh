#!/usr/bin/env bash
# Fetches the sources of the two libraries that every target compiles into the
# plug-in, at the releases pinned in cmake/pinned-sources.txt:
#
#   third_party/zlib          zlib, with Debian's patches and the project's (patches/zlib/)
#   third_party/libdeflate    libdeflate, with the project's patches (patches/libdeflate/)
#   third_party/sources.json  what was used: Debian revisions, files and their SHA-256
#
#   scripts/fetch-sources.sh
#
# The archive is the one the machine's apt names (the first deb or deb-src entry for
# a suite of Debian's main archive in /etc/apt/sources.list and sources.list.d/),
# which the log shows. apt's configuration is only read; nothing needs root. Each
# suite's InRelease is checked with Debian's archive keyring, every file against the
# signed index and the upstream tarball against the pin. A tree already in place
# with the pinned release and the current patches is left as it is: a second run
# touches no network.
#
#   ZQTX_DEBIAN_ARCHIVE  the archive's address, instead of apt's (http://MIRROR/debian)
#   ZQTX_APT_ETC         the apt configuration folder to read (default /etc/apt)
#   ZQTX_DEBIAN_KEYRING  the keyring that signs the archive, instead of Debian's
#
# Needs python3, gpgv, tar, xz-utils, dpkg and patch (scripts/install-deps.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

case "${1:-}" in
  -h | --help)
    sed -n '2,23p' "$0"
    exit 0
    ;;
esac
for tool in python3 gpgv tar xz dpkg patch; do
  if ! command -v "$tool" >/dev/null; then
    echo "fetch-sources: $tool is missing (Debian: python3, gpgv, tar, xz-utils, dpkg, patch;" \
      "scripts/install-deps.sh installs them)" >&2
    exit 1
  fi
done
exec python3 "$root/scripts/fetch_sources.py" "$@"
