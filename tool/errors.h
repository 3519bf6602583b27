// The tool's failures and exit statuses, shared by every layer.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tool {

// Exit statuses, as gzip(1) has them.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kWarning = 2;

// A failure the user sees as one line on standard error; `status` is the exit status.
// A fatal one (standard output gone) ends the run instead of moving on to the next file.
struct ToolError : std::runtime_error {
  explicit ToolError(const std::string &message, int status = kFailure, bool fatal = false)
      : std::runtime_error(message), status(status), fatal(fatal) {}
  int status;
  bool fatal;
};

// A fault in the data or in an operation on it, told without a file name: the
// command that knows which file it was adds it (Named).
struct DataError : ToolError {
  using ToolError::ToolError;
};

// Runs `work`, turning a DataError into a ToolError that names `name`.
template <typename Work>
decltype(auto) Named(const std::string &name, Work &&work) {
  try {
    return std::forward<Work>(work)();
  } catch (const DataError &e) {
    throw ToolError(name + ": " + e.what(), e.status, e.fatal);
  }
}

}  // namespace tool
