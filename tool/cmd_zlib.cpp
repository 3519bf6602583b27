// compress, decompress: the zlib format through the streaming classes, or through
// the one-shot global methods with --one-shot.
#include <limits>
#include <memory>
#include <optional>

#include "commands.h"

namespace tool {
namespace {

struct ZlibOptions {
  std::string input = "-";
  std::string output = "-";
  int level = 6;
  bool oneShot = false;
  bool force = false;
  std::optional<std::int32_t> size;  // decompress --one-shot: the content's length
};

// The largest content one call can hand back: its capacity is size + 1,024 bytes.
constexpr std::int64_t kMaxOneShotContent = std::numeric_limits<std::int32_t>::max() - 1024;

void Compress(Context &context, const ZlibOptions &options) {
  if (IsStdio(options.output) && StdoutIsTerminal() && !options.force) {
    throw ToolError("compressed data not written to a terminal (use -f to force, or -o FILE)");
  }
  Session session(context.sessionOptions());
  Input in(options.input);
  Output out(options.output, options.force);
  Progress progress(ProgressAllowed(context.quiet), "compress " + in.name(), in.size());
  try {
    if (options.oneShot) {
      out.write(OneShotCompress(session, in.readAll(), options.level));
    } else {
      StreamCompress(session, Reader(in), Writer(out), options.level,
                     [&](std::uint64_t n) { progress.add(n); });
    }
  } catch (const DataError &e) {
    throw ToolError(in.name() + ": " + e.what());
  }
  progress.finish();
  out.commit();
}

void Decompress(Context &context, const ZlibOptions &options) {
  if (options.size && !options.oneShot) throw ToolError("--size needs --one-shot");
  Session session(context.sessionOptions());
  Input in(options.input);
  Output out(options.output, options.force);
  Progress progress(ProgressAllowed(context.quiet), "decompress " + in.name(), in.size());
  std::uint64_t trailing = 0;
  try {
    if (options.oneShot) {
      const std::string data = in.readAll();
      // The zlib format does not record the content's length, and the one-shot
      // member needs it: take it from --size, or count it with a first pass through
      // the streaming decompressor that keeps no output.
      std::int64_t size = 0;
      if (options.size) {
        size = *options.size;
      } else {
        const StreamEnd end =
            StreamDecompress(session, StringSource(data), [](const char *, std::size_t) {});
        if (end.output > static_cast<std::uint64_t>(kMaxOneShotContent)) {
          throw DataError(
              "the content is too large for one-shot decompression; leave out "
              "--one-shot");
        }
        size = static_cast<std::int64_t>(end.output);
        trailing = end.trailing;
      }
      // A stream of empty content gives nil, as every failure does: with a measured
      // length of 0 there is nothing to hand back.
      if (options.size || size > 0) {
        out.write(OneShotDecompress(session, data, static_cast<std::int32_t>(size)));
      }
    } else {
      trailing = StreamDecompress(session, Reader(in), Writer(out), [&](std::uint64_t n) {
                   progress.add(n);
                 }).trailing;
    }
  } catch (const DataError &e) {
    throw ToolError(in.name() + ": " + e.what());
  }
  progress.finish();
  out.commit();
  if (trailing > 0) {
    context.report(in.name() + ": decompression OK, " + std::to_string(trailing) +
                       " bytes of trailing data after the zlib stream ignored",
                   kWarning);
  }
}

CLI::App *AddCommon(CLI::App &app, const char *name, const char *description,
                    ZlibOptions &options) {
  CLI::App *command = app.add_subcommand(name, description);
  command->add_option("IN", options.input, "Input file; standard input when absent or -");
  command->add_option("-o,--output", options.output,
                      "Output file; standard output when absent or -");
  command->add_flag("-f,--force", options.force, "Overwrite an existing output file");
  command->add_flag("--one-shot", options.oneShot,
                    "Use the one-shot global method on the whole input instead of the "
                    "streaming class");
  return command;
}

}  // namespace

void AddZlibCommands(CLI::App &app, Context &context) {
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
  d->add_option("--size", decompress->size,
                "With --one-shot: the content's length in bytes, as stored beside the data "
                "(it may fall short by up to 1024); counted with a first pass when absent");
  d->callback([&context, decompress] { Decompress(context, *decompress); });
}

}  // namespace tool
