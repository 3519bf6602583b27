// Registration records and host value types, laid out word by word as the host
// reads them. A word is one machine word: 4 bytes on 32-bit targets (where this is
// exactly the host's 32-bit layout), 8 bytes on 64-bit ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zqtx {

using Word = std::uintptr_t;

// The host's string record: four words, or null for the empty string. Word 1 is a
// buffer whose text starts at its second byte, word 3 the length in bytes; words 0
// and 2 belong to the host. The plug-in never writes it.
using HostString = void *;

// Folder items and memory blocks are the host's opaque references.
using FolderItem = void *;
using MemoryBlock = void *;

// The name-to-address function that the host hands to REALPluginMain.
using HostResolver = void *(*)(const char *name);

constexpr Word kPluginInterfaceVersion = 9;
constexpr Word kMemberFlags = 4;         // flags of every method record and class record
constexpr Word kPropertyFlags = 6;       // flags of every property record
constexpr Word kFieldAccess = ~Word{0};  // getter and setter word of a field-access property

// Text-encoding codes given to result strings.
constexpr std::uint32_t kEncodingBinary = 0xFFFF;
constexpr std::uint32_t kEncodingASCII = 0x0600;
constexpr std::uint32_t kEncodingMacRoman = 0;

struct MethodDefinition {
  Word function;     // the implementing function
  Word setter;       // always 0
  Word declaration;  // zero-terminated signature in the host language
  Word flags;        // always kMemberFlags
};

// What a host older than 5.9 reads: a MethodDefinition without its flags word.
struct OldHostMethodDefinition {
  Word function;
  Word setter;
  Word declaration;
};

struct PropertyDefinition {
  Word group;      // always 0
  Word name;       // zero-terminated property name
  Word type;       // "Integer", "String" or "Boolean"
  Word flags;      // always kPropertyFlags
  Word getter;     // a function, or kFieldAccess
  Word setter;     // a function, 0 (read-only) or kFieldAccess
  Word parameter;  // field offset within the class data for field access, else 0
  Word reserved[3];
};

struct ClassDefinition {
  Word version;        // kPluginInterfaceVersion
  Word name;           // zero-terminated class name
  Word superName;      // 0: no superclass
  Word dataSize;       // bytes of class data inside each instance
  Word dataOffset;     // written by the host at registration; never assumed 0
  Word constructor;    // gets the instance alone
  Word destructor;     // gets the instance alone; the class's Close
  Word properties;     // PropertyDefinition table
  Word propertyCount;  // rows in properties
  Word methods;        // MethodDefinition table (a 12-byte copy for old hosts)
  Word methodCount;    // rows in methods
  Word reserved1[9];   // 0
  Word flags;          // kMemberFlags
  Word reserved2[4];   // 0
};

static_assert(sizeof(MethodDefinition) == 4 * sizeof(Word), "MethodDefinition is 4 words");
static_assert(sizeof(OldHostMethodDefinition) == 3 * sizeof(Word), "old-host record is 3 words");
static_assert(sizeof(PropertyDefinition) == 10 * sizeof(Word), "PropertyDefinition is 10 words");
static_assert(sizeof(ClassDefinition) == 25 * sizeof(Word), "ClassDefinition is 25 words");
static_assert(offsetof(ClassDefinition, flags) == 20 * sizeof(Word), "flags is word 20");

// A record word for a function or a text. Function-to-integer conversion is
// supported on every target this library is built for.
template <typename F>
Word FunctionWord(F *function) {
  return reinterpret_cast<Word>(function);
}
inline Word TextWord(const char *text) { return reinterpret_cast<Word>(text); }

// Builders for the static tables, so each table row reads like its declaration.
template <typename F>
MethodDefinition Method(F *function, const char *declaration) {
  return {FunctionWord(function), 0, TextWord(declaration), kMemberFlags};
}

// A property with a getter function and, optionally, a setter function.
template <typename G, typename S = void()>
PropertyDefinition Property(const char *name, const char *type, G *getter, S *setter = nullptr) {
  return {0,
          TextWord(name),
          TextWord(type),
          kPropertyFlags,
          FunctionWord(getter),
          setter ? FunctionWord(setter) : 0,
          0,
          {0, 0, 0}};
}

// A property that the host reads and writes itself, as a 32-bit Integer at a byte
// offset of the class data.
inline PropertyDefinition FieldProperty(const char *name, std::size_t offset) {
  return {0,
          TextWord(name),
          TextWord("Integer"),
          kPropertyFlags,
          kFieldAccess,
          kFieldAccess,
          static_cast<Word>(offset),
          {0, 0, 0}};
}

template <typename Ctor, typename Dtor, std::size_t P, std::size_t M>
ClassDefinition Class(const char *name, std::size_t dataSize, Ctor *constructor, Dtor *destructor,
                      PropertyDefinition (&properties)[P], MethodDefinition (&methods)[M]) {
  return {kPluginInterfaceVersion,
          TextWord(name),
          0,
          static_cast<Word>(dataSize),
          0,
          FunctionWord(constructor),
          FunctionWord(destructor),
          reinterpret_cast<Word>(&properties[0]),
          P,
          reinterpret_cast<Word>(&methods[0]),
          M,
          {},
          kMemberFlags,
          {}};
}

// The class data of an instance: at the instance's address plus the offset the
// host wrote into the class's own record, read afresh on every call.
template <typename Data>
Data *ClassData(void *instance, const ClassDefinition &record) {
  return reinterpret_cast<Data *>(static_cast<unsigned char *>(instance) + record.dataOffset);
}

// The bytes of a host string, read in place. Nil reads as empty text.
struct Bytes {
  const unsigned char *data;
  std::size_t size;
};

inline Bytes ReadHostString(HostString s) {
  if (s == nullptr) return {nullptr, 0};
  const Word *record = static_cast<const Word *>(s);
  const unsigned char *buffer = reinterpret_cast<const unsigned char *>(record[1]);
  if (buffer == nullptr) return {nullptr, 0};
  return {buffer + 1, static_cast<std::size_t>(record[3])};
}

// The text of a host string as a C string (the host keeps a zero byte after it).
inline const char *HostText(HostString s) {
  return reinterpret_cast<const char *>(ReadHostString(s).data);
}

}  // namespace zqtx
