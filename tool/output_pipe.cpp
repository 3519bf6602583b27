#include "output_pipe.h"

#include <vector>

#include "platform.h"

namespace tool {

bool OutputPipe::Available() { return !platform::DescriptorPath(0).empty(); }

OutputPipe::OutputPipe(Output &out) : out_(out) {
  int fds[2];
  if (!platform::MakePipe(fds)) {
    throw ToolError("cannot make a pipe: " + platform::Reason(platform::LastError()));
  }
  readEnd_ = fds[0];
  writeEnd_ = fds[1];
  path_ = platform::DescriptorPath(writeEnd_);
  // A broken pipe on the way out ends the process by its signal in this thread as in
  // any other, as gzip(1) ends.
  thread_ = std::thread([this] { copy(); });
}

OutputPipe::~OutputPipe() { stop(); }

void OutputPipe::copy() {
  std::vector<char> buffer(65536);
  for (;;) {
    const long long got = platform::Read(readEnd_, buffer.data(), buffer.size());
    if (got <= 0) break;
    // After a failure the rest is read and dropped, so that the class's writes into
    // the pipe never meet a closed end.
    if (failed_) continue;
    try {
      out_.write(buffer.data(), static_cast<std::size_t>(got));
      copied_ += static_cast<std::uint64_t>(got);
    } catch (const ToolError &e) {
      failure_ = std::make_unique<ToolError>(e);
      failed_ = true;
    }
  }
  platform::Close(readEnd_);
  readEnd_ = -1;
}

void OutputPipe::stop() {
  if (writeEnd_ >= 0) platform::Close(writeEnd_);
  writeEnd_ = -1;
  if (thread_.joinable()) thread_.join();
}

void OutputPipe::check() const {
  if (failed_) throw *failure_;
}

void OutputPipe::finish() {
  stop();
  check();
}

}  // namespace tool
