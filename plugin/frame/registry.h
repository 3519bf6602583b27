// The static records that registration hands to the host, each defined by its
// own subsystem. They live, writable and in place, as long as the library.
#pragma once

#include <cstddef>

#include "frame/records.h"

namespace zqtx {

extern ClassDefinition gZLibCompressClass;    // stream/compress.cpp
extern ClassDefinition gGZipFileClass;        // gzipfile/gzipfile.cpp
extern ClassDefinition gZLibDecompressClass;  // stream/decompress.cpp

// The global method table and its length, both defined with the table, so that
// the host is handed exactly the rows it has.
extern MethodDefinition gGlobalMethods[];     // globals/global_methods.cpp
extern const std::size_t kGlobalMethodCount;  // globals/global_methods.cpp

// Hosts below this version read method tables in 12-byte records.
constexpr double kOldHostVersion = 5.9;

void RegisterPluginContents();
void RegisterClassWithHost(ClassDefinition *record);

}  // namespace zqtx
