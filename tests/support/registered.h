// What the plug-in registers, as a program written for it sees it: its classes in
// the order the host receives them, each with its members in table order, and
// then its global methods. The one copy for every test that checks registration,
// and where every count of classes, members and global methods comes from: a new
// member is added here and nowhere else in the tests.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace support::registered {

// The field offset of a property that has a getter instead of field access.
constexpr int kGetter = -1;

struct Property {
  const char *name;
  const char *type;
  // For field access (read and written by the host itself), the field's byte offset
  // in the class data on 32-bit targets; kGetter otherwise. On 64-bit targets the
  // offsets below 8 stay (nothing word-sized comes before them).
  int fieldOffset32;
  bool setter;  // writable: every field, and a property with a setter
  bool field() const { return fieldOffset32 != kGetter; }
};

struct Class {
  const char *name;
  std::vector<std::string> methods;  // declarations
  std::vector<Property> properties;
};

inline const Class &Compressor() {
  static const Class c = {
      "ZLibCompressQTX",
      {"Close", "ProcessZip", "EndZip", "InitZip(level as integer)",
       "SetInput(data as string) as boolean", "GetOutput as string", "InputAvail as integer",
       "OutputSize as integer", "Adler32(start as integer, data as string) as integer",
       "CRC32(start as integer, data as string) as integer"},
      {{"TotalInput", "Integer", 12, true},
       {"TotalOutput", "Integer", 24, true},
       {"Error", "Integer", 0, true},
       {"Version", "String", kGetter, false},
       {"ErrorMessage", "String", kGetter, false},
       {"CRC", "Integer", kGetter, false}}};
  return c;
}

inline const Class &GZipFile() {
  static const Class c = {
      "GZipFileQTX",
      {"Open(file as folderitem, mode as string) as boolean", "Close", "Write(data as string)",
       "Read(data as integer) as string", "WriteByte(data as integer)", "ReadByte as integer",
       "SetParameter(level as integer, strategy as integer)", "Flush(flush as integer)", "Rewind",
       "Adler32(start as integer, data as string) as integer",
       "CRC32(start as integer, data as string) as integer"},
      {{"Handle", "Integer", 0, true},
       {"Lasterror", "Integer", 4, true},
       {"Version", "String", kGetter, false},
       {"EOF", "Boolean", kGetter, false},
       {"ErrorMessage", "String", kGetter, false},
       {"ErrorCode", "Integer", kGetter, false},
       {"Position", "Integer", kGetter, true}}};
  return c;
}

inline const Class &Decompressor() {
  static const Class c = {
      "ZLibDecompressQTX",
      {"Close", "ProcessZip", "EndZip", "InitZip", "SetInput(data as string) as boolean",
       "GetOutput as string", "InputAvail as integer", "OutputSize as integer",
       "Adler32(start as integer, data as string) as integer",
       "CRC32(start as integer, data as string) as integer"},
      {{"TotalInput", "Integer", 12, true},
       {"TotalOutput", "Integer", 24, true},
       {"Error", "Integer", 0, true},
       {"ErrorMessage", "String", kGetter, false},
       {"Version", "String", kGetter, false}}};
  return c;
}

// In the order the host receives them.
inline std::vector<const Class *> Classes() {
  return {&Compressor(), &GZipFile(), &Decompressor()};
}

inline const std::vector<std::string> &GlobalMethods() {
  static const std::vector<std::string> methods = {
      "CompressZLibQTX(buf as string,level as integer) as string",
      "DecompressZLibQTX(buf as string,size as integer) as string",
      "CRC32StringQTX(crc as integer, buf as string) as integer",
      "Adler32StringQTX(adler as integer, buf as string) as integer",
      "CRC32MemoryQTX(crc as integer, buf as memoryblock, offset as integer, length as integer) "
      "as integer",
      "Adler32MemoryQTX(adler as integer, buf as memoryblock, offset as integer, length as "
      "integer) as integer"};
  return methods;
}

}  // namespace support::registered
