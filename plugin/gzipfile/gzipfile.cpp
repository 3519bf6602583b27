#include "gzipfile/gzipfile.h"

#include <sys/stat.h>
#include <zlib.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/host_functions.h"
#include "frame/registry.h"
#include "globals/shared_members.h"
#include "gzipfile/handle_table.h"

#if !defined(_WIN32)
// zlib is built with large-file offsets here; gzFile's exposed position must agree.
static_assert(sizeof(z_off64_t) == 8, "gzFile's position as zlib sees it");
#endif

namespace zqtx {
namespace {

GZipFileData *DataOf(void *instance) { return ClassData<GZipFileData>(instance, gGZipFileClass); }

// The file behind this instance's Handle, or null when Handle holds no id that
// this instance's Open stored: then no file is open and zlib is not called.
OpenGzipFile *OpenFileOf(void *instance, const GZipFileData *data) {
  return FindGzipFile(instance, data->handle);
}

// zlib writes the zeros of a forward seek on a file being written only when a
// later call needs them. Before the file's first write, zlib takes its buffers at
// that moment and fills the gap from one it never cleared (1.2.13 and 1.3.1 alike),
// so the file would hold stray heap bytes. Called just before a call that makes
// zlib write a pending gap: while the file is unstarted, the seek is withdrawn, an
// empty flush takes the buffers (starting the stream at the level and strategy
// zlib would start it at now), and the seek is made again, so zlib clears the
// buffer it fills the gap from. Nothing else differs from zlib's own calls: a
// stream that can't start (refused parameters) fails here as it would there, and
// its error is cleared so that the call itself reports it.
void TakeBuffersBeforeTheGap(OpenGzipFile *open) {
  if (!open->unstarted) return;
  // Nothing was handed to zlib yet, so the position is all gap.
  const z_off_t gap = gztell(open->file);
  int code = Z_OK;
  gzerror(open->file, &code);
  if (gap <= 0 || code != Z_OK) return;
  open->unstarted = false;
  gzseek(open->file, 0, SEEK_SET);
  if (gzflush(open->file, Z_NO_FLUSH) != Z_OK) gzclearerr(open->file);
  gzseek(open->file, gap, SEEK_SET);
}

// At the first Read or ReadByte of a file opened for reading: decoded whole when
// it can be. Nothing before a read changes zlib's state but a seek, which zlib
// defers: gztell gives it.
WholeFile *Decided(OpenGzipFile *open) {
  if (open->bytes != nullptr) {
    open->whole = DecodeWholeFile(open->bytes, gztell(open->file));
    std::fclose(open->bytes);
    open->bytes = nullptr;
  }
  return open->whole;
}

// gzclose, with the table entry and Handle gone whatever the result. A file
// served from memory leaves zlib's gzFile as it was opened, so its close gives
// what it gives after a clean read.
int CloseOpenFile(GZipFileData *data, OpenGzipFile *open) {
  TakeBuffersBeforeTheGap(open);
  if (open->bytes != nullptr) std::fclose(open->bytes);
  FreeWholeFile(open->whole);
  const int result = gzclose(open->file);
  RemoveGzipFile(data->handle);
  data->handle = 0;
  return result;
}

// The file as zlib reads the mode text: the last of r, w and a decides reading,
// writing or appending; a digit sets the level and f, h, R or F the strategy; T
// (writing only) writes uncompressed.
OpenGzipFile EntryFor(gzFile file, const char *mode) {
  OpenGzipFile open = {file,  false,   false,  Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY,
                       false, nullptr, nullptr};
  bool writing = false;
  bool transparent = false;
  for (const char *c = mode; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') open.level = *c - '0';
    switch (*c) {
      case 'r':
        writing = false;
        break;
      case 'w':
      case 'a':
        writing = true;
        break;
      case 'f':
        open.strategy = Z_FILTERED;
        break;
      case 'h':
        open.strategy = Z_HUFFMAN_ONLY;
        break;
      case 'R':
        open.strategy = Z_RLE;
        break;
      case 'F':
        open.strategy = Z_FIXED;
        break;
      case 'T':
        transparent = true;
        break;
      default:
        break;
    }
  }
  open.transparentWrite = writing && transparent;
  open.unstarted = writing;
  open.reading = !writing;
  return open;
}

#if defined(_WIN32)
using FileStatus = struct _stat64;
int StatusOf(const char *name, FileStatus *status) { return _stat64(name, status); }
int StatusOf(const wchar_t *name, FileStatus *status) { return _wstat64(name, status); }
std::FILE *OpenToRead(const wchar_t *name) { return _wfopen(name, L"rb"); }
#else
using FileStatus = struct stat;
int StatusOf(const char *name, FileStatus *status) { return stat(name, status); }
#endif
std::FILE *OpenToRead(const char *name) { return std::fopen(name, "rb"); }

// A file small enough to be decoded whole, opened once more as plain bytes; null
// for anything else (a pipe or device would lose what this read took from it).
template <typename Name>
std::FILE *BytesOf(const Name *name) {
  FileStatus status;
  if (StatusOf(name, &status) != 0 || (status.st_mode & S_IFMT) != S_IFREG) return nullptr;
  if (static_cast<std::uint64_t>(status.st_size) > kWholeFileCap) return nullptr;
  return OpenToRead(name);
}

#if defined(_WIN32)
// The C runtime reads a narrow path in the ANSI code page, but a host's paths are
// UTF-8: a name beyond ASCII would open some other file. Such a name goes to zlib
// as UTF-16; ASCII names and bytes that are not UTF-8 (an ANSI path) go as they are.
// With `bytes`, a file to read is also opened as plain bytes, by the same name.
gzFile OpenByName(const char *path, const char *mode, std::FILE **bytes) {
  bool beyondAscii = false;
  for (const char *c = path; *c != '\0'; ++c) beyondAscii |= static_cast<unsigned char>(*c) >= 0x80;
  if (beyondAscii) {
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (units > 0) {
      auto *wide =
          static_cast<wchar_t *>(std::calloc(static_cast<std::size_t>(units), sizeof(wchar_t)));
      if (wide == nullptr) return nullptr;
      gzFile file = nullptr;
      if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, units) == units) {
        file = gzopen_w(wide, mode);
        if (file != nullptr && bytes != nullptr) *bytes = BytesOf(wide);
      }
      std::free(wide);
      return file;
    }
  }
  gzFile file = gzopen(path, mode);
  if (file != nullptr && bytes != nullptr) *bytes = BytesOf(path);
  return file;
}
#else
gzFile OpenByName(const char *path, const char *mode, std::FILE **bytes) {
  gzFile file = gzopen(path, mode);
  if (file != nullptr && bytes != nullptr) *bytes = BytesOf(path);
  return file;
}
#endif

// Opens path with mode for instance; Lasterror is -1 on entry and stays so on
// every failure.
bool OpenPath(void *instance, GZipFileData *data, HostString path, const char *mode) {
  const Bytes text = ReadHostString(path);
  // A zero byte inside the text would open a different file from the one named.
  if (text.size != 0 && std::memchr(text.data, 0, text.size) != nullptr) return false;
  const char *pathText = text.data != nullptr ? HostText(path) : "";
  OpenGzipFile open = EntryFor(nullptr, mode);
  open.file = OpenByName(pathText, mode, open.reading ? &open.bytes : nullptr);
  if (open.file == nullptr) return false;
  // Larger reads from the file than zlib's default 8 KiB (docs/gzipfile.md has the
  // measurements); made before the first read, as gzbuffer requires.
  if (open.reading) gzbuffer(open.file, kGzipReadBuffer);
  const std::int32_t id = AddGzipFile(instance, open);
  if (id == 0) {
    if (open.bytes != nullptr) std::fclose(open.bytes);
    gzclose(open.file);
    return false;
  }
  data->handle = id;
  data->lasterror = 0;
  return true;
}

}  // namespace

// Nothing of the instance to set up (the host zero-fills the class data), but a
// new instance may sit where one that abandoned a file used to be: that file's id
// must not become this instance's.
void GZipConstruct(void *instance) { DisownGzipFiles(instance); }

bool GZipOpen(void *instance, FolderItem file, HostString mode) {
  GZipFileData *data = DataOf(instance);
  if (OpenGzipFile *open = OpenFileOf(instance, data)) {
    data->lasterror = CloseOpenFile(data, open);
    if (data->lasterror != 0) return false;
  }
  // Blocked: a nonzero Lasterror with no file open stops every Open.
  if (data->lasterror != 0) return false;
  data->lasterror = -1;
  const char *modeText = mode == nullptr ? "rb" : HostText(mode);
  if (modeText == nullptr) modeText = "";
  if (file == nullptr) return false;
  HostString path = HostPathFromFolderItem(file);
  if (path == nullptr) return false;
  const bool opened = OpenPath(instance, data, path, modeText);
  HostUnlockString(path);
  return opened;
}

void GZipClose(void *instance) {
  GZipFileData *data = DataOf(instance);
  OpenGzipFile *open = OpenFileOf(instance, data);
  data->lasterror = open != nullptr ? CloseOpenFile(data, open) : 0;
}

void GZipWrite(void *instance, HostString text) {
  GZipFileData *data = DataOf(instance);
  data->lasterror = -1;
  OpenGzipFile *open = OpenFileOf(instance, data);
  if (open == nullptr || text == nullptr) return;
  const Bytes bytes = ReadHostString(text);
  static const unsigned char kEmpty[1] = {0};
  const unsigned length = static_cast<unsigned>(bytes.size);
  // zlib takes its buffers before it writes a pending gap here.
  if (length != 0) open->unstarted = false;
  const int written = gzwrite(open->file, bytes.data != nullptr ? bytes.data : kEmpty, length);
  if (written >= 0 && static_cast<unsigned>(written) == length) data->lasterror = 0;
}

HostString GZipRead(void *instance, std::int32_t count) {
  GZipFileData *data = DataOf(instance);
  data->lasterror = -1;
  OpenGzipFile *open = OpenFileOf(instance, data);
  if (open == nullptr || count <= 0) return nullptr;
  const auto wanted = static_cast<std::size_t>(count);
  if (WholeFile *whole = Decided(open)) {
    const unsigned char *from = nullptr;
    const std::size_t got = WholeReadSpan(whole, wanted, &from);
    data->lasterror = 0;
    return BuildResultString(from, got, kEncodingBinary);
  }
  gzFile file = open->file;
  if (file->have >= wanted) {
    // gzread would copy these from zlib's output buffer and move on, as zlib's
    // gzgetc macro does for one byte through the same fields; the host's string is
    // made from that buffer instead, which saves a copy. (The buffer is empty while
    // a seek is deferred or after an error, so those still go through gzread.)
    HostString result = BuildResultString(file->next, wanted, kEncodingBinary);
    file->have -= static_cast<unsigned>(wanted);
    file->next += wanted;
    file->pos += static_cast<z_off64_t>(wanted);
    data->lasterror = 0;
    return result;
  }
  // Only the bytes read reach the result, so the block need not be cleared first.
  auto *buffer = static_cast<unsigned char *>(std::malloc(wanted));
  if (buffer == nullptr) return nullptr;
  const int got = gzread(file, buffer, static_cast<unsigned>(count));
  HostString result = nullptr;
  if (got >= 0) {
    data->lasterror = 0;
    result = BuildResultString(buffer, static_cast<std::size_t>(got), kEncodingBinary);
  }
  std::free(buffer);
  return result;
}

void GZipWriteByte(void *instance, std::int32_t value) {
  GZipFileData *data = DataOf(instance);
  data->lasterror = -1;
  OpenGzipFile *open = OpenFileOf(instance, data);
  if (open == nullptr) return;
  TakeBuffersBeforeTheGap(open);
  open->unstarted = false;
  if (gzputc(open->file, value) != -1) data->lasterror = 0;
}

std::int32_t GZipReadByte(void *instance) {
  GZipFileData *data = DataOf(instance);
  data->lasterror = -1;
  OpenGzipFile *open = OpenFileOf(instance, data);
  if (open == nullptr) return -1;
  if (open->whole != nullptr) return WholeGetc(open->whole);
  WholeFile *whole = Decided(open);
  return whole != nullptr ? WholeGetc(whole) : gzgetc(open->file);
}

void GZipSetParameter(void *instance, std::int32_t level, std::int32_t strategy) {
  GZipFileData *data = DataOf(instance);
  OpenGzipFile *open = OpenFileOf(instance, data);
  if (open == nullptr) {
    data->lasterror = -1;
  } else if (open->transparentWrite) {
    // zlib 1.2.13 crashes in deflateParams here once bytes are written; later
    // releases answer Z_STREAM_ERROR.
    data->lasterror = Z_STREAM_ERROR;
  } else {
    // zlib writes a pending gap only when the parameters change.
    if (level != open->level || strategy != open->strategy) TakeBuffersBeforeTheGap(open);
    data->lasterror = gzsetparams(open->file, level, strategy);
    if (data->lasterror == Z_OK) {
      open->level = level;
      open->strategy = strategy;
    }
  }
}

void GZipFlush(void *instance, std::int32_t flush) {
  GZipFileData *data = DataOf(instance);
  OpenGzipFile *open = OpenFileOf(instance, data);
  if (open == nullptr) {
    data->lasterror = -1;
    return;
  }
  // zlib refuses other values before it looks at a pending gap.
  if (flush >= Z_NO_FLUSH && flush <= Z_FINISH) {
    TakeBuffersBeforeTheGap(open);
    open->unstarted = false;
  }
  data->lasterror = gzflush(open->file, flush);
}

void GZipRewind(void *instance) {
  GZipFileData *data = DataOf(instance);
  OpenGzipFile *open = OpenFileOf(instance, data);
  if (open == nullptr) {
    data->lasterror = -1;
  } else if (open->whole != nullptr) {
    WholeRewind(open->whole);
    data->lasterror = Z_OK;
  } else {
    data->lasterror = gzrewind(open->file);
  }
}

bool GZipEOF(void *instance) {
  GZipFileData *data = DataOf(instance);
  data->lasterror = -1;
  OpenGzipFile *open = OpenFileOf(instance, data);
  if (open == nullptr) return true;
  return open->whole != nullptr ? open->whole->past : gzeof(open->file) == 1;
}

HostString GZipErrorMessage(void *instance) {
  GZipFileData *data = DataOf(instance);
  data->lasterror = -1;
  OpenGzipFile *open = OpenFileOf(instance, data);
  if (open == nullptr) return nullptr;
  int code = 0;
  const char *text = gzerror(open->file, &code);
  if (text == nullptr) return nullptr;
  // zlib owns the text and may replace it on the next call: copied at once.
  return BuildResultString(text, std::strlen(text), kEncodingASCII);
}

std::int32_t GZipErrorCode(void *instance) {
  GZipFileData *data = DataOf(instance);
  data->lasterror = -1;
  OpenGzipFile *open = OpenFileOf(instance, data);
  if (open == nullptr) return -1;
  int code = 0;
  gzerror(open->file, &code);
  return code;
}

std::int32_t GZipGetPosition(void *instance) {
  OpenGzipFile *open = OpenFileOf(instance, DataOf(instance));
  if (open == nullptr) return -1;
  return static_cast<std::int32_t>(open->whole != nullptr ? WholeTell(open->whole)
                                                          : gztell(open->file));
}

void GZipSetPosition(void *instance, Word /*unused*/, std::int32_t value) {
  OpenGzipFile *open = OpenFileOf(instance, DataOf(instance));
  if (open == nullptr) return;
  if (open->whole != nullptr) {
    WholeSeek(open->whole, value);
  } else {
    gzseek(open->file, value, SEEK_SET);
  }
}

namespace {

MethodDefinition gMethods[] = {
    Method(GZipOpen, "Open(file as folderitem, mode as string) as boolean"),
    Method(GZipClose, "Close"),
    Method(GZipWrite, "Write(data as string)"),
    Method(GZipRead, "Read(data as integer) as string"),
    Method(GZipWriteByte, "WriteByte(data as integer)"),
    Method(GZipReadByte, "ReadByte as integer"),
    Method(GZipSetParameter, "SetParameter(level as integer, strategy as integer)"),
    Method(GZipFlush, "Flush(flush as integer)"),
    Method(GZipRewind, "Rewind"),
    SharedAdler32Method(),
    SharedCRC32Method(),
};

PropertyDefinition gProperties[] = {
    FieldProperty("Handle", offsetof(GZipFileData, handle)),
    FieldProperty("Lasterror", offsetof(GZipFileData, lasterror)),
    SharedVersionProperty(),
    Property("EOF", "Boolean", GZipEOF),
    Property("ErrorMessage", "String", GZipErrorMessage),
    Property("ErrorCode", "Integer", GZipErrorCode),
    Property("Position", "Integer", GZipGetPosition, GZipSetPosition),
};

}  // namespace

ClassDefinition gGZipFileClass =
    Class("GZipFileQTX", sizeof(GZipFileData), GZipConstruct, GZipClose, gProperties, gMethods);

}  // namespace zqtx
