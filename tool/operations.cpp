#include "operations.h"

#include <zlib.h>  // the result codes the classes store

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace tool {
namespace {

// The streaming classes' output buffer: an OutputSize this large means zlib may have
// more waiting.
constexpr std::int32_t kOutputBufferSize = 131072;
// The memory block the checksums read, and the range each call covers.
constexpr std::size_t kChecksumBlock = 1 << 20;
constexpr std::size_t kChecksumRange = 65536;
// Rounds without progress after which a loop gives up instead of spinning.
constexpr int kMaxStalls = 3;

std::string ZlibName(int code) {
  switch (code) {
    case 0:
      return "Z_OK";
    case 1:
      return "Z_STREAM_END";
    case 2:
      return "Z_NEED_DICT";
    case -1:
      return "Z_ERRNO";
    case -2:
      return "Z_STREAM_ERROR";
    case -3:
      return "Z_DATA_ERROR";
    case -4:
      return "Z_MEM_ERROR";
    case -5:
      return "Z_BUF_ERROR";
    case -6:
      return "Z_VERSION_ERROR";
    default:
      return "zlib error " + std::to_string(code);
  }
}

// "what: zlib's message (Z_NAME)", or without the message when zlib gave none.
std::string Failure(const std::string &what, int code, const std::optional<std::string> &message) {
  std::string text = what + ": ";
  if (message && !message->empty()) return text + *message + " (" + ZlibName(code) + ")";
  return text + ZlibName(code);
}

// gzip error texts start with the file's path; the command names the file itself.
std::optional<std::string> WithoutPath(std::optional<std::string> message,
                                       const std::string &path) {
  if (message && message->compare(0, path.size() + 2, path + ": ") == 0) {
    message->erase(0, path.size() + 2);
  }
  return message;
}

// An unsigned 32-bit value as the host Integer with the same bits, and back.
std::int32_t AsInteger(std::uint32_t value) {
  return value <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
             ? static_cast<std::int32_t>(value)
             : static_cast<std::int32_t>(static_cast<std::int64_t>(value) - (INT64_C(1) << 32));
}
std::uint32_t AsUnsigned(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// Moves what waits in a streaming instance's output buffer to the sink; returns how
// much there was.
std::int32_t Drain(Object &z, const Sink &out) {
  const std::int32_t waiting = z.callInt("OutputSize");
  if (waiting <= 0) return 0;
  const std::optional<std::string> bytes = z.callString("GetOutput");
  if (!bytes) throw DataError("the host could not take the output (GetOutput gave nil)");
  out(bytes->data(), bytes->size());
  return waiting;
}

}  // namespace

void StreamCompress(Session &session, const Source &in, const Sink &out, int level,
                    const Tick &tick) {
  Object z(session, "ZLibCompressQTX");
  z.call("InitZip", {level});
  if (const int error = z.getInt("Error"); error != Z_OK) {
    throw DataError(
        Failure("cannot start compressing at level " + std::to_string(level), error, {}));
  }
  std::vector<char> piece(kPieceSize);
  for (;;) {
    const std::size_t got = Fill(in, piece.data(), piece.size());
    if (got == 0) break;
    const bool taken = z.callBool("SetInput", {session.str(piece.data(), got)});
    session.collect();
    if (!taken) throw DataError("the compressor refused a piece of input (SetInput)");
    // A piece can take several rounds when its output is more than the buffer holds.
    for (int stalls = 0;;) {
      const std::int32_t before = z.callInt("InputAvail");
      z.call("ProcessZip");
      const int error = z.getInt("Error");
      if (error != Z_OK && error != Z_BUF_ERROR) {
        throw DataError(Failure("compression failed", error, z.getString("ErrorMessage")));
      }
      const std::int32_t drained = Drain(z, out);
      const std::int32_t left = z.callInt("InputAvail");
      if (left == 0) break;
      stalls = (left == before && drained == 0) ? stalls + 1 : 0;
      if (stalls >= kMaxStalls) throw DataError("compression made no progress");
    }
    if (tick) tick(got);
  }
  Drain(z, out);
  // EndZip keeps the stream open while its last bytes don't fit: make room and repeat.
  for (int stalls = 0;;) {
    z.call("EndZip");
    const int error = z.getInt("Error");
    const std::int32_t drained = Drain(z, out);
    if (error == Z_OK) break;
    if (error != Z_BUF_ERROR) {
      throw DataError(Failure("compression failed at the end", error, z.getString("ErrorMessage")));
    }
    stalls = drained == 0 ? stalls + 1 : 0;
    if (stalls >= kMaxStalls) throw DataError("compression could not finish");
  }
}

StreamEnd StreamDecompress(Session &session, const Source &in, const Sink &out, const Tick &tick) {
  Object u(session, "ZLibDecompressQTX");
  u.call("InitZip");
  if (const int error = u.getInt("Error"); error != Z_OK) {
    throw DataError(Failure("cannot start decompressing", error, u.getString("ErrorMessage")));
  }
  StreamEnd end;
  const Sink counted = [&](const char *bytes, std::size_t size) {
    end.output += size;
    out(bytes, size);
  };
  bool finished = false;
  std::vector<char> piece(kPieceSize);
  for (;;) {
    const std::size_t got = Fill(in, piece.data(), piece.size());
    if (got == 0) break;
    if (tick) tick(got);
    if (finished) {
      end.trailing += got;
      continue;
    }
    const bool taken = u.callBool("SetInput", {session.str(piece.data(), got)});
    session.collect();
    if (!taken) throw DataError("the decompressor refused a piece of input (SetInput)");
    // One piece can expand to far more than the output buffer: drain it until all
    // of it is consumed and nothing more is waiting.
    for (int stalls = 0;;) {
      const std::int32_t before = u.callInt("InputAvail");
      u.call("ProcessZip");
      const int error = u.getInt("Error");
      const std::int32_t drained = Drain(u, counted);
      const std::int32_t left = u.callInt("InputAvail");
      if (error == Z_STREAM_END) {
        finished = true;
        end.trailing += static_cast<std::uint64_t>(left);
        break;
      }
      if (error == Z_NEED_DICT) {
        throw DataError("the data needs a preset dictionary, which cannot be supplied");
      }
      if (error != Z_OK && error != Z_BUF_ERROR) {
        throw DataError(Failure("invalid compressed data", error, u.getString("ErrorMessage")));
      }
      if (left == 0 && drained < kOutputBufferSize) break;
      stalls = (left == before && drained == 0) ? stalls + 1 : 0;
      if (stalls >= kMaxStalls) throw DataError("decompression made no progress");
    }
  }
  if (!finished) throw DataError("unexpected end of data: the input is truncated");
  u.call("EndZip");
  return end;
}

std::string OneShotCompress(Session &session, const std::string &data, int level) {
  if (data.size() > kOneShotLimit) {
    throw DataError("the input is too large for one-shot compression; leave out --one-shot");
  }
  const std::optional<std::string> packed =
      session.take(session.call("CompressZLibQTX", {session.str(data), level}));
  session.collect();
  if (!packed) throw DataError("one-shot compression failed (CompressZLibQTX gave nil)");
  return *packed;
}

std::optional<std::string> OneShotDecompress(Session &session, const std::string &data,
                                             std::int32_t size) {
  std::optional<std::string> content =
      session.take(session.call("DecompressZLibQTX", {session.str(data), size}));
  session.collect();
  return content;
}

std::string GzipWriteMode(int level, const std::string &strategy) {
  std::string mode = "wb" + std::to_string(level);
  if (strategy == "filtered") mode += 'f';
  if (strategy == "huffman") mode += 'h';
  if (strategy == "rle") mode += 'R';
  if (strategy == "fixed") mode += 'F';
  return mode;
}

void GzipWrite(Session &session, const std::string &path, const std::string &mode, const Source &in,
               const Tick &tick) {
  Object g(session, "GZipFileQTX");
  const host::FolderItem file = session.host().makeFolderItem(path);
  errno = 0;
  const bool open = g.callBool("Open", {host::Value::Of(file), session.str(mode)});
  session.collect();
  if (!open) {
    throw DataError(std::string("cannot create the gzip file") +
                    (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
  }
  std::vector<char> piece(kPieceSize);
  for (;;) {
    const std::size_t got = Fill(in, piece.data(), piece.size());
    if (got == 0) break;
    g.call("Write", {session.str(piece.data(), got)});
    session.collect();
    if (const int error = g.getInt("Lasterror"); error != Z_OK) {
      const int code = g.getInt("ErrorCode");
      throw DataError(Failure("write failed", code != Z_OK ? code : error,
                              WithoutPath(g.getString("ErrorMessage"), path)));
    }
    if (tick) tick(got);
  }
  g.call("Close");
  if (const int error = g.getInt("Lasterror"); error != Z_OK) {
    throw DataError(Failure("could not complete the gzip file", error, {}));
  }
}

std::uint64_t GzipRead(Session &session, const std::string &path, const Sink &out,
                       const Tick &tick) {
  Object g(session, "GZipFileQTX");
  const host::FolderItem file = session.host().makeFolderItem(path);
  errno = 0;
  const bool open = g.callBool("Open", {host::Value::Of(file), session.str("rb")});
  session.collect();
  if (!open) {
    throw DataError(std::string("cannot open the gzip file") +
                    (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
  }
  std::uint64_t total = 0;
  for (;;) {
    const std::optional<std::string> bytes =
        g.callString("Read", {static_cast<std::int32_t>(kPieceSize)});
    if (g.getInt("Lasterror") != Z_OK) {
      const int code = g.getInt("ErrorCode");
      throw DataError(
          Failure("invalid compressed data", code, WithoutPath(g.getString("ErrorMessage"), path)));
    }
    if (!bytes) break;
    out(bytes->data(), bytes->size());
    total += bytes->size();
    // The compressed position is not visible; the uncompressed count is what moves.
    if (tick) tick(bytes->size());
  }
  // A cut-off file reads like a clean end: only zlib's account of the file, asked
  // while it is still open, or the result of Close tells them apart.
  const int code = g.getInt("ErrorCode");
  const std::optional<std::string> message = WithoutPath(g.getString("ErrorMessage"), path);
  g.call("Close");
  const int closed = g.getInt("Lasterror");
  if (code != Z_OK) {
    throw DataError(Failure(code == Z_BUF_ERROR ? "truncated input" : "invalid compressed data",
                            code, message));
  }
  if (closed != Z_OK) throw DataError(Failure("invalid compressed data", closed, {}));
  return total;
}

std::uint32_t Checksum(Session &session, ChecksumKind kind, const Source &in, const Tick &tick) {
  const char *method = kind == ChecksumKind::CRC32 ? "CRC32MemoryQTX" : "Adler32MemoryQTX";
  std::uint32_t value = kind == ChecksumKind::CRC32 ? 0 : 1;
  // One buffer for the whole input: a fresh one for every piece costs more in page
  // faults than the checksum itself.
  std::string chunk(kChecksumBlock, '\0');
  for (;;) {
    const std::size_t got = Fill(in, &chunk[0], chunk.size());
    if (got == 0) break;
    if (got < chunk.size()) chunk.resize(got);
    const host::MemoryBlock block = session.block(chunk);
    for (std::size_t offset = 0; offset < got; offset += kChecksumRange) {
      const std::size_t length = std::min(kChecksumRange, got - offset);
      value = AsUnsigned(
          session
              .call(method, {AsInteger(value), host::Value::Of(block),
                             static_cast<std::int32_t>(offset), static_cast<std::int32_t>(length)})
              .integer);
    }
    session.release(block);
    if (tick) tick(got);
  }
  return value;
}

std::uint32_t StringChecksum(Session &session, ChecksumKind kind, const std::string &data) {
  const char *method = kind == ChecksumKind::CRC32 ? "CRC32StringQTX" : "Adler32StringQTX";
  const std::uint32_t start = kind == ChecksumKind::CRC32 ? 0 : 1;
  const std::int32_t value = session.call(method, {AsInteger(start), session.str(data)}).integer;
  session.collect();
  return AsUnsigned(value);
}

}  // namespace tool
