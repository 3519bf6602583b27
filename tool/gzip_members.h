// Where the gzip members of a file end. zlib's gz* functions read a file that is not
// gzip as plain bytes and stop quietly at bytes after the last member; gzip(1) tells
// the user of both, and so does gunzip, with these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "files.h"

namespace tool {

// Follows a gzip stream as it goes by, member after member, keeping nothing: it
// counts the bytes after the last complete member.
class MemberScanner {
 public:
  MemberScanner();
  ~MemberScanner();
  MemberScanner(const MemberScanner &) = delete;
  MemberScanner &operator=(const MemberScanner &) = delete;

  void feed(const char *bytes, std::size_t size);
  // Bytes seen after the end of the last member that another member did not follow;
  // 0 while a member is still open or when the data is damaged (the reader says so).
  std::uint64_t trailing() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What the header of a gzip member says beyond its method: the name and time that
// gzip(1) stores (the plug-in's class stores neither).
struct GzipHeader {
  bool complete = false;    // the bytes hold the whole header
  std::size_t length = 0;   // its bytes, name and comment included
  std::string name;         // empty when none is stored
  std::uint32_t mtime = 0;  // 0 when none is stored
};
// Reads the header at the start of `bytes` (which start with the gzip magic).
GzipHeader ParseGzipHeader(const std::string &bytes);
// The first bytes of a file, enough for any header worth reading.
constexpr std::size_t kHeaderBytes = 65536;

// Whether `in`, a regular file, starts as gzip does; throws ToolError naming it when
// it does not.
void CheckGzipMagic(Input &in);

// Bytes after the last member of the regular file `in`, whose content, `crc` and
// `length`, has just been read: the last eight bytes say at once when there are none.
std::uint64_t TrailingBytes(Input &in, std::uint32_t crc, std::uint64_t length);

// An input without a name to hand over (standard input, a pipe), passed on through a
// pipe of the tool's own whose read end the class opens as openPath(), fed from where
// the input stands and checked on the way (magic and trailing bytes).
class CheckedPipe {
 public:
  explicit CheckedPipe(Input &in);
  // Waits for the feeding to end.
  ~CheckedPipe();
  CheckedPipe(const CheckedPipe &) = delete;
  CheckedPipe &operator=(const CheckedPipe &) = delete;

  const std::string &openPath() const { return path_; }
  // After the reader is done: throws ToolError when the data was not gzip; returns
  // the trailing bytes.
  std::uint64_t finish();

 private:
  void stop();

  struct Feeder;
  std::unique_ptr<Feeder> feeder_;
  std::string path_;
};

}  // namespace tool
