// Every call into the host goes through one of these accessors. Each looks its
// function up by name on first use, keeps the address, and yields a fixed fallback
// while the host has none; a null answer is asked again on the next use.
#pragma once

#include <cstdint>

#include "frame/records.h"

namespace zqtx {

// Stores the resolver; REALPluginMain sets it once and nothing clears it.
void SetHostResolver(HostResolver resolver);

// Asks the resolver directly, without keeping the answer (RegisterPluginVersion).
void *LookUpHostFunction(const char *name);

// Asks the resolver for PluginRegisterClass while its slot is null; true when known.
bool HostHasRegisterClass();
// Calls PluginRegisterClass if its slot is filled, without asking again; false
// (the class stays unregistered) when it is not.
bool HostRegisterClass(ClassDefinition *record);
bool HostRegisterMethod(MethodDefinition *record);
double HostVersion();  // 0.0 when the host has no REALGetRBVersion
HostString HostBuildString(const void *bytes, std::int32_t length);  // nil fallback
void HostSetStringEncoding(HostString s, std::uint32_t encoding);  // no call fallback
HostString HostPathFromFolderItem(FolderItem item);                 // nil fallback
void HostUnlockString(HostString s);                                // no call fallback
void *HostMemoryBlockPtr(MemoryBlock block);                        // null fallback

// The block's size through the host's memoryBlockGetSize, looked up on first use.
// Returns false when the host has none, leaving *size untouched.
bool HostMemoryBlockSize(MemoryBlock block, std::int32_t *size);

// A new host string holding a copy of the bytes, tagged with the encoding; nil for
// a null address or a zero length (without a host call), or when the host can't
// build it. The caller keeps and frees its buffer.
HostString BuildResultString(const void *bytes, std::size_t length, std::uint32_t encoding);

}  // namespace zqtx
