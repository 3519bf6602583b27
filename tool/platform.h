// Everything the tool asks of the operating system, behind one small interface:
// files by descriptor, what a name is, terminals, signals, and the command line.
// platform_posix.cpp and platform_windows.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tool::platform {

enum class Kind { Missing, Regular, Directory, Symlink, Other };

struct FileInfo {
  Kind kind = Kind::Missing;    // the name itself: a symbolic link is not followed
  Kind target = Kind::Missing;  // what the name leads to, links followed
  bool fifo = false;            // the target is a FIFO (Kind::Other)
  int error = 0;                // the system's reason when the target is missing
  unsigned mode = 0;            // the target's permission and special bits (07777)
  std::uint64_t links = 1;      // its hard links
  std::uint64_t size = 0;
  std::int64_t owner = -1, group = -1;
  std::int64_t mtimeSeconds = 0;
  long mtimeNanoseconds = 0;
  std::uint64_t device = 0, inode = 0;
};

constexpr unsigned kSetUserId = 04000;
constexpr unsigned kSetGroupId = 02000;
constexpr unsigned kSticky = 01000;
constexpr unsigned kPermissionBits = 0777;

FileInfo Inspect(const std::string &path);
FileInfo InspectOpen(int fd);

// Descriptors; -1 with errno set on failure.
int OpenForReading(const std::string &path, bool followLinks);
// A new file that no one else can have opened: created exclusively, mode 0600.
int CreateExclusive(const std::string &path);
// An existing device, pipe or terminal, written as it is; a descriptor's name is a
// copy of that descriptor (DescriptorNamed), written where it stands.
int OpenForWriting(const std::string &path);
// The descriptor that a name of the process's own descriptors stands for
// ("/dev/fd/N", "/proc/self/fd/N", "/dev/stdin", "/dev/stdout", "/dev/stderr"), else -1.
// Such a name is used through a copy of the descriptor, never opened again: opening it
// anew fails for a socket and for a file opened by another user, and starts a regular
// file over at its beginning.
int DescriptorNamed(const std::string &path);
// A copy of `fd` numbered 3 or above, closed on exec; -1 with errno set (EBADF for a
// standard descriptor that was closed at start).
int Duplicate(int fd);
// Standard input, output and error closed when the tool starts are each held by a
// descriptor on the null device opened the wrong way round, so that every read or
// write through them fails with EBADF, as through a closed one, and no file the tool
// opens can take their numbers. Call first thing.
void HoldStandardDescriptors();
// Whether 0, 1 or 2 was closed at start.
bool WasClosed(int fd);
// A FIFO opened without waiting has no writer yet: waits for one to write or go, so
// that a reader that came first does not see an end straight away.
void AwaitWriter(int fd);
long long Read(int fd, char *buffer, std::size_t size);
// Reads at an offset without moving the descriptor; short only at the end.
long long ReadAt(int fd, std::uint64_t offset, char *buffer, std::size_t size);
bool WriteAll(int fd, const char *bytes, std::size_t size);
bool Close(int fd);
// Where the descriptor stands; -1 for a pipe or terminal.
long long Offset(int fd);

bool Rename(const std::string &from, const std::string &to);
bool Remove(const std::string &path);
// Gives the open file the owner, group, permission bits and modification time of
// `source` as far as the system and the user's rights allow; never a special bit,
// and no group bits when the group could not be kept.
void CopyAttributes(int fd, const FileInfo &source);
// Gives a new file the mode a plain create would have given it (0666 less the umask).
void DefaultMode(int fd);
// The longest file name the folder's file system takes.
std::size_t NameMax(const std::string &folder);
// The folder part of a path ("." for a bare name) and the last part.
std::string Folder(const std::string &path);
std::string BaseName(const std::string &path);
std::string Join(const std::string &folder, const std::string &name);

// A pipe of the tool's own whose far end a class opens by `name`: "/dev/fd/N" of the
// far end's descriptor (`farEnd`, held until the tool closes it), or on Windows a
// named pipe "\\.\pipe\..." (no `farEnd`). The tool reads or writes `fd`; every
// descriptor is numbered 3 or above and closed on exec.
struct NamedPipe {
  int fd = -1;
  int farEnd = -1;
  std::string name;
  bool toolReads = false;
};
bool MakeNamedPipe(bool toolReads, NamedPipe *pipe);
// Waits until the class has opened the far end (Windows); returns at once elsewhere.
void AwaitPeer(const NamedPipe &pipe);
// Ends the tool's hold on the far end, and a wait for a class that never opened it.
void ReleasePeer(NamedPipe &pipe);
// For a thread that writes to a pipe: a reader that went away is an error from write,
// not a signal that ends the process.
void NoBrokenPipeSignalInThisThread();

std::string Reason(int error);
int LastError();

bool IsTerminal(int fd);
// The columns of the terminal on standard error, else $COLUMNS, else 80.
int TerminalColumns();
// A path that opens the same file as `fd` ("/dev/fd/N"), or empty where the system
// has none.
std::string DescriptorPath(int fd);
// The system's folder for temporary files.
std::string TempFolder();
// The folder of the running executable.
std::string ExecutableFolder(const std::string &argv0);

// The arguments as UTF-8 (Windows hands them over in its code page otherwise).
std::vector<std::string> Arguments(int argc, char **argv);
// Standard input and output in binary mode (a no-op but on Windows).
void BinaryStdio();
// Keeps large blocks that are freed and made again in the process instead of handing
// them back to the system each time (glibc; a no-op elsewhere).
void KeepFreedBlocks();

// On hangup, interrupt, broken pipe, quit and termination: removes the registered
// temporaries, clears the progress line, then ends by the same signal. A signal that
// was ignored when the tool started stays ignored.
void InstallSignalCleanup();
// Registers a temporary to remove; -1 when there is no room (it is then only
// removed by the program itself).
int RegisterTemporary(const std::string &path);
void UnregisterTemporary(int slot);
// The width of the progress line on screen, 0 when none is drawn.
void SetProgressWidth(int width);

// Holds off the cleanup signals while alive, so that a file is never created or
// renamed without its registration changing with it.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock &) = delete;
  SignalBlock &operator=(const SignalBlock &) = delete;

 private:
  alignas(16) unsigned char saved_[256];
};

}  // namespace tool::platform
