#include "gzipfile/handle_table.h"

#include <cstddef>
#include <cstdlib>

namespace zqtx {
namespace {

struct Entry {
  std::int32_t id;    // what Handle holds while the file is open
  const void *owner;  // the instance whose Open stored id; null once it is gone
  OpenGzipFile open;  // the open file and how it was opened
};

// Plain storage rather than a container: nothing to destroy when the library is
// unloaded, and a failed growth is an ordinary result.
Entry *gEntries = nullptr;  // gCount entries in use, unordered
std::size_t gCount = 0;     // entries in use
std::size_t gCapacity = 0;  // entries allocated
std::int32_t gNextId = 1;   // next id to try; wraps from INT32_MAX back to 1

Entry *FindEntry(std::int32_t id) {
  for (std::size_t i = 0; i < gCount; ++i) {
    if (gEntries[i].id == id) return &gEntries[i];
  }
  return nullptr;
}

// The next id from the counter that no open file holds.
std::int32_t NextFreeId() {
  for (;;) {
    const std::int32_t id = gNextId;
    gNextId = id == INT32_MAX ? 1 : id + 1;
    if (FindEntry(id) == nullptr) return id;
  }
}

bool Grow() {
  const std::size_t capacity = gCapacity == 0 ? 4 : gCapacity * 2;
  if (capacity > SIZE_MAX / sizeof(Entry)) return false;
  void *grown = std::realloc(gEntries, capacity * sizeof(Entry));
  if (grown == nullptr) return false;
  gEntries = static_cast<Entry *>(grown);
  gCapacity = capacity;
  return true;
}

}  // namespace

std::int32_t AddGzipFile(const void *owner, const OpenGzipFile &open) {
  if (gCount == gCapacity && !Grow()) return 0;
  const std::int32_t id = NextFreeId();
  gEntries[gCount++] = {id, owner, open};
  return id;
}

OpenGzipFile *FindGzipFile(const void *owner, std::int32_t id) {
  if (id == 0) return nullptr;
  Entry *entry = FindEntry(id);
  return entry != nullptr && entry->owner == owner ? &entry->open : nullptr;
}

void DisownGzipFiles(const void *owner) {
  for (std::size_t i = 0; i < gCount; ++i) {
    if (gEntries[i].owner == owner) gEntries[i].owner = nullptr;
  }
}

void RemoveGzipFile(std::int32_t id) {
  Entry *entry = FindEntry(id);
  if (entry == nullptr) return;
  *entry = gEntries[--gCount];
  if (gCount == 0) {
    std::free(gEntries);
    gEntries = nullptr;
    gCapacity = 0;
  }
}

}  // namespace zqtx
