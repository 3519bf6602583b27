// GZipFileQTX: reads and writes gzip files through zlib's gz* functions. An
// instance has at most one file open at a time.
//
// Lasterror (field access at offset 4) is the outcome of the last member that
// records one: 0 for success, -1 for a failure the class finds itself (and after
// ReadByte, EOF, ErrorMessage and ErrorCode in every case), or zlib's own result.
// -1 is also Z_ERRNO, so ErrorCode and ErrorMessage give zlib's account.
//
// Handle (field access at offset 0) is 0 when no file is open, else a small id
// from a process-wide table of the files Open opened (see handle_table.h). A value
// that is not an id this instance's Open stored (any other number, a closed id,
// another instance's id) counts as no file open: no zlib call is made with it.
//
// A file opened for reading may be decoded whole at its first Read or ReadByte
// and then served from memory with zlib's own answers (whole_file.h).
//
// zlib defers a damaged or truncated stream: Read reaches what looks like a clean
// end with Lasterror 0, and only ErrorCode, ErrorMessage and Close's Lasterror
// (Z_BUF_ERROR, -5, for a truncated file) tell.
//
// The host calls members one at a time; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/records.h"

namespace zqtx {

struct GZipFileData {
  std::int32_t handle;     // id of the open file in the handle table; 0: none (property Handle)
  std::int32_t lasterror;  // outcome of the last member that records one (property Lasterror)
};

static_assert(sizeof(GZipFileData) == 8, "GZipFileData is 8 bytes on every target");
static_assert(offsetof(GZipFileData, handle) == 0, "Handle at 0");
static_assert(offsetof(GZipFileData, lasterror) == 4, "Lasterror at 4");

// The constructor: nothing host-visible (the host zero-fills the class data); it
// makes sure no id of an earlier instance at the same address counts as its own.
void GZipConstruct(void *instance);

// "Open(file as folderitem, mode as string) as boolean"
// Opens file with mode (zlib's mode letters; "rb" for a nil mode) and returns true
// with Lasterror 0. A file already open is closed first: if that close fails,
// false with Lasterror the gzclose result and no file open. Then, while Lasterror
// is nonzero (left by any earlier member or assigned by the program) Open returns
// false and changes nothing: Close, or assigning 0 to Lasterror, unblocks it.
// Otherwise false with Lasterror -1 for a nil folder item, a nil path, a path with
// a zero byte before its end, a file zlib can't open, or no memory for the table.
// A file opened for reading gets gzbuffer(file, kGzipReadBuffer) (whole_file.h)
// and, if small enough to be decoded whole, a second handle on the same file as
// plain bytes, kept until its first Read or ReadByte.
// Open makes no other zlib call: a level or strategy that SetParameter
// sets before the first write is the one the stream starts with, and one that
// zlib refuses fails that write, as with zlib's own calls. On Windows a path
// beyond ASCII that is valid UTF-8 is opened by its UTF-16 name; any other path's
// bytes go to zlib as they are.
// The folder item's path is released with REALUnlockString wherever it was obtained.
bool GZipOpen(void *instance, FolderItem file, HostString mode);

// "Close", also the destructor.
// Closes the open file (completing a file being written): Lasterror is the gzclose
// result (Z_BUF_ERROR, -5, for a truncated file read; Z_ERRNO on a write error).
// With no file open, Lasterror 0 and nothing else.
void GZipClose(void *instance);

// "Write(data as string)"
// Writes data's bytes, in place. Lasterror 0 when zlib accepted every byte, else
// -1 (what zlib accepted stays in the file). No file open, or a nil data: -1 and
// nothing written. An empty non-nil data on a file open for writing: 0.
void GZipWrite(void *instance, HostString text);

// "Read(data as integer) as string"
// Up to count uncompressed bytes, tagged binary, with Lasterror 0; fewer at the
// end of the data, and nil with Lasterror 0 once no byte is left. Nil with
// Lasterror -1 for no file open, count 0 or negative, no memory for the buffer,
// or a zlib error (a file open for writing, damaged data).
HostString GZipRead(void *instance, std::int32_t count);

// "WriteByte(data as integer)"
// Writes the low 8 bits of value. Lasterror 0, or -1 when gzputc failed or no file
// is open.
void GZipWriteByte(void *instance, std::int32_t value);

// "ReadByte as integer"
// The next byte (0 to 255), or -1 at the end of the data, on an error or with no
// file open. Lasterror is -1 in every case, a byte read included.
std::int32_t GZipReadByte(void *instance);

// "SetParameter(level as integer, strategy as integer)"
// Lasterror is the gzsetparams result (Z_STREAM_ERROR, -2, on a file open for
// reading); -1 with no file open. A file opened for transparent writing (mode
// with T) gets -2 without a zlib call, as gzsetparams can't change a stream that
// isn't compressed.
void GZipSetParameter(void *instance, std::int32_t level, std::int32_t strategy);

// "Flush(flush as integer)"
// Lasterror is the gzflush result for zlib's flush mode (-2 on a file open for
// reading); -1 with no file open.
void GZipFlush(void *instance, std::int32_t flush);

// "Rewind"
// Lasterror is the gzrewind result (-1 on a file open for writing); -1 with no
// file open.
void GZipRewind(void *instance);

// Read-only property "EOF" (Boolean)
// True when reading has hit the end of the data; false on a file open for
// writing; true with no file open. Lasterror -1 in every case.
bool GZipEOF(void *instance);

// Read-only property "ErrorMessage" (String)
// zlib's error text for the file, tagged ASCII; nil when no error is pending or
// no file is open. Lasterror -1 in every case.
HostString GZipErrorMessage(void *instance);

// Read-only property "ErrorCode" (Integer)
// zlib's error number for the file (0 when none is pending); -1 with no file
// open. Lasterror -1 in every case.
std::int32_t GZipErrorCode(void *instance);

// Property "Position" (Integer), getter
// The position in the uncompressed data (gztell), -1 with no file open. Lasterror
// is not touched.
std::int32_t GZipGetPosition(void *instance);

// Property "Position", setter
// Seeks to value in the uncompressed data (gzseek, SEEK_SET), ignoring the result;
// on a file being written zlib only moves forward, filling with zeros. Does
// nothing with no file open. Lasterror is not touched.
void GZipSetPosition(void *instance, Word unused, std::int32_t value);

}  // namespace zqtx
