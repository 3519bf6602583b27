// Standard output (or any Output) for a class that opens files by name: a pipe of the
// tool's own whose write end the class opens by name (/dev/fd/N, or a named pipe on
// Windows), and a thread that copies what comes out of it to the Output's descriptor,
// where that descriptor stands. The descriptor itself is never opened again by name,
// which would fail for a socket and for a file opened by another user, and would
// append to a file instead of writing at its offset.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "errors.h"
#include "files.h"
#include "platform.h"

namespace tool {

class OutputPipe {
 public:
  explicit OutputPipe(Output &out);
  // Waits for the copy to end.
  ~OutputPipe();
  OutputPipe(const OutputPipe &) = delete;
  OutputPipe &operator=(const OutputPipe &) = delete;

  const std::string &openPath() const { return path_; }
  // Throws the Output's write failure once the copy has met one: the class writes
  // into the pipe without a fault while the bytes go nowhere.
  void check() const;
  // After the class has closed its name: waits for the last bytes to be copied and
  // throws a write failure.
  void finish();
  // The bytes that reached the Output, once finish() has returned.
  std::uint64_t copied() const { return copied_; }

 private:
  void copy();
  void stop();

  Output &out_;
  platform::NamedPipe pipe_;
  std::string path_;
  std::unique_ptr<ToolError> failure_;  // set before failed_
  std::atomic<bool> failed_{false};
  std::uint64_t copied_ = 0;
  std::thread thread_;
};

}  // namespace tool
