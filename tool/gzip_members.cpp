/*
 * Counts the bytes left over after the last complete gzip member, and refuses data that does not
 * begin with the gzip magic. A regular file is read by position: CheckGzipMagic looks at its first
 * two bytes, and TrailingBytes compares its last eight with the content just read before it falls
 * back to a full scan. Other input goes through CheckedPipe, whose thread scans each piece on its
 * way to the reader. That thread shares its Feeder with the caller, so finish() joins it before
 * looking at the results.
 */
#include "gzip_members.h"

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "errors.h"
#include "platform.h"

namespace tool {

// Must stay at one address: zlib's internal state points back to the z_stream.
struct MemberScanner::State {
  z_stream z{};
  bool ready = false;
  bool inMember = false;
  bool damaged = false;
  bool past = false;  // in the bytes after the last member
  std::uint64_t members = 0;
  std::uint64_t trailing = 0;
  std::string start;  // the first bytes after a member, until they say what follows
  unsigned char out[32768];
};

MemberScanner::MemberScanner() : state_(std::make_unique<State>()) {
  // 15 is the largest window, 32 KiB; adding 16 makes zlib take the gzip wrapper only.
  state_->ready = inflateInit2(&state_->z, 15 + 16) == Z_OK;
  // Without an inflater, feed() ignores its input and trailing() gives 0.
  state_->damaged = !state_->ready;
}

MemberScanner::~MemberScanner() {
  if (state_->ready) inflateEnd(&state_->z);
}

void MemberScanner::feed(const char *bytes, std::size_t size) {
  State &s = *state_;
  while (size > 0 && !s.damaged) {
    if (s.past) {
      s.trailing += size;
      return;
    }
    if (!s.inMember) {
      // zlib takes what follows a member as another member only when it starts as one.
      while (s.start.size() < 2 && size > 0) {
        s.start += *bytes++;
        --size;
      }
      if (s.start.size() < 2 && s.start != "\x1f") return;
      if (s.start.size() < 2 || s.start != "\x1f\x8b") {
        s.past = true;
        s.trailing += s.start.size();
        continue;
      }
      inflateReset(&s.z);
      s.inMember = true;
      // inflate needs the two magic bytes as well, to parse the header. The nested call goes no
      // deeper because inMember is already set, and the copy is needed because start is cleared
      // first.
      const std::string head = s.start;
      s.start.clear();
      feed(head.data(), head.size());
      continue;
    }
    s.z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes));
    s.z.avail_in = static_cast<uInt>(size > (1u << 30) ? (1u << 30) : size);
    const std::size_t given = s.z.avail_in;
    int result = Z_OK;
    do {
      s.z.next_out = s.out;
      s.z.avail_out = sizeof s.out;
      result = inflate(&s.z, Z_NO_FLUSH);
    } while (result == Z_OK && s.z.avail_in > 0);
    // inflate stops right behind the member's trailer, so what it left belongs to whatever
    // follows: with 100 bytes given and 30 left, the next round starts at byte 70.
    const std::size_t used = given - s.z.avail_in;
    bytes += used;
    size -= used;
    if (result == Z_STREAM_END) {
      s.inMember = false;
      ++s.members;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      s.damaged = true;
    }
  }
}

std::uint64_t MemberScanner::trailing() const {
  const State &s = *state_;
  if (s.damaged || s.inMember || s.members == 0) return 0;
  // Once past is set, the bytes in start are already part of trailing; adding them again would
  // count them twice.
  return s.trailing + (s.past ? 0 : s.start.size());
}

GzipHeader ParseGzipHeader(const std::string &bytes) {
  GzipHeader header;
  constexpr unsigned kExtra = 4, kName = 8, kComment = 16, kHeaderCrc = 2;
  if (bytes.size() < 10) return header;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned flags = byte(3);
  header.mtime = static_cast<std::uint32_t>(byte(4)) | static_cast<std::uint32_t>(byte(5)) << 8 |
                 static_cast<std::uint32_t>(byte(6)) << 16 |
                 static_cast<std::uint32_t>(byte(7)) << 24;
  std::size_t at = 10;
  if (flags & kExtra) {
    if (bytes.size() < at + 2) return header;
    // The length does not include its own two bytes: 05 00 moves at from 10 to 17.
    at += 2 + (byte(at) | byte(at + 1) << 8);
  }
  // Stored in this order, each ended by a zero byte: a name "a.txt" at 10 moves at to 16. A
  // cut-off comment leaves complete false although name is already set.
  for (const unsigned field : {kName, kComment}) {
    if (!(flags & field)) continue;
    const std::size_t end = at < bytes.size() ? bytes.find('\0', at) : std::string::npos;
    if (end == std::string::npos) return header;
    if (field == kName) header.name = bytes.substr(at, end - at);
    at = end + 1;
  }
  if (flags & kHeaderCrc) at += 2;
  // An extra field or header CRC that is cut off puts at beyond the end.
  header.complete = at <= bytes.size();
  header.length = at;
  return header;
}

void CheckGzipMagic(Input &in) {
  unsigned char magic[2] = {0, 0};
  const long long got =
      platform::ReadAt(in.descriptor(), 0, reinterpret_cast<char *>(magic), sizeof magic);
  if (got < 2) throw ToolError(in.name() + ": unexpected end of file");
  if (magic[0] != 0x1f || magic[1] != 0x8b) throw ToolError(in.name() + ": not in gzip format");
}

std::uint64_t TrailingBytes(Input &in, std::uint32_t crc, std::uint64_t length) {
  const std::uint64_t size = in.size().value_or(0);
  unsigned char tail[8];
  if (size >= 18 &&
      platform::ReadAt(in.descriptor(), size - 8, reinterpret_cast<char *>(tail), 8) == 8) {
    std::uint32_t storedCrc = 0, storedLength = 0;
    // Both numbers are stored low byte first. The length is kept modulo 2^32, hence the cast
    // below: 5368709120 bytes are stored as 1073741824.
    for (int i = 3; i >= 0; --i) {
      storedCrc = storedCrc << 8 | tail[i];
      storedLength = storedLength << 8 | tail[4 + i];
    }
    // One member, ending the file: the common case, told without a second pass.
    if (storedCrc == crc && storedLength == static_cast<std::uint32_t>(length)) return 0;
  }
  // Files of several members normally land here too, since crc covers the whole content but the
  // last trailer only its own member.
  MemberScanner scanner;
  std::uint64_t at = 0;
  Pump(
      [&](char *buffer, std::size_t size) {
        const long long got = platform::ReadAt(in.descriptor(), at, buffer, size);
        at += got > 0 ? static_cast<std::uint64_t>(got) : 0;
        return got > 0 ? static_cast<std::size_t>(got) : 0;
      },
      [&](const char *bytes, std::size_t size) { scanner.feed(bytes, size); });
  return scanner.trailing();
}

struct CheckedPipe::Feeder {
  Input *in = nullptr;
  platform::NamedPipe pipe;  // the tool writes, the class reads
  std::atomic<bool> done{false};
  bool notGzip = false, empty = false, readFailed = false;
  std::string readError;
  MemberScanner scanner;
  std::thread thread;

  void run() {
    platform::NoBrokenPipeSignalInThisThread();
    platform::AwaitPeer(pipe);
    std::string start;  // held back until it shows whether the data is gzip at all
    struct Stop {};
    const auto pass = [&](const char *bytes, std::size_t size) {
      scanner.feed(bytes, size);
      if (!platform::WriteAll(pipe.fd, bytes, size)) throw Stop{};  // the reader stopped
    };
    try {
      Pump(Reader(*in), [&](const char *bytes, std::size_t size) {
        if (start.size() >= 2) return pass(bytes, size);
        start.append(bytes, size);
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(start[i]); };
        notGzip = byte(0) != 0x1f || (start.size() >= 2 && byte(1) != 0x8b);
        if (notGzip) throw Stop{};
        if (start.size() >= 2) pass(start.data(), start.size());
      });
    } catch (const Stop &) {
    } catch (const ToolError &e) {
      // An exception leaving a thread's function would end the process, so the text is kept for
      // finish() to throw on the caller's thread.
      readFailed = true;
      readError = e.what();
    }
    empty = start.size() < 2;
    platform::Close(pipe.fd);
    done = true;
  }
};

CheckedPipe::CheckedPipe(Input &in) : feeder_(std::make_unique<Feeder>()) {
  if (!platform::MakeNamedPipe(false, &feeder_->pipe)) {
    throw ToolError("cannot make a pipe: " + platform::Reason(platform::LastError()));
  }
  feeder_->in = &in;
  path_ = feeder_->pipe.name;
  // Started last, when in and pipe are set; the Input must outlive this object.
  feeder_->thread = std::thread([f = feeder_.get()] { f->run(); });
}

CheckedPipe::~CheckedPipe() { stop(); }

void CheckedPipe::stop() {
  // With no reader left, the feeder's next write fails and it stops.
  if (!feeder_->thread.joinable()) return;
  platform::ReleasePeer(feeder_->pipe);
  feeder_->thread.join();
}

std::uint64_t CheckedPipe::finish() {
  stop();
  // The order matters: a single byte other than 0x1f sets both empty and notGzip, and is reported
  // as an early end, just as CheckGzipMagic does.
  if (feeder_->readFailed) throw ToolError(feeder_->readError);
  if (feeder_->empty) throw ToolError(feeder_->in->name() + ": unexpected end of file");
  if (feeder_->notGzip) throw ToolError(feeder_->in->name() + ": not in gzip format");
  return feeder_->scanner.trailing();
}

}  // namespace tool
