// crc32, adler32: checksums of files or standard input through the plug-in's memory
// forms, printed as "checksum  name" lines in hex.
#include <cstdio>
#include <memory>
#include <vector>

#include "commands.h"

namespace tool {
namespace {

struct ChecksumOptions {
  std::vector<std::string> files;
};

// One session serves every file, so the plug-in is set up once. A file's error is reported inside
// the loop and the next file still gets its line.
void Run(Context &context, const ChecksumOptions &options, ChecksumKind kind) {
  Session session(context.sessionOptions());
  std::vector<std::string> files = options.files;
  // With no names given, the list becomes the single entry "-", which stands for standard input.
  if (files.empty()) files.push_back("-");
  for (const std::string &file : files) {
    try {
      Input in(file);
      Progress progress(ProgressAllowed(context.quiet), file, in.size());
      const std::uint32_t value =
          Checksum(session, kind, Reader(in), [&](std::uint64_t n) { progress.add(n); });
      progress.finish();
      // Eight hex digits, two spaces and the closing null take 11 of the 16 bytes.
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08x  ", static_cast<unsigned>(value));
      WriteOut(context, hex + (IsStdio(file) ? std::string("-") : file) + "\n");
    } catch (const ToolError &e) {
      // A fatal error leaves the loop, and the remaining files are not tried.
      if (e.fatal) throw;
      context.report(e.what(), e.status);
    }
  }
}

}  // namespace

void AddChecksumCommands(CLI::App &app, Context &context) {
  // Shared, because the option writes into it and the callback reads it during parsing, after this
  // function has returned.
  auto crc = std::make_shared<ChecksumOptions>();
  CLI::App *c = app.add_subcommand("crc32", "CRC-32 of each file (CRC32MemoryQTX)");
  c->add_option("FILE", crc->files, "Files; standard input when none or -");
  c->callback([&context, crc] { Run(context, *crc, ChecksumKind::CRC32); });

  auto adler = std::make_shared<ChecksumOptions>();
  CLI::App *a = app.add_subcommand("adler32", "Adler-32 of each file (Adler32MemoryQTX)");
  a->add_option("FILE", adler->files, "Files; standard input when none or -");
  a->callback([&context, adler] { Run(context, *adler, ChecksumKind::Adler32); });
}

}  // namespace tool
