// The subcommands. Each adds itself to the application; its callback does the work
// and records the exit status in the context.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "errors.h"
#include "files.h"
#include "operations.h"
#include "progress.h"
#include "session.h"

namespace tool {

struct Context {
  std::string pluginPath;  // --plugin
  bool quiet = false;      // --quiet
  std::string program;     // argv[0], for finding the samples next to the executable
  int status = kSuccess;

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

void AddInfoCommand(CLI::App &app, Context &context);
void AddZlibCommands(CLI::App &app, Context &context);
void AddGzipCommands(CLI::App &app, Context &context);
void AddChecksumCommands(CLI::App &app, Context &context);
void AddDemoCommand(CLI::App &app, Context &context);

}  // namespace tool
