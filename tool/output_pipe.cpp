#include "output_pipe.h"

#include <vector>

#include "platform.h"

namespace tool {

OutputPipe::OutputPipe(Output &out) : out_(out) {
  if (!platform::MakeNamedPipe(true, &pipe_)) {
    throw ToolError("cannot make a pipe: " + platform::Reason(platform::LastError()));
  }
  path_ = pipe_.name;
  // A broken pipe on the way out ends the process by its signal in this thread as in
  // any other, as gzip(1) ends.
  thread_ = std::thread([this] { copy(); });
}

OutputPipe::~OutputPipe() { stop(); }

void OutputPipe::copy() {
  platform::AwaitPeer(pipe_);
  std::vector<char> buffer(65536);
  for (;;) {
    const long long got = platform::Read(pipe_.fd, buffer.data(), buffer.size());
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
  platform::Close(pipe_.fd);
}

void OutputPipe::stop() {
  if (!thread_.joinable()) return;
  platform::ReleasePeer(pipe_);
  thread_.join();
}

void OutputPipe::check() const {
  if (failed_) throw *failure_;
}

void OutputPipe::finish() {
  stop();
  check();
}

}  // namespace tool
