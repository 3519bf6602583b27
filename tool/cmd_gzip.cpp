// gzip, gunzip: gzip files through GZipFileQTX, with the forms and habits of gzip(1):
// FILE to FILE.gz and back, -c to standard output, standard input when no FILE is
// given, -1 to -9, -d, -t, -k, -S.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "commands.h"
#include "gzip_members.h"
#include "output_pipe.h"

namespace tool {
namespace {

struct GzipOptions {
  std::vector<std::string> files;
  int level = 6;
  std::string strategy = "default";
  std::string suffix = ".gz";
  bool toStdout = false;
  bool force = false;
  bool remove = false;
  bool keep = false;  // accepted: keeping is the default
  bool test = false;
  bool decompress = false;
};

// The suffixes gunzip takes, and what each becomes; compared without regard to case.
struct Suffix {
  const char *compressed;
  const char *plain;
};
constexpr Suffix kSuffixes[] = {{".gz", ""}, {".tgz", ".tar"}, {".taz", ".tar"}, {"-gz", ""},
                                {".z", ""},  {"-z", ""},       {"_z", ""}};

bool EndsWithNoCase(const std::string &text, const std::string &suffix) {
  if (text.size() <= suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// The suffix `file` ends with (the user's own first), or empty.
std::string KnownSuffix(const std::string &file, const GzipOptions &options, std::string *plain) {
  if (EndsWithNoCase(file, options.suffix)) {
    *plain = "";
    return file.substr(file.size() - options.suffix.size());
  }
  for (const Suffix &s : kSuffixes) {
    if (EndsWithNoCase(file, s.compressed)) {
      *plain = s.plain;
      return file.substr(file.size() - std::char_traits<char>::length(s.compressed));
    }
  }
  return {};
}

Tick ProgressTick(Progress &progress) {
  return [&progress](std::uint64_t n) { progress.add(n); };
}

void RefuseTerminalOutput(const GzipOptions &options) {
  if (!options.force && !options.test && platform::IsTerminal(1)) {
    throw ToolError("compressed data not written to a terminal (use -f to force)");
  }
}

void CompressToStdout(Context &context, Session &session, const GzipOptions &options, Input &in) {
  Output out("-", true);
  Progress progress(ProgressAllowed(context.quiet), "gzip " + in.name(), in.size());
  try {
    if (OutputPipe::Available()) {
      OutputPipe pipe(out);
      // A failure on the way out stops the reading at once.
      const Source checked = [&](char *buffer, std::size_t size) {
        pipe.check();
        return in.read(buffer, size);
      };
      GzipWrite(session, pipe.openPath(), GzipWriteMode(options.level, options.strategy), checked,
                ProgressTick(progress));
      pipe.finish();
    } else {
      TempFile temp;
      GzipWrite(session, temp.path(), GzipWriteMode(options.level, options.strategy), Reader(in),
                ProgressTick(progress));
      Input written(temp.path());
      Pump(Reader(written), Writer(out));
    }
  } catch (const DataError &e) {
    // The class failed writing (reading the input fails otherwise): the fault is
    // standard output's, and nothing after it can be written either.
    throw ToolError("stdout: " + std::string(e.what()), kFailure, true);
  }
  progress.finish();
  out.commit();
}

void GzipOne(Context &context, Session &session, const GzipOptions &options,
             const std::string &file) {
  if (IsStdio(file) || options.toStdout) {
    RefuseTerminalOutput(options);
    Input in(file, {!IsStdio(file), options.force, true});
    CompressToStdout(context, session, options, in);
    return;
  }
  Input in(file, {true, options.force});
  std::string plain;
  const std::string suffix = KnownSuffix(file, options, &plain);
  if (!suffix.empty()) {
    throw ToolError(file + " already has " + suffix + " suffix -- unchanged", kWarning);
  }
  Output out(file + options.suffix, options.force, Target::Derived);
  Progress progress(ProgressAllowed(context.quiet), "gzip " + file, in.size());
  // What fails in the class is the writing: the output is at fault.
  Named(out.name(), [&] {
    GzipWrite(session, out.openPath(), GzipWriteMode(options.level, options.strategy), Reader(in),
              ProgressTick(progress));
  });
  progress.finish();
  out.commit(&in.info());
  if (options.remove) RemoveInput(in, file);
}

// Reads the gzip data of `in` into `out` (nothing with -t), then tells of bytes after
// the last member, as gzip(1) does.
void ReadGzip(Context &context, Session &session, Input &in, const Sink &out) {
  Progress progress(ProgressAllowed(context.quiet), "gunzip " + in.name(), std::nullopt);
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
  const Sink checked = [&](const char *bytes, std::size_t size) {
    crc = static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef *>(bytes), static_cast<uInt>(size)));
    length += size;
    if (out) out(bytes, size);
  };
  std::uint64_t trailing = 0;
  if (!in.openPath().empty() && in.isRegular()) {
    CheckGzipMagic(in);
    Named(in.name(), [&] { GzipRead(session, in.openPath(), checked, ProgressTick(progress)); });
    trailing = TrailingBytes(in, crc, length);
  } else if (platform::DescriptorPath(in.descriptor()).empty()) {
    // The input has no name to hand over here: it goes through a temporary file.
    TempFile temp;
    {
      Output copy(temp.path(), true);
      Pump(Reader(in), Writer(copy));
      copy.commit();
    }
    Input copied(temp.path());
    CheckGzipMagic(copied);
    Named(in.name(), [&] { GzipRead(session, temp.path(), checked, ProgressTick(progress)); });
    trailing = TrailingBytes(copied, crc, length);
  } else {
    CheckedPipe pipe(in);
    std::string failure;
    try {
      GzipRead(session, pipe.openPath(), checked, ProgressTick(progress));
    } catch (const DataError &e) {
      failure = in.name() + ": " + e.what();
    }
    trailing = pipe.finish();  // "not in gzip format" comes before what zlib made of it
    if (!failure.empty()) throw ToolError(failure);
  }
  progress.finish();
  if (trailing > 0) {
    context.report(in.name() + ": decompression OK, trailing garbage ignored", kWarning);
  }
}

void GunzipOne(Context &context, Session &session, const GzipOptions &options,
               const std::string &file) {
  const bool toStdout = IsStdio(file) || options.toStdout;
  if (IsStdio(file) && !options.force && platform::IsTerminal(0)) {
    throw ToolError("compressed data not read from a terminal (use -f to force)");
  }
  std::string target;
  if (!toStdout && !options.test) {
    std::string plain;
    const std::string suffix = KnownSuffix(file, options, &plain);
    if (suffix.empty()) throw ToolError(file + ": unknown suffix -- ignored", kWarning);
    target = file.substr(0, file.size() - suffix.size()) + plain;
  }
  Input in(file, {!IsStdio(file), options.force, toStdout || options.test});
  if (options.test) {
    ReadGzip(context, session, in, {});
    return;
  }
  if (toStdout) {
    Output out("-", true);
    ReadGzip(context, session, in, Writer(out));
    out.commit();
    return;
  }
  {
    Output out(target, options.force, Target::Derived);
    ReadGzip(context, session, in, Writer(out));
    out.commit(&in.info());
  }
  if (options.remove) RemoveInput(in, file);
}

using OneFile = void (*)(Context &, Session &, const GzipOptions &, const std::string &);

void ForEachFile(Context &context, const GzipOptions &options, OneFile one) {
  if (options.suffix.empty()) throw ToolError("-S: the suffix must not be empty");
  Session session(context.sessionOptions());
  std::vector<std::string> files = options.files;
  if (files.empty()) files.push_back("-");
  for (const std::string &file : files) {
    // One file's failure does not stop the others, as with gzip(1); standard output
    // gone does.
    try {
      one(context, session, options, file);
    } catch (const ToolError &e) {
      if (e.fatal) throw;
      context.report(e.what(), e.status);
    }
  }
}

void AddLevelFlags(CLI::App *command, GzipOptions &options, const char *what) {
  for (int level = 1; level <= 9; ++level) {
    const std::string flag = "-" + std::to_string(level);
    command
        ->add_flag_callback(
            flag, [&options, level] { options.level = level; }, what)
        ->group(level == 1 ? "Levels" : "");
  }
  command
      ->add_flag_callback(
          "--fast", [&options] { options.level = 1; }, "Level 1")
      ->group("Levels");
  command
      ->add_flag_callback(
          "--best", [&options] { options.level = 9; }, "Level 9")
      ->group("Levels");
  command->add_option("-l,--level", options.level, "Compression level, 0 (none) to 9 (smallest)")
      ->check(CLI::Range(0, 9))
      ->capture_default_str();
}

CLI::App *AddCommon(CLI::App &app, const char *name, const char *description,
                    GzipOptions &options) {
  CLI::App *command = app.add_subcommand(name, description);
  command->add_option("FILE", options.files, "Files; standard input when none or -");
  command->add_flag("-c,--stdout", options.toStdout,
                    "Write to standard output and keep the files unchanged");
  command->add_flag("-f,--force", options.force,
                    "Replace an existing output file; read links, devices and pipes; "
                    "write to a terminal");
  command->add_flag("-k,--keep", options.keep, "Keep the input files (the default)");
  command->add_flag("--rm", options.remove,
                    "Remove each input file once its output is complete (kept by default)");
  command->add_flag("-t,--test", options.test, "Check the compressed files; write nothing");
  command->add_option("-S,--suffix", options.suffix, "Suffix of compressed files")
      ->capture_default_str();
  return command;
}

}  // namespace

void AddGzipCommands(CLI::App &app, Context &context) {
  auto gzip = std::make_shared<GzipOptions>();
  CLI::App *g = AddCommon(app, "gzip", "Compress FILE to FILE.gz through GZipFileQTX", *gzip);
  AddLevelFlags(g, *gzip, "Level 1 (fastest) to 9 (smallest)");
  g->add_option("--strategy", gzip->strategy,
                "zlib's strategy, passed on as a letter of the mode text: filtered (f), "
                "huffman (h), rle (R), fixed (F)")
      ->check(CLI::IsMember({"default", "filtered", "huffman", "rle", "fixed"}))
      ->capture_default_str();
  g->add_flag("-d,--decompress", gzip->decompress, "Decompress, as gunzip");
  g->callback([&context, gzip] {
    const bool decompress = gzip->decompress || gzip->test;
    ForEachFile(context, *gzip, decompress ? GunzipOne : GzipOne);
  });

  auto gunzip = std::make_shared<GzipOptions>();
  CLI::App *u = AddCommon(app, "gunzip", "Decompress FILE.gz to FILE through GZipFileQTX", *gunzip);
  // Accepted and ignored, as gzip -d does with a level.
  AddLevelFlags(u, *gunzip, "Ignored: the file says how it was compressed");
  u->callback([&context, gunzip] { ForEachFile(context, *gunzip, GunzipOne); });
}

}  // namespace tool
