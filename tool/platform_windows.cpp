// Windows: names are UTF-8 inside the tool and wide at the system's boundary.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform.h"

namespace fs = std::filesystem;

namespace tool::platform {
namespace {

// u8path reads the bytes as UTF-8. An fs::path built straight from a std::string would read them
// in the active code page and garble names outside ASCII.
std::wstring Wide(const std::string &path) { return fs::u8path(path).wstring(); }

// Converts in two passes: the first call only measures, the second fills the buffer. The length -1
// makes both count the terminator, so "é" measures 3 and comes back as 2 bytes. Text that can't be
// measured gives an empty string.
std::string Utf8(const wchar_t *text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), n, nullptr, nullptr);
  bytes.resize(static_cast<std::size_t>(n - 1));
  return bytes;
}

Kind KindOf(unsigned short mode) {
  if ((mode & _S_IFMT) == _S_IFREG) return Kind::Regular;
  if ((mode & _S_IFMT) == _S_IFDIR) return Kind::Directory;
  return Kind::Other;
}

// Leaves info.kind to the caller, because stat data describes what a link points to and can't say
// that the path was a link.
void Fill(FileInfo &info, const struct _stat64 &st) {
  info.target = KindOf(st.st_mode);
  info.mode = st.st_mode & 0777;
  info.links = st.st_nlink;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtimeSeconds = st.st_mtime;
}

constexpr int kSlots = 8;
// Counts the terminator, so the longest path a slot holds is 4095 wide characters. The storage is
// static so that OnSignal needs no allocation.
constexpr std::size_t kMaxPath = 4096;
wchar_t gPaths[kSlots][kMaxPath];
volatile std::sig_atomic_t gUsed[kSlots];
// Which of the standard descriptors were closed at start.
bool gClosed[3];

extern "C" void OnSignal(int signal) {
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i] != 0) _wunlink(gPaths[i]);
  }
  // _Exit runs no destructors or atexit handlers, which might touch state the signal interrupted.
  // SIGINT is 2, so it ends the process with status 130.
  std::_Exit(128 + signal);
}

}  // namespace

FileInfo Inspect(const std::string &path) {
  FileInfo info;
  std::error_code error;
  const fs::file_status link = fs::symlink_status(fs::u8path(path), error);
  struct _stat64 st;
  // _wstat64 follows links, hence the separate symlink_status above. A link whose target is
  // missing fails here, and is reported with both an error and Kind::Symlink.
  if (_wstat64(Wide(path).c_str(), &st) != 0) {
    info.error = errno;
    if (!error && fs::is_symlink(link)) info.kind = Kind::Symlink;
    return info;
  }
  Fill(info, st);
  info.kind = !error && fs::is_symlink(link) ? Kind::Symlink : info.target;
  return info;
}

FileInfo InspectOpen(int fd) {
  FileInfo info;
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0) {
    info.error = errno;
    return info;
  }
  Fill(info, st);
  // An open descriptor already stands for the target, so this never reports a symlink.
  info.kind = info.target;
  return info;
}

int OpenForReading(const std::string &path, bool) {
  int fd = -1;
  // Binary mode keeps the CRT from turning CR LF into LF and from taking Ctrl-Z as the end of the
  // file. On failure fd is -1.
  _wsopen_s(&fd, Wide(path).c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
  return fd;
}

int CreateExclusive(const std::string &path) {
  int fd = -1;
  // _O_EXCL with _O_CREAT makes the test for an existing name and the creation one step, so a file
  // that is already there is never opened.
  _wsopen_s(&fd, Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO,
            _S_IREAD | _S_IWRITE);
  return fd;
}

int OpenForWriting(const std::string &path) {
  int fd = -1;
  // With neither _O_CREAT nor _O_TRUNC, a missing file is a failure and an existing one keeps its
  // old bytes until they are overwritten.
  _wsopen_s(&fd, Wide(path).c_str(), _O_WRONLY | _O_BINARY, _SH_DENYNO, 0);
  return fd;
}

// Windows has no names for the process's descriptors.
int DescriptorNamed(const std::string &) { return -1; }

int Duplicate(int fd) {
  // A descriptor closed at start may now be held by NUL, and _dup would succeed on it. The caller
  // gets the error a closed descriptor would give.
  if (WasClosed(fd)) {
    errno = EBADF;
    return -1;
  }
  return _dup(fd);
}

// Occupies closed descriptors 0 to 2 so that a file opened later can't receive one of those
// numbers and be mistaken for a standard stream. That makes it a step to take before other files
// are opened.
void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) >= 0) continue;
    int held = -1;
    // The access is deliberately the wrong way round: reading from 0, or writing to 1 or 2, fails
    // as on a closed descriptor instead of quietly succeeding on NUL.
    _sopen_s(&held, "NUL", (fd == 0 ? _O_WRONLY : _O_RDONLY) | _O_BINARY, _SH_DENYNO, 0);
    if (held < 0) continue;
    // When NUL came back under fd itself there is nothing to move, and closing it would free the
    // number again.
    if (held != fd) {
      _dup2(held, fd);
      _close(held);
    }
    gClosed[fd] = true;
  }
}

bool WasClosed(int fd) { return fd >= 0 && fd <= 2 && gClosed[fd]; }

// No FIFO has a name in a Windows file system.
void AwaitWriter(int) {}

long long Read(int fd, char *buffer, std::size_t size) {
  // _read takes an unsigned count and returns an int, so one call is capped at 1 GiB. Callers must
  // expect fewer bytes than they asked for.
  const unsigned n = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return _read(fd, buffer, n);
}

// Moves the descriptor's own file position and leaves it after the last byte read, so it must not
// be mixed with sequential reads that rely on that position. A count below size means the end of
// the file was reached.
long long ReadAt(int fd, std::uint64_t offset, char *buffer, std::size_t size) {
  if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
  std::size_t done = 0;
  while (done < size) {
    const long long got = Read(fd, buffer + done, size - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(done);
}

bool WriteAll(int fd, const char *bytes, std::size_t size) {
  while (size > 0) {
    const unsigned n = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    const int done = _write(fd, bytes, n);
    // Zero counts as failure too, since a write that makes no progress would keep the loop running
    // forever.
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool Close(int fd) { return _close(fd) == 0; }

long long Offset(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }

bool Rename(const std::string &from, const std::string &to) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  // MoveFileExW reports through GetLastError, not errno. Setting errno here gives LastError() a
  // value that belongs to this failure.
  errno = EACCES;
  return false;
}

bool Remove(const std::string &path) { return _wunlink(Wide(path).c_str()) == 0; }

// Windows keeps no owner or group bits for the tool to carry; the write bit and the
// modification time are what there is.
void CopyAttributes(int fd, const FileInfo &source) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // Seconds since 1601 in 100 ns units.
  const long long ticks = (source.mtimeSeconds + 11644473600LL) * 10000000LL;
  // FILETIME holds two 32-bit halves. For mtimeSeconds 0 the ticks are 116444736000000000, split
  // into high 27111902 and low 3577643008.
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffff);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SetFileTime(handle, nullptr, nullptr, &time);
}

void DefaultMode(int) {}

std::size_t NameMax(const std::string &) { return 255; }

std::string Folder(const std::string &path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  // The separator stays only for a root: "C:\a" gives "C:\" and "\a" gives "\", while "d\a" gives
  // "d". Without it "C:" would mean the current folder of that drive.
  return path.substr(0, slash + (slash == 0 || path[slash - 1] == ':' ? 1 : 0));
}

std::string BaseName(const std::string &path) {
  const std::size_t slash = path.find_last_of("/\\:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string &folder, const std::string &name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  // Nothing is inserted after a colon, because "C:" and "a" must stay "C:a"; a backslash would
  // turn it into a path from the drive's root.
  return last == '/' || last == '\\' || last == ':' ? folder + name : folder + "\\" + name;
}

bool MakeNamedPipe(bool toolReads, NamedPipe *pipe) {
  static volatile LONG count = 0;
  // The process id separates running copies of the tool, and the atomic counter separates pipes
  // and threads within one.
  const std::wstring name = L"\\\\.\\pipe\\zlibqtx-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(InterlockedIncrement(&count));
  // One instance, made here first: no other program can have made it or join it.
  HANDLE server = CreateNamedPipeW(
      name.c_str(),
      (toolReads ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536,
      0, nullptr);
  if (server == INVALID_HANDLE_VALUE) {
    errno = EMFILE;
    return false;
  }
  pipe->fd = _open_osfhandle(reinterpret_cast<intptr_t>(server),
                             (toolReads ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
  // Once _open_osfhandle succeeds the descriptor owns the handle, and closing the descriptor
  // closes both. Only on failure must the handle be closed here.
  if (pipe->fd < 0) {
    CloseHandle(server);
    return false;
  }
  pipe->name = Utf8(name.c_str());
  pipe->toolReads = toolReads;
  return true;
}

// Blocks until the other end opens the pipe, so ReleasePeer() has to come from another thread to
// end the wait.
void AwaitPeer(const NamedPipe &pipe) {
  // Returns false when the class has come and gone already: what follows sees the end.
  ConnectNamedPipe(reinterpret_cast<HANDLE>(_get_osfhandle(pipe.fd)), nullptr);
}

void ReleasePeer(NamedPipe &pipe) {
  // A wait for a class that never opened the pipe ends once something has: this. While
  // the class holds the one instance, the open fails and changes nothing.
  HANDLE peer = CreateFileW(Wide(pipe.name).c_str(), pipe.toolReads ? GENERIC_WRITE : GENERIC_READ,
                            0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Closing at once leaves the pipe without a peer, so a tool that reads from it finds the end
  // instead of waiting for data.
  if (peer != INVALID_HANDLE_VALUE) CloseHandle(peer);
}
void NoBrokenPipeSignalInThisThread() {}

std::string Reason(int error) { return std::strerror(error); }
int LastError() { return errno; }

// A console, not just a character device: _isatty says yes to NUL too, which holds a
// standard handle that was closed at start.
bool IsTerminal(int fd) {
  DWORD mode = 0;
  return _isatty(fd) != 0 && GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode);
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    // Both edges are inclusive: Left 0 and Right 119 make 120 columns.
    const int n = info.srWindow.Right - info.srWindow.Left + 1;
    if (n > 0) return n;
  }
  if (const char *columns = std::getenv("COLUMNS")) {
    const int n = std::atoi(columns);
    if (n > 0) return n;
  }
  return 80;
}

std::string DescriptorPath(int) { return {}; }

std::string TempFolder() {
  wchar_t path[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, path);
  // If the buffer is too small, the result is the size needed rather than the length written,
  // hence the upper check.
  if (n == 0 || n > MAX_PATH) return ".";
  return fs::path(path).u8string();
}

std::string ExecutableFolder(const std::string &) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A path that was cut short returns the full buffer size, so MAX_PATH itself counts as failure.
  if (n == 0 || n >= MAX_PATH) return ".";
  return fs::path(path).parent_path().u8string();
}

std::vector<std::string> Arguments(int argc, char **argv) {
  int count = 0;
  // argv arrives in the active code page and may have lost characters, so the wide command line is
  // split afresh. argv serves only if that fails.
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

void BinaryStdio() {
  // In text mode the CRT would change line ends in both directions and corrupt binary data.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

void KeepFreedBlocks() {}

void InstallSignalCleanup() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

int RegisterTemporary(const std::string &path) {
  const std::wstring wide = Wide(path);
  if (wide.size() >= kMaxPath) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i] == 0) {
      std::memcpy(gPaths[i], wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
      // Set after the path is complete: a signal can arrive in between, and OnSignal reads any
      // slot whose flag is set.
      gUsed[i] = 1;
      return i;
    }
  }
  return -1;
}

void UnregisterTemporary(int slot) {
  // Accepts the -1 of a failed registration, so callers needn't check. A slot left set would have
  // OnSignal try to delete whatever bears that path later.
  if (slot >= 0 && slot < kSlots) gUsed[slot] = 0;
}

void SetProgressWidth(int) {}

SignalBlock::SignalBlock() {}
SignalBlock::~SignalBlock() {}

}  // namespace tool::platform
