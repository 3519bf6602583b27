#include "gzipfile/whole_file.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gzipfile/large_block.h"

#if ZQTX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace zqtx {
namespace {

constexpr std::size_t kOutBuffer = std::size_t{kGzipReadBuffer} * 2;  // zlib's output buffer
constexpr std::size_t kMostMembers = std::size_t{1} << 16;

#if ZQTX_HAVE_LIBDEFLATE

std::uint32_t Le32(const unsigned char *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The end of the gzip header at `at`, or 0 when zlib would not take it as a whole
// header: its magic, method 8, no reserved flag, and the header CRC when present.
std::size_t HeaderEnd(const unsigned char *p, std::size_t size, std::size_t at) {
  if (size - at < 10 || p[at] != 0x1f || p[at + 1] != 0x8b || p[at + 2] != 8) return 0;
  const unsigned flags = p[at + 3];
  if ((flags & 0xe0) != 0) return 0;
  std::size_t end = at + 10;
  if ((flags & 4) != 0) {
    if (size - end < 2) return 0;
    const std::size_t extra = p[end] | std::size_t{p[end + 1]} << 8;
    end += 2;
    if (size - end < extra) return 0;
    end += extra;
  }
  for (const unsigned text : {8u, 16u}) {  // the name, then the comment
    if ((flags & text) == 0) continue;
    const void *zero = std::memchr(p + end, 0, size - end);
    if (zero == nullptr) return 0;
    end = static_cast<std::size_t>(static_cast<const unsigned char *>(zero) - p) + 1;
  }
  if ((flags & 2) != 0) {
    if (size - end < 2) return 0;
    const unsigned crc = libdeflate_crc32(0, p + at, end - at) & 0xffff;
    if (crc != (p[end] | unsigned{p[end + 1]} << 8)) return 0;
    end += 2;
  }
  return end;
}

// The whole of a regular file of at most kWholeFileCap bytes; null otherwise, and
// also for one whose first deflate block is stored: data that deflate could not
// compress reads faster through zlib's buffers (a copy and the CRC-32) than read
// whole into fresh memory first.
unsigned char *ReadAll(std::FILE *bytes, std::size_t *size) {
  struct stat st;
  if (fstat(fileno(bytes), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (st.st_size < 2 || static_cast<std::uint64_t>(st.st_size) > kWholeFileCap) return nullptr;
  *size = static_cast<std::size_t>(st.st_size);
  // The last member's length, from the trailer, before anything is allocated: a
  // file whose content is over the cap is left to zlib at once.
  unsigned char trailer[4];
  if (std::fseek(bytes, -4, SEEK_END) != 0 || std::fread(trailer, 1, 4, bytes) != 4 ||
      Le32(trailer) > kWholeFileCap || std::fseek(bytes, 0, SEEK_SET) != 0) {
    return nullptr;
  }
  unsigned char head[4096];
  const std::size_t got = std::fread(head, 1, sizeof head, bytes);
  const std::size_t start = HeaderEnd(head, got, 0);
  if (start != 0 && start < got && (head[start] & 6) == 0) return nullptr;
  if (std::fseek(bytes, 0, SEEK_SET) != 0) return nullptr;
  auto *packed = static_cast<unsigned char *>(AllocateLarge(*size));
  if (packed == nullptr) return nullptr;
  // The file must be as long as it said: one that grows or shrinks is left to zlib.
  if (std::fread(packed, 1, *size, bytes) != *size || std::fgetc(bytes) != EOF) {
    FreeLarge(packed);
    return nullptr;
  }
  return packed;
}

bool AddMemberEnd(WholeFile *file, std::size_t end, std::size_t *room) {
  if (file->members == *room) {
    if (*room == kMostMembers) return false;
    const std::size_t grown = *room == 0 ? 4 : *room * 2;
    void *ends = std::realloc(file->memberEnds, grown * sizeof(std::size_t));
    if (ends == nullptr) return false;
    file->memberEnds = static_cast<std::size_t *>(ends);
    *room = grown;
  }
  file->memberEnds[file->members++] = end;
  return true;
}

// Every member of packed decoded into file; false where zlib's reading would not
// give a clean end (or memory ran out).
bool DecodeMembers(libdeflate_decompressor *d, const unsigned char *packed, std::size_t size,
                   WholeFile *file) {
  // The last member's length from the trailer sizes the content; more room is
  // taken as members need it, up to the cap.
  std::size_t room = Le32(packed + size - 4);
  if (room < 64) room = size * 4 < kWholeFileCap ? size * 4 : kWholeFileCap;
  file->content = static_cast<unsigned char *>(AllocateLarge(room));
  if (file->content == nullptr) return false;
  std::size_t endsRoom = 0;
  std::size_t at = 0;
  for (;;) {
    const std::size_t start = HeaderEnd(packed, size, at);
    if (start == 0) return false;
    std::size_t used = 0;
    std::size_t made = 0;
    for (;;) {
      const libdeflate_result result = libdeflate_deflate_decompress_ex(
          d, packed + start, size - start, file->content + file->size, room - file->size, &used,
          &made);
      if (result == LIBDEFLATE_SUCCESS) break;
      if (result != LIBDEFLATE_INSUFFICIENT_SPACE || room == kWholeFileCap) return false;
      const std::size_t grown = room * 2 < kWholeFileCap ? room * 2 : kWholeFileCap;
      void *content = ResizeLarge(file->content, grown);
      if (content == nullptr) return false;
      file->content = static_cast<unsigned char *>(content);
      room = grown;
    }
    const std::size_t trailer = start + used;
    if (size - trailer < 8) return false;
    const unsigned char *member = file->content + file->size;
    if (libdeflate_crc32(0, member, made) != Le32(packed + trailer)) return false;
    if (static_cast<std::uint32_t>(made) != Le32(packed + trailer + 4)) return false;
    file->size += made;
    if (made != 0 && !AddMemberEnd(file, file->size, &endsRoom)) return false;
    at = trailer + 8;
    // zlib reads on only where the next two bytes are a gzip magic.
    if (size - at < 2 || packed[at] != 0x1f || packed[at + 1] != 0x8b) return true;
  }
}

#if LIBDEFLATE_VERSION_MAJOR > 1 || LIBDEFLATE_VERSION_MINOR >= 19
void *Allocate(std::size_t size) { return std::malloc(size); }
void Release(void *block) { std::free(block); }

// One decompressor per file, on the C library's heap: the one-shot members keep
// theirs in static storage through libdeflate's allocator hook.
libdeflate_decompressor *NewDecompressor() {
  libdeflate_options options{};
  options.sizeof_options = sizeof options;
  options.malloc_func = Allocate;
  options.free_func = Release;
  return libdeflate_alloc_decompressor_ex(&options);
}
#else
// Releases before 1.19 have only the global hook; with the one-shot members'
// storage taken this gives null, and zlib reads the file.
libdeflate_decompressor *NewDecompressor() { return libdeflate_alloc_decompressor(); }
#endif

#endif

// The end of the member that holds pos; at a member's end, of the next one.
std::size_t MemberEnd(WholeFile *f) {
  while (f->member < f->members && f->memberEnds[f->member] <= f->pos) ++f->member;
  return f->member < f->members ? f->memberEnds[f->member] : f->size;
}

// At the start of a member: zlib looks for the next header there, and refills its
// output buffer whatever the count.
bool AtMemberStart(const WholeFile *f) {
  return f->pos == (f->member == 0 ? 0 : f->memberEnds[f->member - 1]);
}

// gz_fetch: the output buffer refilled from the member at pos.
void Fetch(WholeFile *f, std::size_t end) {
  const std::size_t left = end - f->pos;
  f->have = left < kOutBuffer ? left : kOutBuffer;
}

// gz_skip: the deferred seek made, through the output buffer, to the end at most.
void MakeSkip(WholeFile *f) {
  std::int64_t skip = f->skip;
  f->skip = 0;
  while (skip > 0) {
    if (f->have != 0) {
      const std::size_t n =
          static_cast<std::int64_t>(f->have) < skip ? f->have : static_cast<std::size_t>(skip);
      f->pos += n;
      f->have -= n;
      skip -= static_cast<std::int64_t>(n);
      continue;
    }
    const std::size_t end = MemberEnd(f);
    if (f->pos == f->size) break;
    Fetch(f, end);
  }
}

}  // namespace

WholeFile *DecodeWholeFile(std::FILE *bytes, std::int64_t skip) {
#if ZQTX_HAVE_LIBDEFLATE
  std::size_t size = 0;
  unsigned char *packed = ReadAll(bytes, &size);
  if (packed == nullptr) return nullptr;
  auto *file = static_cast<WholeFile *>(std::calloc(1, sizeof(WholeFile)));
  libdeflate_decompressor *d = file != nullptr ? NewDecompressor() : nullptr;
  const bool decoded = d != nullptr && DecodeMembers(d, packed, size, file);
  libdeflate_free_decompressor(d);
  FreeLarge(packed);
  if (!decoded) {
    FreeWholeFile(file);
    return nullptr;
  }
  file->skip = skip;
  return file;
#else
  (void)bytes;
  (void)skip;
  return nullptr;
#endif
}

void FreeWholeFile(WholeFile *file) {
  if (file == nullptr) return;
  FreeLarge(file->content);
  std::free(file->memberEnds);
  std::free(file);
}

std::size_t WholeReadSpan(WholeFile *f, std::size_t len, const unsigned char **from) {
  if (f->skip != 0) MakeSkip(f);
  *from = f->content + f->pos;
  std::size_t got = 0;
  while (len > 0) {
    std::size_t n = 0;
    if (f->have != 0) {
      n = f->have < len ? f->have : len;
      f->have -= n;
    } else {
      const std::size_t end = MemberEnd(f);
      if (f->pos == f->size) {
        f->past = true;
        break;
      }
      // Small counts, and the start of each member, go through the output buffer;
      // larger ones are decoded straight into the caller's.
      if (AtMemberStart(f) || len < kOutBuffer) {
        Fetch(f, end);
        continue;
      }
      n = end - f->pos < len ? end - f->pos : len;
    }
    f->pos += n;
    got += n;
    len -= n;
  }
  return got;
}

int WholeGetcRefill(WholeFile *f) {
  const unsigned char *byte = nullptr;
  return WholeReadSpan(f, 1, &byte) == 1 ? *byte : -1;
}

void WholeSeek(WholeFile *f, std::int64_t to) {
  std::int64_t offset = to - static_cast<std::int64_t>(f->pos);
  f->skip = 0;
  if (offset < 0) {
    if (to < 0) return;  // refused, but the deferred seek is gone
    WholeRewind(f);
    offset = to;
  }
  const std::size_t n =
      static_cast<std::int64_t>(f->have) < offset ? f->have : static_cast<std::size_t>(offset);
  f->have -= n;
  f->pos += n;
  f->skip = offset - static_cast<std::int64_t>(n);
}

std::int64_t WholeTell(const WholeFile *f) { return static_cast<std::int64_t>(f->pos) + f->skip; }

void WholeRewind(WholeFile *f) {
  f->pos = 0;
  f->have = 0;
  f->skip = 0;
  f->member = 0;
  f->past = false;
}

}  // namespace zqtx
