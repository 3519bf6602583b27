// The member calls of GZipFileQTX as one-line helpers, for the gzip test files.
#pragma once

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
  // Everything left to read, in pieces of `chunk` bytes.
  std::string ReadRest(const Instance &g, std::int32_t chunk = 4096) {
    std::string all;
    while (std::optional<std::string> piece = Read(g, chunk)) all += *piece;
    return all;
  }

  TempDir dir_;
};

}  // namespace support
