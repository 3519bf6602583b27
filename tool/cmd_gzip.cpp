// gzip, gunzip: gzip files through GZipFileQTX, with the forms of gzip(1): FILE to
// FILE.gz and back, -c to standard output, standard input when no FILE is given.
#include <algorithm>
#include <memory>
#include <vector>

#include "commands.h"

namespace tool {
namespace {

struct GzipOptions {
  std::vector<std::string> files;
  int level = 6;
  std::string strategy = "default";
  bool toStdout = false;
  bool force = false;
  bool remove = false;
};

bool EndsWith(const std::string &text, const std::string &suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The class opens files by path, so standard output is reached through a temporary
// file that is then copied out.
void GzipToStdout(Context &context, Session &session, const GzipOptions &options, Input &in) {
  TempFile temp;
  Progress progress(ProgressAllowed(context.quiet), "gzip " + in.name(), in.size());
  try {
    GzipWrite(session, temp.path(), GzipWriteMode(options.level, options.strategy), Reader(in),
              [&](std::uint64_t n) { progress.add(n); });
  } catch (const DataError &e) {
    throw ToolError(in.name() + ": " + e.what());
  }
  progress.finish();
  Output out("-", true);
  CopyFile(temp.path(), out);
  out.commit();
}

void GzipOne(Context &context, Session &session, const GzipOptions &options,
             const std::string &file) {
  if (IsStdio(file) || options.toStdout) {
    if (StdoutIsTerminal() && !options.force) {
      throw ToolError("compressed data not written to a terminal (use -f to force)");
    }
    Input in(file);
    GzipToStdout(context, session, options, in);
    return;
  }
  if (IsDirectory(file)) {
    context.report(file + ": is a directory -- ignored", kWarning);
    return;
  }
  if (EndsWith(file, ".gz")) {
    context.report(file + ": already has .gz suffix -- unchanged", kWarning);
    return;
  }
  const std::string target = file + ".gz";
  {
    Input in(file);
    Output out(target, options.force, false);
    Progress progress(ProgressAllowed(context.quiet), "gzip " + file, in.size());
    try {
      GzipWrite(session, out.partialPath(), GzipWriteMode(options.level, options.strategy),
                Reader(in), [&](std::uint64_t n) { progress.add(n); });
    } catch (const DataError &e) {
      throw ToolError(file + ": " + e.what());
    }
    progress.finish();
    out.commit();
  }
  CopyAttributes(file, target);
  if (options.remove) RemoveFile(file);
}

// What a gzip file starts with; zlib would read anything else as plain bytes.
void CheckMagic(const std::string &path, const std::string &name) {
  Input in(path);
  unsigned char magic[2] = {0, 0};
  const std::size_t got = Fill(Reader(in), reinterpret_cast<char *>(magic), sizeof magic);
  if (got < sizeof magic) throw ToolError(name + ": unexpected end of file");
  if (magic[0] != 0x1f || magic[1] != 0x8b) throw ToolError(name + ": not in gzip format");
}

void ReadGzip(Context &context, Session &session, const std::string &path, const std::string &name,
              Output &out) {
  CheckMagic(path, name);
  // Progress counts decompressed bytes against the compressed size: only a hint.
  Progress progress(ProgressAllowed(context.quiet), "gunzip " + name, std::nullopt);
  try {
    GzipRead(session, path, Writer(out), [&](std::uint64_t n) { progress.add(n); });
  } catch (const DataError &e) {
    throw ToolError(name + ": " + e.what());
  }
  progress.finish();
}

void GunzipOne(Context &context, Session &session, const GzipOptions &options,
               const std::string &file) {
  if (IsStdio(file)) {
    // The class reads files by path: standard input is copied to a temporary file.
    TempFile temp;
    {
      Input in("-");
      Output copy(temp.path(), true);
      char buffer[65536];
      for (std::size_t got; (got = in.read(buffer, sizeof buffer)) > 0;) copy.write(buffer, got);
      copy.commit();
    }
    Output out("-", true);
    ReadGzip(context, session, temp.path(), "stdin", out);
    out.commit();
    return;
  }
  if (IsDirectory(file)) {
    context.report(file + ": is a directory -- ignored", kWarning);
    return;
  }
  if (!Exists(file)) throw ToolError(file + ": No such file or directory");
  if (options.toStdout) {
    Output out("-", true);
    ReadGzip(context, session, file, file, out);
    out.commit();
    return;
  }
  std::string target;
  if (EndsWith(file, ".gz")) {
    target = file.substr(0, file.size() - 3);
  } else if (EndsWith(file, ".tgz")) {
    target = file.substr(0, file.size() - 4) + ".tar";
  } else {
    context.report(file + ": unknown suffix -- ignored", kWarning);
    return;
  }
  {
    Output out(target, options.force);
    ReadGzip(context, session, file, file, out);
    out.commit();
  }
  CopyAttributes(file, target);
  if (options.remove) RemoveFile(file);
}

using OneFile = void (*)(Context &, Session &, const GzipOptions &, const std::string &);

void ForEachFile(Context &context, const GzipOptions &options, OneFile one) {
  Session session(context.sessionOptions());
  std::vector<std::string> files = options.files;
  if (files.empty()) files.push_back("-");
  for (const std::string &file : files) {
    // One file's failure does not stop the others, as with gzip(1).
    try {
      one(context, session, options, file);
    } catch (const ToolError &e) {
      context.report(e.what(), e.status);
    }
  }
}

CLI::App *AddCommon(CLI::App &app, const char *name, const char *description,
                    GzipOptions &options) {
  CLI::App *command = app.add_subcommand(name, description);
  command->add_option("FILE", options.files, "Files; standard input when none or -");
  command->add_flag("-c,--stdout", options.toStdout,
                    "Write to standard output and keep the files unchanged");
  command->add_flag("-f,--force", options.force, "Overwrite existing output files");
  command->add_flag("--rm", options.remove,
                    "Remove each input file once its output is complete (kept by default)");
  return command;
}

}  // namespace

void AddGzipCommands(CLI::App &app, Context &context) {
  auto gzip = std::make_shared<GzipOptions>();
  CLI::App *g = AddCommon(app, "gzip", "Compress FILE to FILE.gz through GZipFileQTX", *gzip);
  g->add_option("-l,--level", gzip->level, "Compression level, 0 (none) to 9 (smallest)")
      ->check(CLI::Range(0, 9))
      ->capture_default_str();
  g->add_option("--strategy", gzip->strategy,
                "zlib's strategy, passed on as a letter of the mode text: filtered (f), "
                "huffman (h), rle (R), fixed (F)")
      ->check(CLI::IsMember({"default", "filtered", "huffman", "rle", "fixed"}))
      ->capture_default_str();
  g->callback([&context, gzip] { ForEachFile(context, *gzip, GzipOne); });

  auto gunzip = std::make_shared<GzipOptions>();
  CLI::App *u = AddCommon(app, "gunzip", "Decompress FILE.gz to FILE through GZipFileQTX", *gunzip);
  // Accepted and ignored, as gzip -d does with a level.
  u->add_option("-l,--level", gunzip->level, "Ignored: the file says how it was compressed")
      ->check(CLI::Range(0, 9));
  u->callback([&context, gunzip] { ForEachFile(context, *gunzip, GunzipOne); });
}

}  // namespace tool
