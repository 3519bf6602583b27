// Helpers shared by the test files. Every test reaches the plug-in through the
// stand-in host (host.h) on the built binary.
//
//   #include "support.h"
//
//   class GZipFileTest : public support::HostTest {};  // a fresh Host for each test
//
//   TEST_F(GZipFileTest, WritesAFile) {
//     support::TempDir dir;  // removed when the test ends
//     host::FolderItem file = host().makeFolderItem(dir.file("a.gz"));
//     host::Instance g = host().create("GZipFileQTX");
//     ASSERT_TRUE(host().call(g, "Open", {host::Value::Of(file), Str("wb")}).boolean);
//     host().call(g, "Write", {Str(support::ReadCorpus("alice29.txt"))});
//     host().call(g, "Close");
//     ZQTX_SKIP_WITHOUT("gzip");
//     EXPECT_EQ(support::Run("gzip -t " + support::Quote(dir.file("a.gz"))).exitCode, 0);
//   }
//
// Only one Host may be alive at a time: to change the options mid-test call
// ResetHost(options); to run a test with other options from the start, override
// HostOptions() in the fixture. Each Host loads its own copy of the plug-in, so the
// plug-in's process-wide state (resolver, looked-up host functions) starts afresh.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host.h"
#include "registered.h"
#include "test_data.h"

namespace support {

// The classes, by the names programs use.
constexpr const char *kCompressor = "ZLibCompressQTX";
constexpr const char *kDecompressor = "ZLibDecompressQTX";
constexpr const char *kGZip = "GZipFileQTX";

// The plug-in binary under test (ZLIBQTX_PLUGIN overrides the built one).
std::string PluginPath();
std::unique_ptr<host::Host> MakeHost(const host::Options &options = {});

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { host_ = MakeHost(HostOptions()); }
  void TearDown() override { host_.reset(); }
  // The options of the Host made for each test.
  virtual host::Options HostOptions() const { return {}; }

  host::Host &host() { return *host_; }
  // Ends the current Host (destroying its instances) and loads a new one.
  void ResetHost(const host::Options &options = {}) {
    host_.reset();
    host_ = MakeHost(options);
  }

  // A host string argument holding `bytes`.
  host::Value Str(const std::string &bytes) { return host::Value::Of(host_->makeString(bytes)); }
  // The bytes of a string result; nullopt for nil.
  std::optional<std::string> Text(const host::Value &v) {
    const host::String s = host_->asString(v);
    if (s.nil()) return std::nullopt;
    return host_->text(s);
  }
  // Releases a string argument or result once the test is done with it, so long
  // runs stay in constant memory.
  void Drop(const host::Value &v) { host::ScopedString(*host_, v).reset(); }
  // The bytes of a string result, which is then released.
  std::optional<std::string> Take(const host::Value &v) {
    return host::ScopedString(*host_, v).text();
  }

  // Calls a member for what it does: a string it returns is released at once. The
  // arguments stay the caller's (a ScopedString, or Str for a short test).
  void Call(const host::Instance &i, const std::string &member,
            const std::vector<host::Value> &args = {}) {
    const host::Value result = host_->call(i, member, args);
    if (result.kind == host::Value::Kind::String) Drop(result);
  }
  // An Integer result of a member without arguments; an Integer property.
  std::int32_t Int(const host::Instance &i, const std::string &member) {
    return host_->callInt(i, member);
  }
  std::int32_t Prop(const host::Instance &i, const std::string &property) {
    return host_->getInt(i, property);
  }

  // The streaming classes' members that every stream test calls. Each string made
  // or received is released once used, so runs of many megabytes stay in constant
  // memory.
  bool SetInput(const host::Instance &z, const std::string &piece) {
    const host::ScopedString arg(*host_, piece);
    return host_->call(z, "SetInput", {arg.value()}).boolean;
  }
  // The waiting output; nullopt for nil.
  std::optional<std::string> Output(const host::Instance &z) {
    return Take(host_->call(z, "GetOutput"));
  }
  std::string Drain(const host::Instance &z) { return Output(z).value_or(std::string()); }
  std::int32_t Error(const host::Instance &z) { return host_->getInt(z, "Error"); }

  // GZipFileQTX's Open and Write, likewise.
  bool Open(const host::Instance &g, const std::string &path, const std::string &mode) {
    const host::ScopedString modeArg(*host_, mode);
    return host_->call(g, "Open", {host::Value::Of(host_->makeFolderItem(path)), modeArg.value()})
        .boolean;
  }
  void Write(const host::Instance &g, const std::string &bytes) {
    const host::ScopedString arg(*host_, bytes);
    host_->call(g, "Write", {arg.value()});
  }

  std::unique_ptr<host::Host> host_;
};

// Checks a class as the host read it against its row in registered.h: each method
// and property in order, with the words a host expects in each record, field
// offsets included where registered.h gives them for the target.
void ExpectRegisteredAs(const host::ClassRecord &record, const registered::Class &expected);

// Files and folders.
std::string ReadFile(const std::string &path);  // throws std::runtime_error
void WriteFile(const std::string &path, const std::string &bytes);
bool FileExists(const std::string &path);

// A new temporary folder, removed with everything in it when this goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const;  // a path inside the folder

 private:
  std::string path_;
};

// The repository's corpus of sample files, tests/corpus/ (ZQTX_CORPUS_DIR in the environment
// overrides the folder compiled in).
std::string CorpusDir();
std::string CorpusPath(const std::string &name);
std::string ReadCorpus(const std::string &name);
std::vector<std::string> CorpusFiles();  // file names, sorted

// The project's source folder (ZQTX_SOURCE_DIR in the environment overrides it).
std::string SourceDir();

// Shell commands. Run() captures standard output (add 2>&1 for standard error too).
struct CommandResult {
  int exitCode = -1;  // -1 when the command could not be run or did not exit
  std::string output;
};
CommandResult Run(const std::string &command);
// A command ready to run, when the platform can run it here.
bool HaveCommand(const std::string &name);
// `text` quoted for the shell.
std::string Quote(const std::string &text);

}  // namespace support

namespace host {
// How GoogleTest shows a parameterised test's host options: the options hold padding
// and containers, whose raw bytes it would print otherwise.
inline void PrintTo(const Options &options, std::ostream *os) {
  *os << "version ";
  if (options.version) {
    *os << *options.version;
  } else {
    *os << "none";
  }
  for (const std::string &name : options.hidden) *os << ", without " << name;
  for (const auto &offset : options.classDataOffsets) {
    *os << ", " << offset.first << " data at " << offset.second;
  }
}
}  // namespace host

// Skips the current test when a command it needs can't be run here (no gzip under
// Wine, for example).
#define ZQTX_SKIP_WITHOUT(command)                                     \
  do {                                                                 \
    if (!::support::HaveCommand(command)) {                            \
      GTEST_SKIP() << (command) << " is not available on this system"; \
    }                                                                  \
  } while (0)
