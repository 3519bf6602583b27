// Files as the commands see them: an input read in pieces from a file or standard
// input, and an output that appears under its name only once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace tool {

// "-" names standard input or standard output.
bool IsStdio(const std::string &path);

class Input {
 public:
  // Opens `path` ("-" for standard input); throws ToolError for a missing or
  // unreadable file or a folder.
  explicit Input(const std::string &path);
  ~Input();
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;

  // Up to `size` bytes; 0 only at the end. Throws ToolError on a read error.
  std::size_t read(char *buffer, std::size_t size);
  std::string readAll();
  // The name for messages: the path, or "stdin".
  const std::string &name() const { return name_; }
  const std::string &path() const { return path_; }
  // The size of a regular file, when known.
  std::optional<std::uint64_t> size() const { return size_; }

 private:
  std::string path_;
  std::string name_;
  std::FILE *file_ = nullptr;
  bool owned_ = false;
  std::optional<std::uint64_t> size_;
};

class Output {
 public:
  // An output to `path` ("-" for standard output). A file is written under a
  // temporary name beside it and takes its name at commit(); an existing file is an
  // error unless `force`. With `open` false the temporary file is not opened here,
  // for a writer that creates it by its path (partialPath()).
  Output(const std::string &path, bool force, bool open = true);
  // Removes the temporary file unless commit() ran.
  ~Output();
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  void write(const char *bytes, std::size_t size);
  void write(const std::string &bytes) { write(bytes.data(), bytes.size()); }
  // Flushes and closes; a file takes its final name. Throws ToolError on failure.
  void commit();
  const std::string &name() const { return name_; }
  // Where the bytes go until commit(): the temporary file (empty for standard output).
  const std::string &partialPath() const { return partial_; }
  std::uint64_t written() const { return written_; }

 private:
  std::string path_;
  std::string name_;
  std::string partial_;
  std::FILE *file_ = nullptr;
  bool committed_ = false;
  std::uint64_t written_ = 0;
};

// A temporary file that is removed when this goes.
class TempFile {
 public:
  TempFile();
  ~TempFile();
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string folder_;  // a new folder of its own, removed with the file
  std::string path_;
};

// The unused name for a partial file beside `target`.
std::string PartialName(const std::string &target);
bool Exists(const std::string &path);
bool IsDirectory(const std::string &path);
void RemoveFile(const std::string &path);
// Gives `target` the permission bits and modification time of `source`, as far as
// the system allows; failures are ignored.
void CopyAttributes(const std::string &source, const std::string &target);
bool StdoutIsTerminal();
bool StderrIsTerminal();
// Standard input and output in binary mode (a no-op but on Windows).
void BinaryStdio();
// Removes the registered partial files on Ctrl-C and similar, then exits.
void InstallInterruptCleanup();

}  // namespace tool
