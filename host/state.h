// What the host keeps on the plug-in's behalf, shared by the host's own source
// files and seen by nothing outside host/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dispatch.h"
#include "host.h"

namespace host {

// The loaded binary: its handle and, for a fresh copy, the copy's file. Closing and
// removing happen here and nowhere else, whether loading ends in an error or the
// host ends.
class Library {
 public:
  Library() = default;
  ~Library();
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  // Loads `path`, or a fresh copy of it; throws HostError when it can't.
  void open(const std::string &path, bool freshCopy);
  // The entry point; throws HostError when the binary has none.
  void *entryPoint(const std::string &path) const;
  // The plug-in made tables that live as long as it stays loaded: never unload it.
  void keepLoaded() { keepLoaded_ = true; }

 private:
  void *handle_ = nullptr;
  std::string copyPath_;
  bool keepLoaded_ = false;
};

// Everything the host owns on the plug-in's behalf. Objects are kept by address,
// so that anything the plug-in hands back can be checked before it is used. The
// active one is the host the host functions answer for.
struct Host::State {
  // A host string: the four-word record comes first, so the record's address is
  // the object's. The buffer is exactly as long as the text plus the host's
  // leading byte and the trailing zero, so a read past it is caught.
  struct StringObject {
    Word words[abi::kStringWords] = {};
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    std::uint32_t encoding = 0;
    bool tagged = false;
    bool path = false;  // handed out by REALpathFromFolderItem, locked until unlocked
  };
  struct BlockObject {
    std::unique_ptr<unsigned char[]> bytes;
    std::int32_t size = 0;
    bool nullAddress = false;
  };
  struct FolderObject {
    std::string path;
  };
  struct InstanceObject {
    std::unique_ptr<unsigned char[]> memory;
    const ClassRecord *record = nullptr;
  };

  // Throws HostError when another host exists, unless this one is made alongside.
  explicit State(Host &owner);
  ~State();
  State(const State &) = delete;
  State &operator=(const State &) = delete;

  // Declared first, so it goes last: objects are freed while the binary is loaded.
  Library library;
  Host &owner;
  std::map<void *, std::unique_ptr<StringObject>> strings;
  std::map<void *, std::unique_ptr<BlockObject>> blocks;
  std::map<void *, std::unique_ptr<FolderObject>> folders;
  std::map<void *, InstanceObject> instances;
  std::vector<void *> creationOrder;  // instances, oldest first
  // The first exception a host function met while the plug-in was running, and
  // that function's name. Nothing may unwind through the plug-in's frames (on 32-bit
  // Windows that ends the program), so the host function returns what a host
  // without it would give, and the host reports this once the plug-in has returned.
  std::exception_ptr failure;
  const char *failedFunction = nullptr;

  StringObject *FindString(void *record);
  void *NewString(const void *bytes, std::size_t size, std::uint32_t encoding, bool tagged);
  const InstanceObject &FindInstance(const Instance &instance) const;  // throws HostError
};

// The host the host functions answer for: the one made or called into last; null
// when none is active.
extern Host::State *gActive;

// The resolver handed to the plug-in's entry point.
void *Resolve(const char *name);

// A call into the plug-in (dispatch::Call), then ReportFailure.
dispatch::Returned CallPlugin(Host::State &state, Word function, dispatch::Result result,
                              const Word *words, std::size_t count, unsigned stackSkew);
// Throws what a host function kept during the last call into the plug-in, if
// anything: a HostError as a HostError that names the function, anything else as
// it was.
void ReportFailure(Host::State &state);

// Text that the host language compares without regard to case.
bool SameName(const std::string &a, const std::string &b);
std::string Lower(std::string text);

// Friend access for the host functions, which carry no context of their own.
struct HostAccess {
  static Options &options(Host &h) { return h.options_; }
  static std::vector<std::string> &lookups(Host &h) { return h.lookups_; }
  static std::map<std::string, int, std::less<>> &calls(Host &h) { return h.calls_; }
  static int &registeredVersion(Host &h) { return h.registeredVersion_; }
  static std::vector<ClassRecord> &classes(Host &h) { return h.classes_; }
  static std::vector<MethodRecord> &globals(Host &h) { return h.globals_; }
  static int &pathLocks(Host &h) { return h.pathLocks_; }
  static int &pathUnlocks(Host &h) { return h.pathUnlocks_; }
  static int &strayUnlocks(Host &h) { return h.strayUnlocks_; }
};

}  // namespace host
