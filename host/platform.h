// The only platform-specific code of the stand-in host: loading a library, finding a
// symbol, making a separate copy of a binary so that it loads as a new module with
// its own process-wide state, and temporary files and folders. Paths are UTF-8 on
// every target.
#pragma once

#include <string>

namespace host::platform {

// Loads the library at `path`; null on failure, with the system's reason in *error.
void *OpenLibrary(const std::string &path, std::string *error);
// The address of an exported symbol, or null.
void *LibrarySymbol(void *library, const char *name);
void CloseLibrary(void *library);

// The system's folder for temporary files, without a trailing separator.
std::string TempDirectory();
// Creates a new, empty folder under TempDirectory() whose name starts with
// `prefix`; throws std::runtime_error when it can't.
std::string MakeTempDir(const std::string &prefix);
// Copies the file at `path` to a new file with a unique name under TempDirectory(),
// keeping its extension; returns the copy's path, or an empty string with the
// reason in *error.
std::string CopyToUniqueFile(const std::string &path, std::string *error);
// Removes a file; false if it could not be removed.
bool RemoveFile(const std::string &path);
// Removes a folder and everything in it; missing folders are fine.
void RemoveTree(const std::string &path);
// `folder` and `name` joined with the platform's separator.
std::string JoinPath(const std::string &folder, const std::string &name);

}  // namespace host::platform
