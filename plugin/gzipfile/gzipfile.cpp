#include "gzipfile/gzipfile.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/host_functions.h"
#include "frame/registry.h"
#include "globals/shared_members.h"
#include "gzipfile/handle_table.h"

namespace zqtx {
namespace {

GZipFileData *DataOf(void *instance) { return ClassData<GZipFileData>(instance, gGZipFileClass); }

// The file behind this instance's Handle, or null when Handle holds no id that
// this instance's Open stored: then no file is open and zlib is not called.
OpenGzipFile *OpenFileOf(void *instance, const GZipFileData *data) {
  return FindGzipFile(instance, data->handle);
}

// gzclose, with the table entry and Handle gone whatever the result.
int CloseOpenFile(GZipFileData *data, OpenGzipFile *open) {
  const int result = gzclose(open->file);
  RemoveGzipFile(data->handle);
  data->handle = 0;
  return result;
}

// zlib writes uncompressed for T in a write or append mode (and refuses T for
// reading), and such a stream has no deflate parameters to change.
bool IsTransparentWrite(const char *mode) {
  return std::strchr(mode, 'T') != nullptr &&
         (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr);
}

// Opens path with mode for instance; Lasterror is -1 on entry and stays so on
// every failure.
bool OpenPath(void *instance, GZipFileData *data, HostString path, const char *mode) {
  const Bytes text = ReadHostString(path);
  // A zero byte inside the text would open a different file from the one named.
  if (text.size != 0 && std::memchr(text.data, 0, text.size) != nullptr) return false;
  const char *pathText = text.data != nullptr ? HostText(path) : "";
  gzFile file = gzopen(pathText, mode);
  if (file == nullptr) return false;
  // zlib 1.2.13 takes a written file's buffers only at its first write, and a
  // forward seek completed before then fills the gap from a buffer it never
  // cleared. An empty flush right away takes them: it writes nothing, and a file
  // opened for reading refuses it without an error.
  const int ready = gzflush(file, Z_NO_FLUSH);
  if (ready != Z_OK && ready != Z_STREAM_ERROR) {
    gzclose(file);
    return false;
  }
  const std::int32_t id = AddGzipFile(instance, file, IsTransparentWrite(mode));
  if (id == 0) {
    gzclose(file);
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

void GZipWrite(void *instance, HostString data) {
  GZipFileData *self = DataOf(instance);
  self->lasterror = -1;
  OpenGzipFile *open = OpenFileOf(instance, self);
  if (open == nullptr || data == nullptr) return;
  const Bytes bytes = ReadHostString(data);
  static const unsigned char kEmpty[1] = {0};
  const unsigned length = static_cast<unsigned>(bytes.size);
  const int written = gzwrite(open->file, bytes.data != nullptr ? bytes.data : kEmpty, length);
  if (written >= 0 && static_cast<unsigned>(written) == length) self->lasterror = 0;
}

HostString GZipRead(void *instance, std::int32_t count) {
  GZipFileData *data = DataOf(instance);
  data->lasterror = -1;
  OpenGzipFile *open = OpenFileOf(instance, data);
  if (open == nullptr || count <= 0) return nullptr;
  auto *buffer = static_cast<unsigned char *>(std::calloc(static_cast<std::size_t>(count), 1));
  if (buffer == nullptr) return nullptr;
  const int got = gzread(open->file, buffer, static_cast<unsigned>(count));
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
  if (open != nullptr && gzputc(open->file, value) != -1) data->lasterror = 0;
}

std::int32_t GZipReadByte(void *instance) {
  GZipFileData *data = DataOf(instance);
  data->lasterror = -1;
  OpenGzipFile *open = OpenFileOf(instance, data);
  return open != nullptr ? gzgetc(open->file) : -1;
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
    data->lasterror = gzsetparams(open->file, level, strategy);
  }
}

void GZipFlush(void *instance, std::int32_t flush) {
  GZipFileData *data = DataOf(instance);
  OpenGzipFile *open = OpenFileOf(instance, data);
  data->lasterror = open != nullptr ? gzflush(open->file, flush) : -1;
}

void GZipRewind(void *instance) {
  GZipFileData *data = DataOf(instance);
  OpenGzipFile *open = OpenFileOf(instance, data);
  data->lasterror = open != nullptr ? gzrewind(open->file) : -1;
}

bool GZipEOF(void *instance) {
  GZipFileData *data = DataOf(instance);
  data->lasterror = -1;
  OpenGzipFile *open = OpenFileOf(instance, data);
  return open != nullptr ? gzeof(open->file) == 1 : true;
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
  return open != nullptr ? static_cast<std::int32_t>(gztell(open->file)) : -1;
}

void GZipSetPosition(void *instance, Word /*unused*/, std::int32_t value) {
  OpenGzipFile *open = OpenFileOf(instance, DataOf(instance));
  if (open != nullptr) gzseek(open->file, value, SEEK_SET);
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

static_assert(sizeof(gMethods) / sizeof(gMethods[0]) == 11, "11 methods");
static_assert(sizeof(gProperties) / sizeof(gProperties[0]) == 7, "7 properties");

}  // namespace

ClassDefinition gGZipFileClass =
    Class("GZipFileQTX", sizeof(GZipFileData), GZipConstruct, GZipClose, gProperties, gMethods);

}  // namespace zqtx
