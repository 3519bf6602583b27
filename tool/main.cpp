// zlibqtx: the plug-in at work on files, through the stand-in host.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>

#include "commands.h"

namespace tool {

// quietWarnings hides only the text of a warning; its severity still goes to raise().
void Context::report(const std::string &message, int severity) {
  if (severity != kWarning || !quietWarnings)
    std::fprintf(stderr, "zlibqtx: %s\n", message.c_str());
  raise(severity);
}

// Keeps only the first failure, whose errno names the cause, and leaves the reporting to
// FinishOutput().
void WriteOut(Context &context, const std::string &text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && context.stdoutError == 0) {
    context.stdoutError = errno != 0 ? errno : EIO;
  }
}

// Flushes first, because buffered text may fail only now. ferror() then catches an earlier failure
// that nobody recorded. Both the record and the stream's error flag are cleared after the report,
// so a second call does not repeat it.
int FinishOutput(Context &context) {
  if (std::fflush(stdout) != 0 && context.stdoutError == 0) context.stdoutError = errno;
  if (std::ferror(stdout) && context.stdoutError == 0) context.stdoutError = EIO;
  if (context.stdoutError != 0) {
    context.report("stdout: write error: " + platform::Reason(context.stdoutError));
    context.stdoutError = 0;
    std::clearerr(stdout);
  }
  return context.status;
}

// A plug-in that fails to load does not fail the call: the tool's own version is already in the
// text, and the reason takes the place of the other lines.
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

namespace {

// The command a name answers for: gzip, gunzip or zcat, run under its own name.
std::string GzipName(const std::string &program) {
  std::string name = platform::BaseName(program);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // "GUNZIP.EXE" has become "gunzip.exe" by now and ends as "gunzip".
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
    name.resize(name.size() - 4);
  return name == "gzip" || name == "gunzip" || name == "zcat" ? name : std::string();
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
  // With no arguments at all, program is "zlibqtx", which gives an empty name here, so
  // args.begin() + 1 is never formed on an empty list.
  if (const std::string name = tool::GzipName(context.program); !name.empty()) {
    return tool::RunGzip(context, name, true, {args.begin() + 1, args.end()});
  }

  CLI::App app{
      "zlibqtx: zlib compression, gzip files and checksums, each done by the zlibqtx plug-in\n"
      "loaded into a stand-in host and called through its registered members."};
  app.name("zlibqtx");
  // Paths like /tmp/x are file names here, never Windows-style options; the
  // commands made below inherit this.
  app.allow_windows_style_options(false);
  app.require_subcommand(1, 1);
  // Lets a command pass options it does not know up to the app, so --plugin and -q may also follow
  // the command. Set before the commands are made, because they inherit it.
  app.fallthrough();
  app.add_option("--plugin", context.pluginPath, "Load this build of the plug-in instead")
      ->check(CLI::ExistingFile);
  app.add_flag("-q,--quiet", context.quiet, "No progress line on standard error");
  // A function rather than a fixed text, so the plug-in is loaded for its version only when asked.
  app.set_version_flag(
      "-V,--version", [&context] { return tool::Versions(context); },
      "The tool's, the plug-in's and zlib's versions");

  tool::AddInfoCommand(app, context);
  tool::AddZlibCommands(app, context);
  // These need no context, since main hands their names to RunGzip before parse() runs.
  tool::AddGzipCommands(app);
  tool::AddChecksumCommands(app, context);
  tool::AddDemoCommand(app, context);

  // Said plainly: CLI11 would only say that a command is required.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string &word = args[i];
    if (word == "--plugin") {
      // Skips the option's value, which would otherwise be taken for the command.
      ++i;
    } else if (!word.empty() && word[0] != '-') {
      bool known = false;
      // The empty filter yields all registered commands; without an argument CLI11 gives only
      // those already parsed, and there are none yet.
      for (const CLI::App *command : app.get_subcommands({})) known |= command->check_name(word);
      if (!known) {
        std::fprintf(stderr, "zlibqtx: '%s' is not a command; see 'zlibqtx --help'\n",
                     word.c_str());
        return tool::kFailure;
      }
      if (word == "gzip" || word == "gunzip" || word == "zcat") {
        // What stands before the command is read with the rest, as gzip's options.
        std::vector<std::string> rest(args.begin() + 1, args.end());
        // rest lacks the program name, so its indexes are one lower: in "zlibqtx -q gzip a" the
        // command is args[2] but rest[1], leaving "-q a".
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i - 1));
        return tool::RunGzip(context, word, false, rest);
      }
      // Only the first plain word is the command; later ones are its operands.
      break;
    }
  }

  try {
    // CLI11 takes the arguments last to first.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));
    app.parse(reversed);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) {
      // Help or a version that could not be written is a failure, told with its reason.
      errno = 0;
      context.status = app.exit(e);
      // CLI11 prints through std::cout, which by default writes to stdout, so a failure shows in
      // stdout's error flag.
      if (std::ferror(stdout)) context.stdoutError = errno != 0 ? errno : EIO;
      return tool::FinishOutput(context);
    }
    std::fprintf(stderr, "zlibqtx: %s\nRun 'zlibqtx --help' for the commands and options.\n",
                 e.what());
    return tool::kFailure;
  } catch (const tool::ToolError &e) {
    // A ToolError brings its own status, while other exceptions get the default severity of
    // report().
    context.report(e.what(), e.status);
  } catch (const std::exception &e) {
    context.report(e.what());
  }
  // Reached after success and after a reported error alike, so a failed flush still counts.
  return tool::FinishOutput(context);
}
