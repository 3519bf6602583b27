// A stand-in for the host environment: it loads a plug-in binary, hands it a
// resolver, keeps what the plug-in registers, and calls the registered members by
// name from their declaration strings, exactly as the host would. It knows nothing
// of the plug-in beyond what registration tells it.
//
// Only one Host exists at a time (the host functions the plug-in calls carry no
// context), unless each later one is made with Options::alongside: then the host
// functions answer for the host that last called into its plug-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

using Word = std::uintptr_t;

// Where the host finds each field of the records it shares with the plug-in: word k
// of a record lies at byte k * sizeof(Word), the 32-bit layout with one machine word
// in place of each 32-bit word.
namespace abi {
// ClassDefinition, 25 words.
constexpr std::size_t kClassVersion = 0;
constexpr std::size_t kClassName = 1;
constexpr std::size_t kClassSuperName = 2;
constexpr std::size_t kClassDataSize = 3;
constexpr std::size_t kClassDataOffset = 4;  // the host writes it at registration
constexpr std::size_t kClassConstructor = 5;
constexpr std::size_t kClassDestructor = 6;
constexpr std::size_t kClassProperties = 7;  // PropertyDefinition table
constexpr std::size_t kClassPropertyCount = 8;
constexpr std::size_t kClassMethods = 9;  // MethodDefinition table
constexpr std::size_t kClassMethodCount = 10;
constexpr std::size_t kClassReserved1 = 11;  // nine words of 0
constexpr std::size_t kClassFlags = 20;
constexpr std::size_t kClassReserved2 = 21;  // four words of 0
constexpr std::size_t kClassWords = 25;
// MethodDefinition, 4 words; a host older than 5.9 reads the first 3 alone.
constexpr std::size_t kMethodFunction = 0;
constexpr std::size_t kMethodSetter = 1;
constexpr std::size_t kMethodDeclaration = 2;
constexpr std::size_t kMethodFlags = 3;
constexpr std::size_t kMethodWords = 4;
constexpr std::size_t kOldHostMethodWords = 3;
// PropertyDefinition, 10 words.
constexpr std::size_t kPropertyGroup = 0;
constexpr std::size_t kPropertyName = 1;
constexpr std::size_t kPropertyType = 2;
constexpr std::size_t kPropertyFlags = 3;
constexpr std::size_t kPropertyGetter = 4;
constexpr std::size_t kPropertySetter = 5;
constexpr std::size_t kPropertyParameter = 6;  // the field's offset, for field access
constexpr std::size_t kPropertyReserved = 7;   // three words of 0
constexpr std::size_t kPropertyWords = 10;
// The host's string record, 4 words; words 0 and 2 are the host's own.
constexpr std::size_t kStringBuffer = 1;  // the text starts at its second byte
constexpr std::size_t kStringLength = 3;
constexpr std::size_t kStringWords = 4;
// The getter and setter word of a property with field access.
constexpr Word kFieldAccess = ~Word{0};
}  // namespace abi

// A call the plug-in's declarations do not allow, or anything else the host refuses.
struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Host handles. A null handle is the host's nil.
struct String {
  void *record = nullptr;  // the four-word string record handed to the plug-in
  bool nil() const { return record == nullptr; }
};
struct MemoryBlock {
  void *ref = nullptr;
};
struct FolderItem {
  void *ref = nullptr;
};
struct Instance {
  void *address = nullptr;  // the instance's address as the plug-in sees it
  std::string className;
};

// One argument or result of a member call.
struct Value {
  enum class Kind { Nil, Integer, Boolean, Double, String, MemoryBlock, FolderItem };
  Kind kind = Kind::Nil;
  std::int32_t integer = 0;
  bool boolean = false;
  double number = 0;
  void *ref = nullptr;  // string record, memory block or folder item

  Value() = default;
  Value(std::int32_t i) : kind(Kind::Integer), integer(i) {}  // NOLINT: reads like the host
  static Value Bool(bool b);
  static Value Of(String s);  // a nil String gives a nil string argument
  static Value Of(MemoryBlock b);
  static Value Of(FolderItem f);
  static Value Nil() { return {}; }
};

// A parsed declaration: "Open(file as folderitem, mode as string) as boolean".
struct Declaration {
  std::string name;
  std::vector<std::string> parameterNames;
  std::vector<std::string> parameterTypes;  // lower-case host type names
  std::string resultType;                   // lower-case, empty for none
};
// Throws HostError on text that is not a declaration.
Declaration ParseDeclaration(const std::string &text);

struct MethodRecord {
  Word function = 0;
  Word setter = 0;
  std::string declarationText;
  Declaration declaration;
  Word flags = 0;  // 0 when read from a 12-byte old-host record, which has none
};

struct PropertyRecord {
  Word group = 0;
  std::string name;
  std::string type;  // "Integer", "String", "Boolean"
  Word flags = 0;
  Word getter = 0;
  Word setter = 0;
  Word parameter = 0;
  Word reserved[abi::kPropertyWords - abi::kPropertyReserved] = {};
  bool fieldAccess() const;
};

// A class as the host read it from its ClassDefinition at registration.
struct ClassRecord {
  Word *address = nullptr;            // the plug-in's record, where the host wrote the offset
  Word words[abi::kClassWords] = {};  // the record's words as read at registration
  std::string name;
  std::string superName;
  Word dataSize = 0;
  Word dataOffset = 0;  // what this host wrote into the record (abi::kClassDataOffset)
  Word constructor = 0;
  Word destructor = 0;
  Word flags = 0;
  bool oldHostMethods = false;  // method table read in 12-byte records
  std::vector<PropertyRecord> properties;
  std::vector<MethodRecord> methods;
};

struct Options {
  // The version REALGetRBVersion reports; nullopt hides the function.
  std::optional<double> version = 2023.0;
  // Host functions the resolver answers with null.
  std::set<std::string> hidden;
  // The class-data offset written into each class record (may differ per class).
  std::map<std::string, Word> classDataOffsets;
  Word defaultClassDataOffset = 40;
  // Load a fresh, separate copy of the binary (new process-wide plug-in state).
  bool freshCopy = true;
  // May exist beside other hosts, each on its own binary (a benchmark comparing two
  // builds in one process).
  bool alongside = false;
  // When set, counts every class destructor the host runs, those at its end
  // included; the counter must outlive the host.
  int *destructorRuns = nullptr;
  // Every call into the plug-in (REALPluginMain, members, getters, setters,
  // constructors, destructors) made with the stack pointer this many bytes below a
  // 16-byte boundary: 0, 4, 8 or 12, non-zero on 32-bit x86 only. nullopt takes it
  // from $ZQTX_HOST_STACK_SKEW (unset or empty: 0), so the same test programs run
  // at each skew.
  std::optional<unsigned> stackSkew;
};

class Host {
 public:
  // Loads the plug-in at `path` and calls its REALPluginMain. Throws HostError when
  // the binary can't be loaded or has no REALPluginMain, or when the host refused
  // something the plug-in registered (a declaration it can't parse); that error
  // names the host function and is thrown once REALPluginMain has returned, like
  // every failure of a host function during a call into the plug-in.
  explicit Host(const std::string &path, Options options = {});
  ~Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // The path of the plug-in built with this project (from ZLIBQTX_PLUGIN, else the
  // path compiled in).
  static std::string DefaultPluginPath();

  // The skew of every call into the plug-in (Options::stackSkew).
  unsigned stackSkew() const { return stackSkew_; }

  // What registration delivered.
  int registeredVersion() const { return registeredVersion_; }  // -1: never called
  const std::vector<ClassRecord> &classes() const { return classes_; }
  const ClassRecord &classRecord(const std::string &name) const;
  const std::vector<MethodRecord> &globalMethods() const { return globals_; }
  // Every name the resolver was asked for, in order.
  const std::vector<std::string> &lookups() const { return lookups_; }
  void clearLookups() { lookups_.clear(); }
  // Calls of each host function made by the plug-in, by name.
  int callCount(const std::string &hostFunction) const;

  // Makes the host functions answer for this host, as every call through it does; for
  // a caller that calls a registered function directly with several hosts loaded.
  void makeActive();

  // Changes what the resolver answers from now on.
  void hide(const std::string &hostFunction) { options_.hidden.insert(hostFunction); }
  void unhide(const std::string &hostFunction) { options_.hidden.erase(hostFunction); }

  // Host strings.
  String makeString(const std::string &bytes, std::uint32_t encoding = 0x08000100);
  std::string text(String s) const;        // bytes of a string; empty for nil
  std::uint32_t encoding(String s) const;  // tag of a string the host made; throws for nil
  bool tagged(String s) const;             // REALSetStringEncoding was called for it
  int liveStrings() const;
  // Drops a string the program no longer holds (arguments made with makeString,
  // results of call() and get()). callString() and getString() drop their results
  // themselves. Nil and unknown strings are ignored.
  void release(String s);

  // Folder items; the path string they hand out is counted while locked.
  FolderItem makeFolderItem(const std::string &path);
  int pathLocks() const { return pathLocks_; }      // REALpathFromFolderItem calls
  int pathUnlocks() const { return pathUnlocks_; }  // REALUnlockString of those paths
  int openPathLocks() const { return pathLocks_ - pathUnlocks_; }
  int strayUnlocks() const { return strayUnlocks_; }  // unlocks of anything else

  // Memory blocks owned by the host.
  MemoryBlock makeMemoryBlock(const std::string &bytes);
  // A block whose memoryBlockGetPtr answers null.
  MemoryBlock makeNullMemoryBlock(std::int32_t size);
  std::string memoryBytes(MemoryBlock b) const;
  // Drops a block the program no longer holds; unknown blocks are ignored.
  void release(MemoryBlock b);

  // Instances: allocated with the class's data size at its class-data offset,
  // zero-filled, then constructed. destroy() runs the destructor and frees it.
  Instance create(const std::string &className);
  void destroy(Instance &instance);
  int liveInstances() const;

  // Member calls by name, checked against the registered declarations. Throws
  // HostError when the member is unknown or the arguments don't match.
  Value call(const std::string &globalMethod, const std::vector<Value> &args = {});
  Value call(const Instance &instance, const std::string &method,
             const std::vector<Value> &args = {});

  // Properties: field access reads or writes the 32-bit Integer in the class data;
  // others go through the getter or setter. Throws HostError for an unknown property
  // or a write to a read-only one.
  Value get(const Instance &instance, const std::string &property);
  void set(const Instance &instance, const std::string &property, const Value &value);

  // Convenience forms of call() and get() for the common result types.
  std::int32_t callInt(const Instance &i, const std::string &m, const std::vector<Value> &a = {});
  std::string callString(const Instance &i, const std::string &m, const std::vector<Value> &a = {});
  std::int32_t getInt(const Instance &i, const std::string &p) { return get(i, p).integer; }
  std::string getString(const Instance &i, const std::string &p);
  String asString(const Value &v) const;  // the String behind a string result

  // The raw class data of an instance, for layout checks.
  unsigned char *classData(const Instance &instance);

  // Implementation detail shared with the host functions.
  struct State;

 private:
  Value invoke(Word function, const Declaration &d, void *instance, const std::vector<Value> &args);
  friend struct HostAccess;
  Options options_;
  unsigned stackSkew_ = 0;
  int registeredVersion_ = -1;
  std::vector<ClassRecord> classes_;
  std::vector<MethodRecord> globals_;
  std::vector<std::string> lookups_;
  std::map<std::string, int, std::less<>> calls_;  // searched by the literal names
  int pathLocks_ = 0;
  int pathUnlocks_ = 0;
  int strayUnlocks_ = 0;
  // Last, so it goes first: it owns the loaded library and everything the host made.
  std::unique_ptr<State> state_;
};

// One host string held by the program, released when this goes: an argument it
// made, or a result it was handed. Moves, never copies. It must not outlive its Host.
//
//   host::ScopedString message(h, h.get(z, "ErrorMessage"));
//   std::optional<std::string> text = message.text();  // nullopt for nil
class ScopedString {
 public:
  ScopedString() = default;
  ScopedString(Host &h, const std::string &bytes);  // a new string with these bytes
  ScopedString(Host &h, const Value &result);       // takes over a string result (or nil)
  ~ScopedString() { reset(); }
  ScopedString(ScopedString &&other) noexcept;
  ScopedString &operator=(ScopedString &&other) noexcept;
  ScopedString(const ScopedString &) = delete;
  ScopedString &operator=(const ScopedString &) = delete;

  String get() const { return s_; }
  Value value() const { return Value::Of(s_); }  // as an argument
  bool nil() const { return s_.nil(); }
  std::optional<std::string> text() const;  // the bytes; nullopt for nil
  void reset();                             // releases the string now

 private:
  Host *host_ = nullptr;
  String s_;
};

}  // namespace host
