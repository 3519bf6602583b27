/*
 * Gives the tests their common ground: hosts with the plug-in loaded, a check of what a class
 * registers, whole-file reading and writing, and a way to run shell commands. Corpus and source
 * directories come from the environment first and from a built-in default otherwise, and the
 * corpus helpers build on that lookup. File helpers throw on failure, while the registration check
 * reports through the test framework. HaveCommand relies on Run and Quote except on Windows, where
 * it searches PATH itself.
 */
#include "support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform.h"

#if defined(_WIN32)
#include <windows.h>
#define popen _popen
#define pclose _pclose
#else
#include <sys/wait.h>
#endif

namespace support {
namespace {

// A variable set to an empty string counts as unset, so the fallback is used.
std::string FromEnvironment(const char *variable, const char *fallback) {
  const char *value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

std::string PluginPath() { return host::Host::DefaultPluginPath(); }

std::unique_ptr<host::Host> MakeHost(const host::Options &options) {
  return std::make_unique<host::Host>(PluginPath(), options);
}

void ExpectRegisteredAs(const host::ClassRecord &record, const registered::Class &expected) {
  SCOPED_TRACE(expected.name);
  EXPECT_EQ(record.name, expected.name);
  // The counts must match before the loop indexes both lists. A failed ASSERT returns from this
  // function only, so the caller carries on.
  ASSERT_EQ(record.methods.size(), expected.methods.size());
  for (std::size_t i = 0; i < expected.methods.size(); ++i) {
    const host::MethodRecord &m = record.methods[i];
    SCOPED_TRACE(expected.methods[i]);
    EXPECT_EQ(m.declarationText, expected.methods[i]);
    EXPECT_NE(m.function, 0u);
    EXPECT_EQ(m.setter, 0u);
    EXPECT_EQ(m.flags, record.oldHostMethods ? 0u : 4u);
  }
  ASSERT_EQ(record.properties.size(), expected.properties.size());
  for (std::size_t i = 0; i < expected.properties.size(); ++i) {
    const host::PropertyRecord &p = record.properties[i];
    const registered::Property &want = expected.properties[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(p.name, want.name);
    EXPECT_EQ(p.type, want.type);
    EXPECT_EQ(p.group, 0u);
    EXPECT_EQ(p.flags, 6u);
    EXPECT_EQ(p.fieldAccess(), want.field());
    if (want.field()) {
      // With 8-byte words only offsets below 8 are compared: Lasterror at 4 is checked on every
      // target, TotalInput at 12 only where a word has 4 bytes.
      if (sizeof(host::Word) == 4 || want.fieldOffset32 < 8) {
        EXPECT_EQ(p.parameter, static_cast<host::Word>(want.fieldOffset32));
      }
    } else {
      EXPECT_NE(p.getter, 0u);
      EXPECT_NE(p.getter, host::abi::kFieldAccess);
      EXPECT_EQ(p.setter != 0, want.setter);
      EXPECT_EQ(p.parameter, 0u);
    }
    // The OR is zero only if all three words are zero.
    EXPECT_EQ(p.reserved[0] | p.reserved[1] | p.reserved[2], 0u);
  }
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream bytes;
  // An empty file inserts nothing and sets the fail bit on bytes, not on in; the result is still
  // an empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string &path) {
  std::error_code ignored;
  // The error_code overload returns false on a failed lookup instead of throwing.
  return std::filesystem::exists(path, ignored);
}

TempDir::TempDir() : path_(host::platform::MakeTempDir("zqtxtest-")) {}
TempDir::~TempDir() { host::platform::RemoveTree(path_); }
std::string TempDir::file(const std::string &name) const {
  return host::platform::JoinPath(path_, name);
}

std::string CorpusDir() { return FromEnvironment("ZQTX_CORPUS_DIR", ZQTX_CORPUS_DIR); }

std::string CorpusPath(const std::string &name) {
  return host::platform::JoinPath(CorpusDir(), name);
}

std::string ReadCorpus(const std::string &name) { return ReadFile(CorpusPath(name)); }

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(CorpusDir())) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order; sorting makes runs repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string SourceDir() { return FromEnvironment("ZQTX_SOURCE_DIR", ZQTX_SOURCE_DIR); }

CommandResult Run(const std::string &command) {
  CommandResult result;
  std::FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // The output is read to its end first, so the command cannot stall on a full pipe.
  const int status = pclose(pipe);
#if defined(_WIN32)
  result.exitCode = status;
#else
  // A command ended by a signal has no exit code and yields -1.
  result.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return result;
}

bool HaveCommand(const std::string &name) {
#if defined(_WIN32)
  // Searched on PATH directly: Wine's `where` answers success for any name. Under
  // Wine the Unix tools are out of reach; a native Windows machine may have them.
  char found[MAX_PATH];
  for (const char *extension : {".exe", ".com", ".bat", ".cmd"}) {
    // Any nonzero result means found, even a length too big for the buffer, as the path itself is
    // not used.
    if (SearchPathA(nullptr, name.c_str(), extension, MAX_PATH, found, nullptr) != 0) {
      return true;
    }
  }
  return false;
#else
  return Run("command -v " + Quote(name) + " >/dev/null 2>&1").exitCode == 0;
#endif
}

std::string Quote(const std::string &text) {
#if defined(_WIN32)
  return "\"" + text + "\"";
#else
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
#endif
}

}  // namespace support
