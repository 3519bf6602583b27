// The member calls of GZipFileQTX as one-line helpers, for the gzip test files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support.h"

namespace support {

class GZipFixture : public HostTest {
 protected:
  using Instance = host::Instance;
  using Value = host::Value;

  Instance New() { return host().create("GZipFileQTX"); }
  Value Item(const std::string &path) { return Value::Of(host().makeFolderItem(path)); }
  void Close(const Instance &g) { host().call(g, "Close"); }
  std::int32_t Lasterror(const Instance &g) { return host().getInt(g, "Lasterror"); }
  void SetLasterror(const Instance &g, std::int32_t value) { host().set(g, "Lasterror", value); }
  std::int32_t Handle(const Instance &g) { return host().getInt(g, "Handle"); }
  void SetHandle(const Instance &g, std::int32_t value) { host().set(g, "Handle", value); }
  std::int32_t Position(const Instance &g) { return host().getInt(g, "Position"); }
  void Seek(const Instance &g, std::int32_t to) { host().set(g, "Position", to); }
  std::optional<std::string> Read(const Instance &g, std::int32_t count) {
    return Text(host().call(g, "Read", {count}));
  }
  std::int32_t ReadByte(const Instance &g) { return host().callInt(g, "ReadByte"); }
  // Everything left to read, in pieces of `chunk` bytes: no Read may return more, and
  // every Read, the last (nil) one included, must leave Lasterror 0.
  std::string ReadRest(const Instance &g, std::int32_t chunk = 4096) {
    std::string all;
    for (;;) {
      std::optional<std::string> piece = Read(g, chunk);
      EXPECT_EQ(Lasterror(g), 0);
      if (!piece) break;
      EXPECT_LE(piece->size(), static_cast<std::size_t>(chunk));
      all += *piece;
    }
    return all;
  }
  // A file written through a new instance with `mode`, then closed with Lasterror 0;
  // its path.
  std::string WriteThroughClass(const std::string &path, const std::string &bytes,
                                const std::string &mode = "wb") {
    Instance g = New();
    EXPECT_TRUE(Open(g, path, mode));
    Write(g, bytes);
    EXPECT_EQ(Lasterror(g), 0);
    Close(g);
    EXPECT_EQ(Lasterror(g), 0);
    host().destroy(g);
    return path;
  }

  TempDir dir_;
};

}  // namespace support
