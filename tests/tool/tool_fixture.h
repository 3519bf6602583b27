// What the tool's end-to-end tests share: a fixture that runs the built executable on
// files in a temporary folder, capturing its output, its exit status and the files it
// leaves behind. Each tests/tool/*_test.cpp covers one concern; a new case goes in the
// file of its concern (see the first line of each).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#endif

namespace tooltest {

using support::Quote;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

class ToolTest : public ::testing::Test {
 protected:
  std::string path(const std::string &name) const { return dir_.file(name); }
  std::string q(const std::string &name) const { return Quote(path(name)); }

  // Runs the tool with `arguments` (already quoted where needed; may redirect its
  // standard input), capturing standard output and standard error apart.
  ToolRun tool(const std::string &arguments) {
    const std::string err = path(".stderr");
    std::string command = Quote(ZQTX_TOOL_PATH) + " " + arguments + " 2>" + Quote(err);
    return finish(command, err);
  }
  // Runs a whole shell command line; TOOL in it stands for the tool.
  ToolRun shell(std::string command) {
    const std::string err = path(".stderr");
    for (std::size_t at; (at = command.find("TOOL")) != std::string::npos;) {
      command.replace(at, 4, Quote(ZQTX_TOOL_PATH));
    }
#if defined(_WIN32)
    // cmd.exe has no grouping that keeps the quotes intact: the last command's
    // standard error is the one captured.
    return finish(command + " 2>" + Quote(err), err);
#else
    return finish("( " + command + " ) 2>" + Quote(err), err);
#endif
  }

  void write(const std::string &name, const std::string &bytes) {
    support::WriteFile(path(name), bytes);
  }
  std::string read(const std::string &name) const { return support::ReadFile(path(name)); }
  bool exists(const std::string &name) const { return support::FileExists(path(name)); }

  // The names in the folder, leaving out the captured standard error and the tool's
  // gzip names.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != ".stderr" && name != ".names") names.insert(name);
    }
    return names;
  }
  // The names in a folder inside it and, as "sub/name", in every folder below, links
  // not followed.
  std::set<std::string> tree(const std::string &inside) const {
    std::set<std::string> names;
    const std::filesystem::path top = std::filesystem::u8path(path(inside));
    for (const auto &entry : std::filesystem::recursive_directory_iterator(top)) {
      names.insert(std::filesystem::relative(entry.path(), top).generic_string());
    }
    return names;
  }

  // A folder holding the tool under gzip's names (gzip, gunzip, zcat), made once per
  // test: on the PATH, it stands in for gzip(1).
  const std::string &gzipNames() {
    if (names_.empty()) {
      names_ = path(".names");
      std::filesystem::create_directory(names_);
      for (const char *name : {"gzip", "gunzip", "zcat"}) {
#if defined(_WIN32)
        std::filesystem::copy_file(ZQTX_TOOL_PATH, gzipName(name) + ".exe");
#else
        std::filesystem::create_symlink(ZQTX_TOOL_PATH, gzipName(name));
#endif
      }
    }
    return names_;
  }
  // The tool's path under one of gzip's names, quoted for a command line.
  std::string gzipCommand(const char *name) { return Quote(gzipName(name)); }

#if !defined(_WIN32)
  struct SideBySide {
    ToolRun gzip, ours;
  };
  // Runs the shell line `command`, in which gzip, gunzip and zcat are the commands,
  // twice: in the folder gzip/ with gzip(1), and in ours/ with the tool under those
  // names. `setup` fills each folder (its argument) alike first.
  SideBySide sideBySide(const std::string &command,
                        const std::function<void(const std::string &folder)> &setup = {}) {
    SideBySide runs;
    for (const bool ours : {false, true}) {
      const std::string where = path(ours ? "ours" : "gzip");
      std::filesystem::remove_all(where);
      std::filesystem::create_directory(where);
      if (setup) setup(where);
      const std::string line = "cd " + Quote(where) + " && " +
                               (ours ? "PATH=" + Quote(gzipNames()) + ":\"$PATH\" && " : "") +
                               command;
      (ours ? runs.ours : runs.gzip) = shell(line);
    }
    return runs;
  }
#endif

 private:
  ToolRun finish(std::string command, const std::string &err) {
#if defined(_WIN32)
    // cmd.exe drops the outer quotes of a line that starts with one.
    command = "\"" + command + "\"";
#endif
    const support::CommandResult result = support::Run(command);
    ToolRun run;
    run.status = result.exitCode;
    run.out = result.output;
    if (support::FileExists(err)) run.err = support::ReadFile(err);
    return run;
  }

  std::string gzipName(const char *name) {
#if defined(_WIN32)
    return gzipNames() + "\\" + name;
#else
    return gzipNames() + "/" + name;
#endif
  }

  support::TempDir dir_;
  std::string names_;

 protected:
  const std::string &folder() const { return dir_.path(); }
};

inline std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// The text files and the binary ones of the corpus, small and large.
inline std::vector<std::string> Corpus() { return support::CorpusFiles(); }

#if !defined(_WIN32)
inline mode_t ModeOf(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

inline bool IsCharDevice(const std::string &path) { return S_ISCHR(ModeOf(path)); }
#endif

}  // namespace tooltest
