/*
 * Carries out the tool's requests to a POSIX system: mostly thin wrappers that turn a system
 * call's result into a bool, a count or -1 and leave the reason in errno. Two pieces of state
 * outlive a call. HoldStandardDescriptors records which standard descriptors were closed, and
 * Duplicate consults that record, so it has to run before anything else opens a file. The
 * temporaries' slots and the progress width are written by ordinary code and read by OnSignal,
 * which InstallSignalCleanup puts in place; SignalBlock keeps that handler out while a file and
 * its slot change together.
 */
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform.h"

namespace tool::platform {
namespace {

Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return Kind::Regular;
  if (S_ISDIR(mode)) return Kind::Directory;
  if (S_ISLNK(mode)) return Kind::Symlink;
  return Kind::Other;
}

// Fills in everything that describes the target. `kind` is left to the caller, since only the
// caller knows whether a link was followed.
void Fill(FileInfo &info, const struct stat &st) {
  info.target = KindOf(st.st_mode);
  info.fifo = S_ISFIFO(st.st_mode);
  info.mode = st.st_mode & 07777;
  info.links = st.st_nlink;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.owner = st.st_uid;
  info.group = st.st_gid;
  info.mtimeSeconds = st.st_mtim.tv_sec;
  info.mtimeNanoseconds = st.st_mtim.tv_nsec;
  info.device = st.st_dev;
  info.inode = st.st_ino;
}

// Temporaries to remove when a signal ends the process. Fixed storage, so that the
// handler only reads plain memory and calls unlink(2).
constexpr int kSlots = 8;
// Counts the terminating NUL, so the longest path that fits is 4,095 bytes.
constexpr std::size_t kMaxPath = 4096;
char gPaths[kSlots][kMaxPath];
volatile std::sig_atomic_t gUsed[kSlots];
volatile std::sig_atomic_t gProgressWidth = 0;
// Which of the standard descriptors were closed at start.
bool gClosed[3];

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM};

// The one set shared by the handler's mask and SignalBlock, so both hold off exactly the signals
// that lead to cleanup.
sigset_t CleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kSignals) sigaddset(&set, s);
  return set;
}

extern "C" void OnSignal(int signal) {
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i] != 0) unlink(gPaths[i]);
  }
  if (const int width = gProgressWidth; width > 0) {
    char blank[512];
    // Leaves room for a carriage return at each end: width 40 writes 42 bytes, and width 600 is
    // cut to 510 spaces, filling the 512 exactly.
    const int n = width < static_cast<int>(sizeof blank) - 2 ? width : sizeof blank - 2;
    blank[0] = '\r';
    std::memset(blank + 1, ' ', static_cast<std::size_t>(n));
    blank[n + 1] = '\r';
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, blank, n + 2);
  }
  // Ends by the same signal, so that the parent sees what ended it.
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  // A signal is blocked while its own handler runs, so without this raise would only leave it
  // pending and the process would go on to _exit with a plain status.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

}  // namespace

FileInfo Inspect(const std::string &path) {
  FileInfo info;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    info.error = errno;
    return info;
  }
  info.kind = KindOf(st.st_mode);
  if (info.kind != Kind::Symlink) {
    Fill(info, st);
    return info;
  }
  // A dangling link ends here with kind Symlink, target Missing and the reason in `error`.
  if (stat(path.c_str(), &st) != 0) {
    info.error = errno;
    return info;
  }
  Fill(info, st);
  return info;
}

FileInfo InspectOpen(int fd) {
  FileInfo info;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    info.error = errno;
    return info;
  }
  Fill(info, st);
  info.kind = info.target;
  return info;
}

int OpenForReading(const std::string &path, bool followLinks) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before any check.
  const int fd = open(
      path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return fd;
  // Non-blocking mode was wanted for the open alone; later reads have to wait for data instead of
  // failing with EAGAIN.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int CreateExclusive(const std::string &path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int OpenForWriting(const std::string &path) {
  if (const int fd = DescriptorNamed(path); fd >= 0) return Duplicate(fd);
  return open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

int DescriptorNamed(const std::string &path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t length = std::strlen(prefix);
    if (path.compare(0, length, prefix) != 0 || path.size() == length) continue;
    const std::string digits = path.substr(length);
    // At most nine digits, so the number fits an int: "/dev/fd/12" gives 12, while "/dev/fd/3/x"
    // gives -1.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
      return -1;
    }
    return std::atoi(digits.c_str());
  }
  return -1;
}

int Duplicate(int fd) {
  // The number is in fact open on the null device, so fcntl would succeed; the record is what
  // makes it count as closed.
  if (WasClosed(fd)) {
    errno = EBADF;
    return -1;
  }
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower numbers are taken, so open gives this one.
    const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held != fd) {
      std::fprintf(stderr, "zlibqtx: cannot hold closed descriptor %d\n", fd);
      _exit(1);
    }
    gClosed[fd] = true;
  }
}

bool WasClosed(int fd) { return fd >= 0 && fd <= 2 && gClosed[fd]; }

void AwaitWriter(int fd) {
  // POLLHUP is reported without being asked for, so a writer that comes and goes without writing
  // also ends the wait.
  struct pollfd wait = {fd, POLLIN, 0};
  while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
  }
}

long long Read(int fd, char *buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

long long ReadAt(int fd, std::uint64_t offset, char *buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(done);
}

// A write may take only part of the bytes: if 60 of 100 go out, the next round sends the 40 from
// offset 60. False can therefore follow a partial write.
bool WriteAll(int fd, const char *bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, bytes, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool Close(int fd) { return close(fd) == 0; }

long long Offset(int fd) { return lseek(fd, 0, SEEK_CUR); }

bool Rename(const std::string &from, const std::string &to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool Remove(const std::string &path) { return unlink(path.c_str()) == 0; }

// Ownership comes before the mode, because the group bits depend on which group the file really
// ended up with. With mode 0640 and a group that could not be kept, the file gets 0600.
void CopyAttributes(int fd, const FileInfo &source) {
  unsigned mode = source.mode & kPermissionBits;
  // Root can give the file its owner; anyone may keep a group of their own. The
  // result is checked, not assumed: a group bit must not open the file to a group
  // that was not the input's.
  [[maybe_unused]] const int owned =
      fchown(fd, geteuid() == 0 ? static_cast<uid_t>(source.owner) : static_cast<uid_t>(-1),
             static_cast<gid_t>(source.group));
  struct stat st;
  if (fstat(fd, &st) != 0 || static_cast<std::int64_t>(st.st_gid) != source.group) {
    mode &= ~0070u;
  }
  fchmod(fd, mode);
  const struct timespec times[2] = {
      {0, UTIME_NOW}, {static_cast<time_t>(source.mtimeSeconds), source.mtimeNanoseconds}};
  futimens(fd, times);
}

void DefaultMode(int fd) {
  // The umask can be read only by setting it, so it is put back at once. A umask of 022 gives
  // 0644.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
}

std::size_t NameMax(const std::string &folder) {
  // A result of -1 means either an error or no fixed limit; both fall back to 255.
  const long max = pathconf(folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : 255;
}

std::string Folder(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string &folder, const std::string &name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// With toolReads the tool keeps the read end, fds[0], and the class opens the write end by name.
// Both numbers are 3 or above because HoldStandardDescriptors has left none of 0 to 2 free.
bool MakeNamedPipe(bool toolReads, NamedPipe *pipe) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe->fd = fds[toolReads ? 0 : 1];
  pipe->farEnd = fds[toolReads ? 1 : 0];
  pipe->name = DescriptorPath(pipe->farEnd);
  pipe->toolReads = toolReads;
  return true;
}

void AwaitPeer(const NamedPipe &) {}

// A reader sees the end of a pipe only when every write end is closed, so OutputPipe::stop calls
// this before joining its thread; otherwise the join would wait forever. The -1 makes a second
// call harmless.
void ReleasePeer(NamedPipe &pipe) {
  if (pipe.farEnd >= 0) close(pipe.farEnd);
  pipe.farEnd = -1;
}

// With SIGPIPE blocked, write returns EPIPE to this thread; other threads keep their own masks.
void NoBrokenPipeSignalInThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string Reason(int error) { return std::strerror(error); }
int LastError() { return errno; }

bool IsTerminal(int fd) { return isatty(fd) != 0; }

int TerminalColumns() {
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char *columns = std::getenv("COLUMNS")) {
    const int n = std::atoi(columns);
    if (n > 0) return n;
  }
  return 80;
}

std::string DescriptorPath(int fd) { return "/dev/fd/" + std::to_string(fd); }

std::string TempFolder() {
  const char *folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

std::string ExecutableFolder(const std::string &argv0) {
  std::error_code ignored;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  if (!ignored) return self.parent_path().string();
  return std::filesystem::absolute(argv0, ignored).parent_path().string();
}

std::vector<std::string> Arguments(int argc, char **argv) { return {argv, argv + argc}; }

void BinaryStdio() {}

void KeepFreedBlocks() {
#if defined(__GLIBC__)
  // Blocks of a MiB would otherwise be mapped and unmapped, and their pages faulted
  // in afresh, on every piece.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

void InstallSignalCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  // Holds off the other cleanup signals during the handler, so two cleanups do not nest.
  action.sa_mask = CleanupSignals();
  for (const int s : kSignals) {
    struct sigaction old;
    // Keeps a signal ignored if it was ignored at start, as nohup does with SIGHUP.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

int RegisterTemporary(const std::string &path) {
  if (path.size() >= kMaxPath) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i] == 0) {
      // The path is complete before the slot is marked used, since the handler unlinks whatever a
      // used slot holds.
      std::memcpy(gPaths[i], path.c_str(), path.size() + 1);
      gUsed[i] = 1;
      return i;
    }
  }
  return -1;
}

void UnregisterTemporary(int slot) {
  // Accepts the -1 of a failed registration, so callers need not check for it.
  if (slot >= 0 && slot < kSlots) gUsed[slot] = 0;
}

void SetProgressWidth(int width) { gProgressWidth = width; }

SignalBlock::SignalBlock() {
  static_assert(sizeof(sigset_t) <= sizeof saved_, "sigset_t fits");
  const sigset_t set = CleanupSignals();
  // Saves the previous mask for the destructor to restore, so an inner block that ends leaves an
  // outer one in force.
  sigprocmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t *>(saved_));
}

SignalBlock::~SignalBlock() {
  sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t *>(saved_), nullptr);
}

}  // namespace tool::platform
