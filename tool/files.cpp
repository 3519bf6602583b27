#include "files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform.h"
#include "session.h"

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#define ZQTX_ISATTY _isatty
#define ZQTX_FILENO _fileno
#define ZQTX_UNLINK _unlink
#define ZQTX_RMDIR _rmdir
#else
#include <unistd.h>
#define ZQTX_ISATTY isatty
#define ZQTX_FILENO fileno
#define ZQTX_UNLINK unlink
#define ZQTX_RMDIR rmdir
#endif

namespace fs = std::filesystem;

namespace tool {
namespace {

std::string Reason() { return std::strerror(errno); }

// Partial files and temporary folders to remove when the process is interrupted.
// Fixed storage, so that the signal handler only reads plain memory and calls unlink
// and rmdir.
constexpr int kMaxPartials = 8;
constexpr std::size_t kMaxPathLength = 4096;
char gPartials[kMaxPartials][kMaxPathLength];
volatile std::sig_atomic_t gPartialUsed[kMaxPartials];  // 0 free, then a Kind
enum Kind : int { kFile = 1, kFolder = 2 };

int RegisterPartial(const std::string &path, Kind kind = kFile) {
  if (path.size() >= kMaxPathLength) return -1;
  for (int i = 0; i < kMaxPartials; ++i) {
    if (gPartialUsed[i] == 0) {
      std::memcpy(gPartials[i], path.c_str(), path.size() + 1);
      gPartialUsed[i] = kind;
      return i;
    }
  }
  return -1;
}

void UnregisterPartial(int slot) {
  if (slot >= 0) gPartialUsed[slot] = 0;
}

extern "C" void OnInterrupt(int signal) {
  for (int i = 0; i < kMaxPartials; ++i) {
    if (gPartialUsed[i] == kFile) ZQTX_UNLINK(gPartials[i]);
  }
  for (int i = 0; i < kMaxPartials; ++i) {
    if (gPartialUsed[i] == kFolder) ZQTX_RMDIR(gPartials[i]);
  }
  std::_Exit(128 + signal);
}

int SlotOf(const std::string &path) {
  for (int i = 0; i < kMaxPartials; ++i) {
    if (gPartialUsed[i] != 0 && path == gPartials[i]) return i;
  }
  return -1;
}

}  // namespace

bool IsStdio(const std::string &path) { return path.empty() || path == "-"; }

bool Exists(const std::string &path) {
  std::error_code ignored;
  return fs::exists(fs::u8path(path), ignored);
}

bool IsDirectory(const std::string &path) {
  std::error_code ignored;
  return fs::is_directory(fs::u8path(path), ignored);
}

void RemoveFile(const std::string &path) {
  std::error_code ignored;
  fs::remove(fs::u8path(path), ignored);
}

void CopyAttributes(const std::string &source, const std::string &target) {
  std::error_code ignored;
  const fs::path from = fs::u8path(source);
  const fs::path to = fs::u8path(target);
  const fs::file_status status = fs::status(from, ignored);
  if (!ignored) fs::permissions(to, status.permissions(), fs::perm_options::replace, ignored);
  const fs::file_time_type time = fs::last_write_time(from, ignored);
  if (!ignored) fs::last_write_time(to, time, ignored);
}

bool StdoutIsTerminal() { return ZQTX_ISATTY(ZQTX_FILENO(stdout)) != 0; }
bool StderrIsTerminal() { return ZQTX_ISATTY(ZQTX_FILENO(stderr)) != 0; }

void BinaryStdio() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void InstallInterruptCleanup() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

std::string PartialName(const std::string &target) {
  const fs::path path = fs::u8path(target);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".zqtx-%08x.part", static_cast<unsigned>(random()));
    fs::path candidate = path;
    candidate += suffix;
    if (!Exists(candidate.u8string())) return candidate.u8string();
  }
  throw ToolError(target + ": cannot find a free temporary name beside it");
}

Input::Input(const std::string &path) : path_(path) {
  if (IsStdio(path)) {
    name_ = "stdin";
    file_ = stdin;
    return;
  }
  name_ = path;
  if (IsDirectory(path)) throw ToolError(path + ": is a directory");
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) throw ToolError(path + ": " + Reason());
  owned_ = true;
  std::error_code ignored;
  const std::uintmax_t bytes = fs::file_size(fs::u8path(path), ignored);
  if (!ignored) size_ = bytes;
}

Input::~Input() {
  if (owned_) std::fclose(file_);
}

std::size_t Input::read(char *buffer, std::size_t size) {
  const std::size_t got = std::fread(buffer, 1, size, file_);
  if (got == 0 && std::ferror(file_)) throw ToolError(name_ + ": read error: " + Reason());
  return got;
}

std::string Input::readAll() {
  std::string bytes;
  char buffer[65536];
  for (std::size_t got; (got = read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
  return bytes;
}

Output::Output(const std::string &path, bool force, bool open) : path_(path) {
  if (IsStdio(path)) {
    name_ = "stdout";
    file_ = stdout;
    return;
  }
  name_ = path;
  if (IsDirectory(path)) throw ToolError(path + ": is a directory");
  if (Exists(path) && !force) throw ToolError(path + ": already exists (use -f to overwrite)");
  partial_ = PartialName(path);
  RegisterPartial(partial_);
  if (!open) return;
  file_ = std::fopen(partial_.c_str(), "wb");
  if (file_ == nullptr) {
    UnregisterPartial(SlotOf(partial_));
    partial_.clear();
    throw ToolError(path + ": " + Reason());
  }
}

Output::~Output() {
  if (partial_.empty() || committed_) return;
  if (file_ != nullptr) std::fclose(file_);
  RemoveFile(partial_);
  UnregisterPartial(SlotOf(partial_));
}

void Output::write(const char *bytes, std::size_t size) {
  if (size == 0) return;
  if (file_ == nullptr) throw ToolError(name_ + ": not open for writing");
  if (std::fwrite(bytes, 1, size, file_) != size) {
    throw ToolError(name_ + ": write error: " + Reason());
  }
  written_ += size;
}

void Output::commit() {
  if (partial_.empty()) {
    if (std::fflush(file_) != 0) throw ToolError(name_ + ": write error: " + Reason());
    committed_ = true;
    return;
  }
  const int closed = file_ != nullptr ? std::fclose(file_) : 0;
  file_ = nullptr;
  if (closed != 0) {
    const std::string reason = Reason();
    RemoveFile(partial_);
    UnregisterPartial(SlotOf(partial_));
    committed_ = true;
    throw ToolError(name_ + ": write error: " + reason);
  }
  std::error_code error;
#if defined(_WIN32)
  // Windows renames onto no existing file.
  if (Exists(path_)) fs::remove(fs::u8path(path_), error);
#endif
  fs::rename(fs::u8path(partial_), fs::u8path(path_), error);
  UnregisterPartial(SlotOf(partial_));
  committed_ = true;
  if (error) {
    RemoveFile(partial_);
    throw ToolError(name_ + ": " + error.message());
  }
}

TempFile::TempFile() {
  folder_ = host::platform::MakeTempDir("zqtx-");
  path_ = host::platform::JoinPath(folder_, "data");
  RegisterPartial(folder_, kFolder);
  RegisterPartial(path_);
}

TempFile::~TempFile() {
  UnregisterPartial(SlotOf(path_));
  UnregisterPartial(SlotOf(folder_));
  host::platform::RemoveTree(folder_);
}

}  // namespace tool
