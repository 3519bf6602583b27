#!/usr/bin/env python3
"""Release archives that come out byte for byte the same from the same files.

  archive.py make OUT.zip|OUT.tar.gz FOLDER --epoch SECONDS NAME=PATH...
  archive.py list ARCHIVE
  archive.py extract ARCHIVE DIR

make: the files under FOLDER/ in the archive, each NAME taken from PATH, in sorted
order, dated --epoch (SOURCE_DATE_EPOCH), owned by 0/root, mode 0755 for
executables and 0644 for the rest; a tar.gz is gzip'ed without name or time (as
gzip -n does). list prints each member's mode and name; extract unpacks, refusing
names that would leave DIR.
"""

import datetime
import gzip
import io
import os
import stat
import sys
import tarfile
import zipfile


def members(pairs):
    files = {}
    for pair in pairs:
        name, sep, path = pair.partition("=")
        if not sep or not name or "/" in name or name in files:
            raise SystemExit(f"archive: {pair}: expected a distinct NAME=PATH")
        files[name] = path
    return sorted(files.items())


def mode_of(path):
    return 0o755 if os.stat(path).st_mode & stat.S_IXUSR else 0o644


def make_tar(out, folder, epoch, files):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:

        def entry(name, kind, mode, size=0):
            info = tarfile.TarInfo(name)
            info.type, info.mode, info.size, info.mtime = kind, mode, size, epoch
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            return info

        tar.addfile(entry(folder + "/", tarfile.DIRTYPE, 0o755))
        for name, path in files:
            with open(path, "rb") as f:
                data = f.read()
            tar.addfile(entry(f"{folder}/{name}", tarfile.REGTYPE, mode_of(path), len(data)),
                        io.BytesIO(data))
    with open(out, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as gz:
            gz.write(raw.getvalue())


def make_zip(out, folder, epoch, files):
    # A zip stores local time without a zone; the archive says UTC. Its dates start
    # in 1980.
    moment = datetime.datetime.fromtimestamp(max(epoch, 315532800), tz=datetime.timezone.utc)
    stamp = moment.timetuple()[:6]

    def entry(name, mode):
        info = zipfile.ZipInfo(name, date_time=stamp)
        info.create_system = 3  # Unix, so the modes below are read
        info.external_attr = mode << 16
        return info

    with zipfile.ZipFile(out, "w") as z:
        directory = entry(folder + "/", stat.S_IFDIR | 0o755)
        directory.external_attr |= 0x10  # the DOS directory flag
        z.writestr(directory, b"")
        for name, path in files:
            with open(path, "rb") as f:
                data = f.read()
            info = entry(f"{folder}/{name}", stat.S_IFREG | mode_of(path))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)


def listing(path):
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            return [(i.external_attr >> 16 & 0o7777, i.filename) for i in z.infolist()]
    with tarfile.open(path) as tar:
        return [(i.mode, i.name.rstrip("/") + "/" if i.isdir() else i.name)
                for i in tar.getmembers()]


def extract(path, dest):
    names = [name for _, name in listing(path)]
    for name in names:
        if name.startswith("/") or ".." in name.split("/"):
            raise SystemExit(f"archive: {path}: member {name} leaves the folder")
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            z.extractall(dest)
    else:
        with tarfile.open(path) as tar:
            for info in tar.getmembers():
                if not (info.isfile() or info.isdir()):
                    raise SystemExit(f"archive: {path}: member {info.name} is not a plain file")
            if hasattr(tarfile, "data_filter"):
                tar.extractall(dest, filter="data")
            else:  # Python before 3.11.4 (Debian 12's): the checks above suffice
                tar.extractall(dest)


def main(argv):
    if len(argv) >= 4 and argv[0] == "make" and "--epoch" in argv:
        i = argv.index("--epoch")
        epoch = int(argv[i + 1])
        rest = argv[1:i] + argv[i + 2:]
        out, folder, files = rest[0], rest[1], members(rest[2:])
        if out.endswith(".zip"):
            make_zip(out, folder, epoch, files)
        elif out.endswith(".tar.gz"):
            make_tar(out, folder, epoch, files)
        else:
            raise SystemExit(f"archive: {out}: neither .zip nor .tar.gz")
    elif len(argv) == 2 and argv[0] == "list":
        for mode, name in listing(argv[1]):
            print(f"{mode:04o} {name}")
    elif len(argv) == 3 and argv[0] == "extract":
        extract(argv[1], argv[2])
    else:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
