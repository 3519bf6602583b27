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

namespace {

// The tool's version, the plug-in's and zlib's, as the plug-in reports them.
std::string Versions(const Context &context) {
  std::string text = "zlibqtx " ZQTX_VERSION "\n";
  try {
    Session session(context.sessionOptions());
    Object gzip(session, "GZipFileQTX");
    const std::optional<std::string> zlib = gzip.getString("Version");
    text += "plug-in " + session.pluginPath() + " (interface version " +
            std::to_string(session.host().registeredVersion()) + ")\n";
    text += "zlib " + zlib.value_or("(nil)");
  } catch (const std::exception &e) {
    text += std::string("plug-in: ") + e.what();
  }
  return text;
}

}  // namespace
}  // namespace tool

int main(int argc, char **argv) {
  tool::platform::HoldStandardDescriptors();
  tool::platform::BinaryStdio();
  tool::platform::InstallSignalCleanup();
  tool::platform::KeepFreedBlocks();
  std::vector<std::string> args = tool::platform::Arguments(argc, argv);

  tool::Context context;
  context.program = args.empty() ? "zlibqtx" : args[0];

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
  app.set_version_flag(
      "-V,--version", [&context] { return tool::Versions(context); },
      "The tool's, the plug-in's and zlib's versions");

  tool::AddInfoCommand(app, context);
  tool::AddZlibCommands(app, context);
  tool::AddGzipCommands(app, context);
  tool::AddChecksumCommands(app, context);
  tool::AddDemoCommand(app, context);

  // Said plainly: CLI11 would only say that a command is required.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string &word = args[i];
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
    // CLI11 takes the arguments last to first.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));
    app.parse(reversed);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) {
      const int status = app.exit(e);
      std::fflush(stdout);
      // Help or a version that could not be written is a failure.
      return std::ferror(stdout) ? tool::kFailure : status;
    }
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
