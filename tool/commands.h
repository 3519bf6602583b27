// The subcommands. Each adds itself to the application; its callback does the work
// and records the exit status in the context.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "errors.h"
#include "files.h"
#include "operations.h"
#include "progress.h"
#include "session.h"

namespace tool {

struct Context {
  std::string pluginPath;      // --plugin
  bool quiet = false;          // --quiet: no progress line
  bool quietWarnings = false;  // gzip's -q: no warnings either (the status still says)
  std::string program;         // argv[0], for finding the samples next to the executable
  int status = kSuccess;
  int stdoutError = 0;  // the reason standard output first failed (WriteOut)

  SessionOptions sessionOptions() const {
    SessionOptions options;
    options.pluginPath = pluginPath;
    return options;
  }
  // A line on standard error; the status becomes the worst seen.
  void report(const std::string &message, int severity = kFailure);
  // An error outweighs a warning, as with gzip(1), though its number is lower.
  void raise(int severity) {
    if (severity == kFailure || (severity == kWarning && status == kSuccess)) status = severity;
  }
};

// Text for standard output; the reason of the first failure is kept for FinishOutput.
void WriteOut(Context &context, const std::string &text);
// Flushes standard output and reports a failure to write it with its reason; returns
// the run's status.
int FinishOutput(Context &context);
// The tool's version, the plug-in's and zlib's, as the plug-in reports them.
std::string Versions(const Context &context);

void AddInfoCommand(CLI::App &app, Context &context);
void AddZlibCommands(CLI::App &app, Context &context);
// gzip, gunzip and zcat read their own command line as gzip(1) does: RunGzip runs
// one with the words after its name. `gzipDefaults`: the tool was run under that
// name, and the input goes once its output is complete unless -k.
void AddGzipCommands(CLI::App &app);
int RunGzip(Context &context, const std::string &command, bool gzipDefaults,
            const std::vector<std::string> &args);
void AddChecksumCommands(CLI::App &app, Context &context);
void AddDemoCommand(CLI::App &app, Context &context);

}  // namespace tool
