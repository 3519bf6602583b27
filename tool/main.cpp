// zlibqtx: the plug-in at work on files, through the stand-in host.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "commands.h"

namespace tool {

void Context::report(const std::string &message, int severity) {
  std::fprintf(stderr, "zlibqtx: %s\n", message.c_str());
  raise(severity);
}

Source Reader(Input &in) {
  return [&in](char *buffer, std::size_t size) { return in.read(buffer, size); };
}

Sink Writer(Output &out) {
  return [&out](const char *bytes, std::size_t size) { out.write(bytes, size); };
}

void CopyFile(const std::string &path, Output &out) {
  Input in(path);
  char buffer[65536];
  for (std::size_t got; (got = in.read(buffer, sizeof buffer)) > 0;) out.write(buffer, got);
}

}  // namespace tool

int main(int argc, char **argv) {
  tool::BinaryStdio();
  tool::InstallInterruptCleanup();

  tool::Context context;
  context.program = argc > 0 ? argv[0] : "zlibqtx";

  CLI::App app{
      "zlibqtx: zlib compression, gzip files and checksums, each done by the zlibqtx plug-in\n"
      "loaded into a stand-in host and called through its registered members."};
  app.name("zlibqtx");
  // Paths like /tmp/x are file names here, never Windows-style options; the
  // commands made below inherit this.
  app.allow_windows_style_options(false);
  app.require_subcommand(1, 1);
  app.fallthrough();
  app.add_option("--plugin", context.pluginPath, "Load this build of the plug-in instead")
      ->check(CLI::ExistingFile);
  app.add_flag("-q,--quiet", context.quiet, "No progress line on standard error");

  tool::AddInfoCommand(app, context);
  tool::AddZlibCommands(app, context);
  tool::AddGzipCommands(app, context);
  tool::AddChecksumCommands(app, context);
  tool::AddDemoCommand(app, context);

  // Said plainly: CLI11 would only say that a command is required.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--plugin") {
      ++i;
    } else if (!word.empty() && word[0] != '-') {
      bool known = false;
      for (const CLI::App *command : app.get_subcommands({})) known |= command->check_name(word);
      if (!known) {
        std::fprintf(stderr, "zlibqtx: '%s' is not a command; see 'zlibqtx --help'\n",
                     word.c_str());
        return tool::kFailure;
      }
      break;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "zlibqtx: %s\nRun 'zlibqtx --help' for the commands and options.\n",
                 e.what());
    return tool::kFailure;
  } catch (const tool::ToolError &e) {
    context.report(e.what(), e.status);
  } catch (const std::exception &e) {
    context.report(e.what());
  }
  std::fflush(stdout);
  if (std::ferror(stdout)) context.report("stdout: write error");
  return context.status;
}
