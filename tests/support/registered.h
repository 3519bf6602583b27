// What the plug-in registers, as a program written for it sees it: its classes in
// the order the host receives them, each with its members in table order, and
// then its global methods. One copy for every test that checks registration.
#pragma once

#include <string>
#include <vector>

namespace support::registered {

struct Property {
  const char *name;
  const char *type;
  bool field;   // read and written by the host itself, in the class data
  bool setter;  // writable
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
      {{"TotalInput", "Integer", true, true},
       {"TotalOutput", "Integer", true, true},
       {"Error", "Integer", true, true},
       {"Version", "String", false, false},
       {"ErrorMessage", "String", false, false},
       {"CRC", "Integer", false, false}}};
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
      {{"Handle", "Integer", true, true},
       {"Lasterror", "Integer", true, true},
       {"Version", "String", false, false},
       {"EOF", "Boolean", false, false},
       {"ErrorMessage", "String", false, false},
       {"ErrorCode", "Integer", false, false},
       {"Position", "Integer", false, true}}};
  return c;
}

inline const Class &Decompressor() {
  static const Class c = {
      "ZLibDecompressQTX",
      {"Close", "ProcessZip", "EndZip", "InitZip", "SetInput(data as string) as boolean",
       "GetOutput as string", "InputAvail as integer", "OutputSize as integer",
       "Adler32(start as integer, data as string) as integer",
       "CRC32(start as integer, data as string) as integer"},
      {{"TotalInput", "Integer", true, true},
       {"TotalOutput", "Integer", true, true},
       {"Error", "Integer", true, true},
       {"ErrorMessage", "String", false, false},
       {"Version", "String", false, false}}};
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
