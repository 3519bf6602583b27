// A gzip file opened for reading, decoded whole with libdeflate at the first
// Read or ReadByte and then served from memory, with zlib's gz functions'
// answers on the same file and the same calls.
//
// Only a regular file of at most kWholeFileCap bytes that holds nothing but
// intact gzip members (each header, deflate stream, CRC-32 and length as zlib
// checks them), possibly followed by bytes that do not start another member
// (zlib ignores those), with at most kWholeFileCap bytes of content, is taken.
// Anything else (a plain file, a damaged or cut-off member, a file too large,
// no memory) is read by zlib itself, from an untouched gzFile.
//
// For such a file zlib's results, Position and EOF follow from the content,
// the member boundaries and the size of zlib's output buffer (2 *
// kGzipReadBuffer). The buffer is modelled because gzseek consumes what it
// holds before it defers the rest of a forward seek, and a later seek to a
// negative position drops the deferred part only: Position then shows where
// zlib's buffer ended. zlib's error state stays clear on such a file, so
// ErrorMessage, ErrorCode and Close come from the untouched gzFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zqtx {

// The buffer size given to gzbuffer for files opened for reading (zlib's input
// buffer; its output buffer is twice as large). Chosen by measurement: see
// docs/gzipfile.md.
constexpr unsigned kGzipReadBuffer = 131072;

// The largest file, and the largest content, that is decoded whole.
constexpr std::size_t kWholeFileCap = std::size_t{32} << 20;

struct WholeFile {
  unsigned char *content;   // the content of every member, one after the other
  std::size_t size;         // bytes of content
  std::size_t *memberEnds;  // where each member with content ends, ascending
  std::size_t members;
  // zlib's reading state, on this content.
  std::size_t pos;     // bytes read or skipped (gztell without a deferred seek)
  std::size_t have;    // decoded bytes after pos in zlib's output buffer
  std::int64_t skip;   // a forward seek not made yet (zlib makes it at the next read)
  std::size_t member;  // index of the member that holds pos, or of the one that ends at pos
  bool past;           // a read asked for more than was left (gzeof)
};

// Decodes the file read from `bytes` (positioned at its start). Null when zlib
// must read the file itself. `skip` is gztell's answer so far: a seek made
// before the first read.
WholeFile *DecodeWholeFile(std::FILE *bytes, std::int64_t skip);

void FreeWholeFile(WholeFile *file);

// gzread of up to len bytes: returns how many, which are the content from *from on
// (read as they are: the content is one block).
std::size_t WholeReadSpan(WholeFile *file, std::size_t len, const unsigned char **from);

// gzgetc when zlib's output buffer is empty: the next byte, or -1 at the end.
int WholeGetcRefill(WholeFile *file);

// gzgetc: the next byte, or -1 at the end. Inline: a program may call ReadByte
// for every byte.
inline int WholeGetc(WholeFile *file) {
  if (file->have == 0) return WholeGetcRefill(file);
  --file->have;
  return file->content[file->pos++];
}

// gzseek with SEEK_SET.
void WholeSeek(WholeFile *file, std::int64_t to);

// gztell.
std::int64_t WholeTell(const WholeFile *file);

// gzrewind.
void WholeRewind(WholeFile *file);

}  // namespace zqtx
