/*
 * Opens the tool's inputs and outputs and moves bytes between them through two kinds of function,
 * a Source that fills a buffer and returns 0 at the end, and a Sink that takes a piece. Input
 * checks a name before opening it and checks again what was opened. Output collects a regular
 * file's bytes in a temporary in the same folder, and commit renames it into place; without a
 * commit the destructor removes it. Temporaries are also registered for removal on a signal, so
 * creating, renaming and removing them happens with signals blocked. Failures leave as ToolError.
 */
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "errors.h"

namespace tool {
namespace {

using platform::Kind;

// Describes the latest platform error, so call it before any other platform call can replace that
// error.
std::string Reason() { return platform::Reason(platform::LastError()); }

// Short and of fixed length, so that it fits wherever the final name fits.
std::string TemporaryName(const std::string &folder) {
  static std::random_device random;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".zqtx";
  // sizeof counts the closing zero byte, hence the minus one: the index runs over 36 characters.
  // The name is always 13 characters long, 5 fixed and 8 random.
  for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return platform::Join(folder, name);
}

// Creates a temporary beside `target` and registers it for removal on a signal, in
// one step that a signal cannot split.
int CreateTemporary(const std::string &folder, std::string *path, int *slot) {
  // Only a name already taken is worth another try; any other error returns -1 at once and leaves
  // its reason for the caller. The block is made anew in each round, so signals get through
  // between attempts.
  for (int attempt = 0; attempt < 100; ++attempt) {
    *path = TemporaryName(folder);
    platform::SignalBlock block;
    const int fd = platform::CreateExclusive(*path);
    if (fd >= 0) {
      *slot = platform::RegisterTemporary(*path);
      return fd;
    }
    if (platform::LastError() != EEXIST) return -1;
  }
  return -1;
}

// Returns the first reason that applies, or an empty string when there is none. Callers apply it
// to operands even with force.
std::string Refusal(const std::string &name, const platform::FileInfo &info) {
  if (info.mode & platform::kSetUserId) return name + " is set-user-ID on execution - ignored";
  if (info.mode & platform::kSetGroupId) return name + " is set-group-ID on execution - ignored";
  if (info.mode & platform::kSticky) return name + " has the sticky bit set - file ignored";
  return {};
}

}  // namespace

// A Source may give less than asked for, as a pipe does, so this asks again until the buffer is
// full. A result below size therefore means that the input has ended.
std::size_t Fill(const Source &in, char *buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t got = in(buffer + done, size - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::uint64_t Pump(const Source &in, const Sink &out) {
  std::vector<char> buffer(65536);
  std::uint64_t total = 0;
  for (std::size_t got; (got = in(buffer.data(), buffer.size())) > 0; total += got) {
    out(buffer.data(), got);
  }
  return total;
}

// Holds bytes by reference, so the string must outlive the source and stay unchanged. The position
// is part of the function object: a copy goes on from where the original stood. At the end n is 0,
// which tells the reader to stop.
Source StringSource(const std::string &bytes) {
  std::size_t position = 0;
  return [&bytes, position](char *buffer, std::size_t size) mutable {
    const std::size_t n = std::min(size, bytes.size() - position);
    std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    return n;
  };
}

Sink StringSink(std::string &bytes) {
  return [&bytes](const char *data, std::size_t size) { bytes.append(data, size); };
}

Source Reader(Input &in) {
  return [&in](char *buffer, std::size_t size) { return in.read(buffer, size); };
}

Sink Writer(Output &out) {
  return [&out](const char *bytes, std::size_t size) { out.write(bytes, size); };
}

bool IsStdio(const std::string &path) { return path.empty() || path == "-"; }

bool IsDirectory(const std::string &path) {
  return platform::Inspect(path).target == Kind::Directory;
}

// Three ways in: standard input, a path that names a descriptor already open, and an ordinary
// name. Only the last goes through the checks by name, which refuse most unsuitable files before
// they are opened.
Input::Input(const std::string &path, InputChecks checks) : path_(path) {
  if (IsStdio(path)) {
    name_ = "stdin";
    stdin_ = true;
    // As gzip(1) says it.
    if (platform::WasClosed(0)) throw ToolError("standard input: Bad file descriptor");
    fd_ = 0;
    info_ = platform::InspectOpen(0);
    return;
  }
  name_ = path;
  if (const int given = platform::DescriptorNamed(path); given >= 0) {
    OpenGiven(path, given, checks);
    return;
  }
  const platform::FileInfo named = platform::Inspect(path);
  // A name that exists but leads nowhere is reported as missing only with force; as an operand
  // without force it falls to the regular-file test below.
  if (named.kind == Kind::Missing || (named.target == Kind::Missing && checks.force)) {
    throw ToolError(path + ": " + platform::Reason(named.error));
  }
  if (named.target == Kind::Directory)
    throw ToolError(path + " is a directory -- ignored", kWarning);
  if (checks.asOperand && !checks.force) {
    if (named.kind != Kind::Regular && !(checks.fifo && named.kind == Kind::Other && named.fifo)) {
      throw ToolError(path + " is not a directory or a regular file - ignored", kWarning);
    }
    // The count includes the name itself: 3 links give "2 other links", 2 give "1 other link".
    if (named.links > 1) {
      const std::uint64_t others = named.links - 1;
      throw ToolError(path + " has " + std::to_string(others) + " other link" +
                          (others == 1 ? "" : "s") + " -- unchanged",
                      kWarning);
    }
  }
  fd_ = platform::OpenForReading(path, checks.force || !checks.asOperand);
  if (fd_ < 0) throw ToolError(path + ": " + Reason());
  // The checks hold for what was opened, not for what the name meant a moment ago.
  info_ = platform::InspectOpen(fd_);
  if (checks.asOperand) {
    std::string refusal = Refusal(path, info_);
    const bool plain = info_.target == Kind::Regular || (checks.fifo && info_.fifo);
    // Device and inode must match those seen under the name, or the file was exchanged between the
    // check and the open. Force skips this comparison but not a refusal already found.
    if (refusal.empty() && !checks.force &&
        (!plain || info_.device != named.device || info_.inode != named.inode)) {
      refusal = path + " is not a directory or a regular file - ignored";
    }
    if (!refusal.empty()) {
      // A constructor that throws gets no destructor call, so the descriptor is closed here.
      platform::Close(fd_);
      fd_ = -1;
      throw ToolError(refusal, kWarning);
    }
  }
  if (info_.fifo) platform::AwaitWriter(fd_);
}

// Works on a duplicate, so that close() leaves the caller's descriptor open. There is no earlier
// look at a name to compare with, so the checks use the open file alone.
void Input::OpenGiven(const std::string &path, int given, InputChecks checks) {
  given_ = true;
  fd_ = platform::Duplicate(given);
  if (fd_ < 0) throw ToolError(path + ": " + Reason());
  info_ = platform::InspectOpen(fd_);
  std::string refusal = checks.asOperand ? Refusal(path, info_) : std::string();
  if (refusal.empty() && checks.asOperand && !checks.force && info_.target != Kind::Regular &&
      !(checks.fifo && info_.fifo)) {
    refusal = path + " is not a directory or a regular file - ignored";
  }
  if (!refusal.empty()) {
    platform::Close(fd_);
    fd_ = -1;
    throw ToolError(refusal, kWarning);
  }
}

Input::~Input() { close(); }

void Input::close() {
  // Descriptor 0 is standard input and stays open; -1 marks a closed input, so a second call, such
  // as the destructor's after RemoveInput, does nothing.
  if (fd_ > 0) platform::Close(fd_);
  fd_ = -1;
}

// Empty for pipes and devices, whose length is not known beforehand; readAll then relies on its
// running count.
std::optional<std::uint64_t> Input::size() const {
  if (info_.target != Kind::Regular) return std::nullopt;
  return info_.size;
}

std::string Input::openPath() const {
  if (stdin_ || given_) return {};
  const std::string byDescriptor = platform::DescriptorPath(fd_);
  return byDescriptor.empty() ? path_ : byDescriptor;
}

std::size_t Input::read(char *buffer, std::size_t size) {
  const long long got = platform::Read(fd_, buffer, size);
  if (got < 0) throw ToolError(name_ + ": read error: " + Reason());
  return static_cast<std::size_t>(got);
}

// A known size is refused before anything is read; the count in the loop covers pipes and files
// that grow. With a limit of 100, 90 bytes held and 20 arriving, it throws, while exactly 100
// pass. DataError leaves the file name to Named.
std::string Input::readAll(std::uint64_t limit) {
  if (const auto known = size(); known && *known > limit) {
    throw DataError("the input is " + std::to_string(*known) + " bytes, more than the " +
                    std::to_string(limit) + " that one call takes");
  }
  std::string bytes;
  Pump(Reader(*this), [&](const char *piece, std::size_t size) {
    if (bytes.size() + size > limit) {
      throw DataError("the input is more than the " + std::to_string(limit) +
                      " bytes that one call takes");
    }
    bytes.append(piece, size);
  });
  return bytes;
}

// Decides where the bytes go: standard output, an existing device or pipe written directly, or a
// temporary that commit renames. temporary_ stays empty for the first two, and the other methods
// tell the cases apart by that.
Output::Output(const std::string &path, bool force, Target target) : path_(path) {
  if (IsStdio(path)) {
    name_ = "stdout";
    stdout_ = true;
    // As gzip(1) says it; nothing more can be written.
    if (platform::WasClosed(1)) throw ToolError("stdout: Bad file descriptor", kFailure, true);
    fd_ = 1;
    return;
  }
  name_ = path;
  const bool given = platform::DescriptorNamed(path) >= 0;
  const platform::FileInfo existing = given ? platform::FileInfo{} : platform::Inspect(path);
  if (existing.target == Kind::Directory) throw ToolError(path + ": is a directory");
  if (given || existing.target == Kind::Other) {
    // A device, pipe or terminal is where the user wants the bytes: written to, and
    // never replaced by a file.
    if (target == Target::Derived) {
      throw ToolError(path + " exists and is not a regular file -- not replaced");
    }
    fd_ = platform::OpenForWriting(path);
    if (fd_ < 0) throw ToolError(path + ": " + Reason());
    return;
  }
  // Tests kind and not target, so a name that leads nowhere still counts as existing and needs
  // force.
  if (existing.kind != Kind::Missing && !force) {
    throw ToolError(path + ": already exists (use -f to overwrite)");
  }
  const std::string folder = platform::Folder(path);
  // The short temporary name would be accepted where the final one is too long, and the failure
  // would come only at the rename, after all the work.
  if (platform::BaseName(path).size() > platform::NameMax(folder)) {
    throw ToolError(path + ": " + platform::Reason(ENAMETOOLONG));
  }
  // The same folder keeps the rename within one file system.
  fd_ = CreateTemporary(folder, &temporary_, &slot_);
  if (fd_ < 0) throw ToolError(path + ": " + Reason());
}

Output::~Output() {
  if (!done_) discard();
}

// done_ is set first so that the destructor does not repeat the work. The file is closed before it
// is removed, as Windows requires, unless commit has already closed it.
void Output::discard() {
  done_ = true;
  if (temporary_.empty()) return;
  if (fd_ >= 0) platform::Close(fd_);
  fd_ = -1;
  platform::SignalBlock block;
  platform::Remove(temporary_);
  platform::UnregisterTemporary(slot_);
}

std::string Output::openPath() const { return temporary_; }

void Output::write(const char *bytes, std::size_t size) {
  if (size == 0) return;
  if (!platform::WriteAll(fd_, bytes, size)) {
    // Standard output that failed once takes nothing more: the run ends.
    throw ToolError(name_ + ": write error: " + Reason(), kFailure, stdout_);
  }
}

// Until this succeeds, a regular file's final name is untouched. The attributes are set through
// the open descriptor, so the file has them when it appears under its name.
void Output::commit(const platform::FileInfo *source) {
  if (stdout_) {
    done_ = true;
    return;
  }
  if (temporary_.empty()) {
    done_ = true;
    // Closing can bring up a write error that was held back, so its result is checked.
    if (!platform::Close(fd_)) throw ToolError(name_ + ": write error: " + Reason());
    return;
  }
  if (source != nullptr && source->target == Kind::Regular) {
    platform::CopyAttributes(fd_, *source);
  } else {
    platform::DefaultMode(fd_);
  }
  const bool closed = platform::Close(fd_);
  fd_ = -1;
  if (!closed) {
    // Saved before discard, whose own calls can replace the last error.
    const std::string reason = Reason();
    discard();
    throw ToolError(name_ + ": write error: " + reason);
  }
  // Keeps the rename and the unregistering together for signals. On failure discard takes a second
  // block while this one is held, so SignalBlock has to allow nesting.
  platform::SignalBlock block;
  if (!platform::Rename(temporary_, path_)) {
    const std::string reason = Reason();
    discard();
    throw ToolError(name_ + ": " + reason);
  }
  platform::UnregisterTemporary(slot_);
  done_ = true;
}

// Leaves an empty, closed file that reserves the name, for use by path; the destructor removes it.
TempFile::TempFile(const std::string &folder) {
  const int fd = CreateTemporary(folder, &path_, &slot_);
  if (fd < 0) throw ToolError("cannot make a temporary file in " + folder + ": " + Reason());
  platform::Close(fd);
}

TempFile::~TempFile() {
  platform::SignalBlock block;
  platform::Remove(path_);
  platform::UnregisterTemporary(slot_);
}

void RemoveInput(Input &in, const std::string &path) {
  in.close();  // Windows removes no file that is open
  // Only the regular file that was read, still under its name.
  const platform::FileInfo now = platform::Inspect(path);
  // The identity kept from opening is still there after close. A file put under this name since
  // then is left alone with a warning, while a failed removal counts as a failure.
  if (now.kind != Kind::Regular || now.device != in.info().device || now.inode != in.info().inode) {
    throw ToolError(path + ": not removed: it is not the regular file that was read", kWarning);
  }
  if (!platform::Remove(path)) throw ToolError(path + ": not removed: " + Reason());
}

}  // namespace tool
