// Files as the commands see them: an input read in pieces from a file or standard
// input, refused as gzip(1) refuses it when it is not a plain file of its own, and an
// output that appears under its name only once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform.h"

namespace tool {

// Fills up to `size` bytes; 0 at the end.
using Source = std::function<std::size_t(char *buffer, std::size_t size)>;
using Sink = std::function<void(const char *bytes, std::size_t size)>;

// Fills `buffer` as far as the source allows: short only at the end.
std::size_t Fill(const Source &in, char *buffer, std::size_t size);
// Copies all of `in` to `out` through one buffer; returns the bytes copied. The one
// copy loop: files, standard input and strings all go through it.
std::uint64_t Pump(const Source &in, const Sink &out);

Source StringSource(const std::string &bytes);
Sink StringSink(std::string &bytes);

// "-" names standard input or standard output.
bool IsStdio(const std::string &path);

// How an operand is vetted before it is read.
struct InputChecks {
  // A command that may make or remove files beside its input refuses, unless forced,
  // anything but a regular file with one name; special bits are refused always.
  bool asOperand = false;
  bool force = false;
  // The output goes to standard output or to -o, not beside the input: a FIFO is read
  // without -f too.
  bool fifo = false;
};

class Input {
 public:
  // Opens `path` ("-" for standard input); throws ToolError when it can't be read
  // or is refused (status 2 for a refusal).
  explicit Input(const std::string &path, InputChecks checks = {});
  ~Input();
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;

  // Up to `size` bytes; 0 only at the end. Throws ToolError on a read error.
  std::size_t read(char *buffer, std::size_t size);
  // All of it; throws DataError when there is more than `limit` bytes.
  std::string readAll(std::uint64_t limit);
  // The name for messages: the path, or "stdin".
  const std::string &name() const { return name_; }
  bool isStdin() const { return stdin_; }
  bool isRegular() const { return info_.target == platform::Kind::Regular; }
  // The size of a regular file.
  std::optional<std::uint64_t> size() const;
  const platform::FileInfo &info() const { return info_; }
  int descriptor() const { return fd_; }
  void close();
  // A name that opens this very input from its start, for a class that opens files
  // by name: for a regular file that the tool opened itself. Empty for standard input
  // and for a descriptor given by its name (/dev/fd/N), which are read where they
  // stand through the descriptor they are.
  std::string openPath() const;

 private:
  void OpenGiven(const std::string &path, int given, InputChecks checks);

  std::string path_;
  std::string name_;
  int fd_ = -1;
  bool stdin_ = false;
  bool given_ = false;  // a descriptor of the process, by its name
  platform::FileInfo info_;
};

// What an output's name is to the user.
enum class Target {
  Named,    // given with -o: an existing device, pipe or terminal is written as it is
  Derived,  // made from the input's name: only a regular file is ever replaced
};

class Output {
 public:
  // An output to `path` ("-" for standard output). A new or replaced file is written
  // under a short temporary name beside it and takes its name at commit(); an
  // existing regular file or symbolic link is replaced only when `force`.
  Output(const std::string &path, bool force, Target target = Target::Named);
  // Removes the temporary file unless commit() ran.
  ~Output();
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  void write(const char *bytes, std::size_t size);
  void write(const std::string &bytes) { write(bytes.data(), bytes.size()); }
  // Flushes and closes; a file takes its final name, with the attributes of
  // `source` when given. Throws ToolError on failure.
  void commit(const platform::FileInfo *source = nullptr);
  const std::string &name() const { return name_; }
  // A name that writes where this output's bytes go, for a class that opens files by
  // name: the temporary file of a new or replaced file, else empty (an OutputPipe
  // reaches the others).
  std::string openPath() const;
  bool isStdout() const { return stdout_; }

 private:
  void discard();

  std::string path_;
  std::string name_;
  std::string temporary_;
  int fd_ = -1;
  int slot_ = -1;
  bool stdout_ = false;
  bool done_ = false;
};

// A temporary file, removed when this goes: in the current folder (never in the
// system's temporary folder) for systems where standard input and output have no
// name, or in `folder`.
class TempFile {
 public:
  explicit TempFile(const std::string &folder = ".");
  ~TempFile();
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  int slot_ = -1;
};

// A Source over an Input, and a Sink onto an Output.
Source Reader(Input &in);
Sink Writer(Output &out);

bool IsDirectory(const std::string &path);
// Removes a regular file; anything else is left alone.
// Closes `in` first.
void RemoveInput(Input &in, const std::string &path);

}  // namespace tool
