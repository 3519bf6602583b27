// compress, decompress: the zlib format through the streaming classes, or through
// the one-shot global methods with --one-shot.
#include <limits>
#include <memory>
#include <optional>

#include "commands.h"

namespace tool {
namespace {

// Serves both commands, each with its own instance; level matters to compress, size to decompress.
struct ZlibOptions {
  std::string input = "-";
  std::string output = "-";
  int level = 6;
  bool oneShot = false;
  bool force = false;
  std::optional<std::int32_t> size;  // decompress --one-shot: the content's length
};

// The returned function keeps a reference, so it must not outlive progress.
Tick ProgressTick(Progress &progress) {
  return [&progress](std::uint64_t n) { progress.add(n); };
}

// The terminal check comes first, before a session is made or a file opened. Output is written
// under a temporary name when it goes to a regular file, so an exception anywhere before commit
// leaves no partial result behind.
void Compress(Context &context, const ZlibOptions &options) {
  if (IsStdio(options.output) && platform::IsTerminal(1) && !options.force) {
    throw ToolError("compressed data not written to a terminal (use -f to force, or -o FILE)");
  }
  Session session(context.sessionOptions());
  Input in(options.input, {!IsStdio(options.input), options.force, true});
  Output out(options.output, options.force);
  Progress progress(ProgressAllowed(context.quiet), "compress " + in.name(), in.size());
  // The operations throw DataError without a file name; Named adds the input's name here and lets
  // other errors through as they are.
  Named(in.name(), [&] {
    if (options.oneShot) {
      out.write(OneShotCompress(session, in.readAll(kOneShotLimit), options.level));
    } else {
      StreamCompress(session, Reader(in), Writer(out), options.level, ProgressTick(progress));
    }
  });
  progress.finish();
  out.commit();
}

// The one-shot member answers every failure, and empty content, with nil: a pass
// through the streaming decompressor that keeps no output tells which it was.
StreamEnd Measure(Session &session, const std::string &data) {
  return StreamDecompress(session, StringSource(data), [](const char *, std::size_t) {});
}

// Writes the content to out and returns the number of trailing bytes after the zlib stream. With
// --size the member is tried at once, and Measure runs only to explain a nil; without it Measure
// runs first to learn the length.
std::uint64_t OneShot(Session &session, const ZlibOptions &options, const std::string &data,
                      Output &out) {
  if (options.size) {
    if (const auto content = OneShotDecompress(session, data, *options.size)) {
      out.write(*content);
      // Trailing bytes are counted by Measure, which this path does not run.
      return 0;
    }
    const StreamEnd end = Measure(session, data);  // throws for damaged data
    // Widened before the addition, since the largest --size, 2147483647, plus 1024 would overflow
    // 32 bits. With --size 1000 the room is 2024 bytes, so content of 3000 gets the message below
    // and content of 2024 does not.
    const std::uint64_t room = static_cast<std::uint64_t>(*options.size) + 1024;
    if (end.output > room) {
      throw DataError("the content is " + std::to_string(end.output) + " bytes, more than --size " +
                      std::to_string(*options.size) + " leaves room for (" + std::to_string(room) +
                      "); the data is intact");
    }
    // Empty content is a valid result that the member also answers with nil: nothing is written
    // and no error raised.
    if (end.output == 0) return end.trailing;
    throw DataError("one-shot decompression failed (DecompressZLibQTX gave nil)");
  }
  // The zlib format does not record the content's length, and the member needs it.
  const StreamEnd end = Measure(session, data);
  // Has to come before the call below, which narrows the length to 32 bits.
  if (end.output > kOneShotLimit) {
    throw DataError("the content is too large for one-shot decompression; leave out --one-shot");
  }
  // Empty content skips the member, whose nil would otherwise be taken for a failure.
  if (end.output > 0) {
    const auto content = OneShotDecompress(session, data, static_cast<std::int32_t>(end.output));
    if (!content) throw DataError("one-shot decompression failed (DecompressZLibQTX gave nil)");
    out.write(*content);
  }
  return end.trailing;
}

void Decompress(Context &context, const ZlibOptions &options) {
  // Checked by hand before any file is opened, so a wrong combination leaves no trace.
  if (options.size && !options.oneShot) throw ToolError("--size needs --one-shot");
  if (IsStdio(options.input) && platform::IsTerminal(0) && !options.force) {
    throw ToolError("compressed data not read from a terminal (use -f to force)");
  }
  Session session(context.sessionOptions());
  Input in(options.input, {!IsStdio(options.input), options.force, true});
  Output out(options.output, options.force);
  Progress progress(ProgressAllowed(context.quiet), "decompress " + in.name(), in.size());
  // Both returns of the lambda must have the same type, as it is deduced from them; Named passes
  // the count through.
  const std::uint64_t trailing = Named(in.name(), [&] {
    if (options.oneShot) return OneShot(session, options, in.readAll(kOneShotLimit), out);
    return StreamDecompress(session, Reader(in), Writer(out), ProgressTick(progress)).trailing;
  });
  progress.finish();
  out.commit();
  // Reported after commit because the output is complete and stays; the run's status becomes a
  // warning unless a failure was already recorded.
  if (trailing > 0) {
    context.report(in.name() + ": decompression OK, " + std::to_string(trailing) +
                       " bytes of trailing data after the zlib stream ignored",
                   kWarning);
  }
}

// Binds the options by reference, so the caller must keep them alive until the command line has
// been parsed. Returns the command so that the caller can add its own options and callback.
CLI::App *AddCommon(CLI::App &app, const char *name, const char *description,
                    ZlibOptions &options) {
  CLI::App *command = app.add_subcommand(name, description);
  command->add_option("IN", options.input, "Input file; standard input when absent or -");
  command->add_option("-o,--output", options.output,
                      "Output file; standard output when absent or -");
  command->add_flag("-f,--force", options.force,
                    "Replace an existing output file; read links, devices and pipes; use a "
                    "terminal");
  command->add_flag("--one-shot", options.oneShot,
                    "Use the one-shot global method on the whole input instead of the "
                    "streaming class");
  return command;
}

}  // namespace

void AddZlibCommands(CLI::App &app, Context &context) {
  // A separate object for each command keeps their values apart; the callback's copy of the
  // pointer keeps it alive for the parser.
  auto compress = std::make_shared<ZlibOptions>();
  CLI::App *c = AddCommon(app, "compress",
                          "Compress to the zlib format (ZLibCompressQTX, or CompressZLibQTX "
                          "with --one-shot)",
                          *compress);
  c->add_option("-l,--level", compress->level, "Compression level, 0 (none) to 9 (smallest)")
      ->check(CLI::Range(0, 9))
      ->capture_default_str();
  c->callback([&context, compress] { Compress(context, *compress); });

  auto decompress = std::make_shared<ZlibOptions>();
  CLI::App *d = AddCommon(app, "decompress",
                          "Decompress the zlib format (ZLibDecompressQTX, or DecompressZLibQTX "
                          "with --one-shot)",
                          *decompress);
  // Accepted and ignored, as gzip -d does with a level.
  d->add_option("-l,--level", decompress->level, "Ignored: the data says how it was compressed")
      ->check(CLI::Range(0, 9));
  // The range ends where the 32-bit field does. When the option is absent the optional stays
  // empty, which is how OneShot knows to measure first.
  d->add_option("--size", decompress->size,
                "With --one-shot: the content's length in bytes, as stored beside the data "
                "(it may fall short by up to 1024); counted with a first pass when absent")
      ->check(CLI::Range(0, std::numeric_limits<std::int32_t>::max()));
  d->callback([&context, decompress] { Decompress(context, *decompress); });
}

}  // namespace tool
