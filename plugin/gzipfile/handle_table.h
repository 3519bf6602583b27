// The process-wide table of the gzip files that Open opened. A gzFile does not fit
// the 32-bit Handle on 64-bit targets, and a program may write any number into
// Handle, so Handle holds an id from this table instead, on every target.
//
// Ids are nonzero, positive and handed out by a counter, so a closed id comes back
// only after about 2^31 further opens. Each entry remembers the instance that
// opened it: an id looked up for any other instance is not found. The table holds
// only open files and frees its storage when the last one is closed.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>

#include "gzipfile/whole_file.h"

namespace zqtx {

struct OpenGzipFile {
  gzFile file;            // zlib's handle, owned by the table entry
  bool transparentWrite;  // opened for writing uncompressed (mode letter T)
  // A file being written whose zlib buffers are not taken yet (see gzipfile.cpp),
  // with the level and strategy zlib holds for it meanwhile.
  bool unstarted;
  int level;
  int strategy;
  bool reading;  // opened for reading (the last of r, w and a in the mode is r)
  // A file opened for reading, until its first Read or ReadByte: the same file
  // opened as plain bytes, to be decoded whole (null when it can't be).
  std::FILE *bytes;
  // The decoded file that answers for zlib from then on; null: zlib reads it.
  WholeFile *whole;
};

// Adds the entry, opened by owner, and returns its new id; 0 when the table can't
// grow (the caller still owns the file).
std::int32_t AddGzipFile(const void *owner, const OpenGzipFile &open);

// The entry for id when owner's Open stored it and it is still open, else null.
// The pointer is valid until the next AddGzipFile or RemoveGzipFile.
OpenGzipFile *FindGzipFile(const void *owner, std::int32_t id);

// Drops the entry for id (the caller has closed its file).
void RemoveGzipFile(std::int32_t id);

// Called for a new instance: entries still naming its address belong to an
// instance that went away with its file abandoned (Handle set to 0), whose
// address the host has now reused. They stop matching any instance; the files
// stay open, as abandoned files do.
void DisownGzipFiles(const void *owner);

}  // namespace zqtx
