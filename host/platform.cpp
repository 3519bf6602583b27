/*
 * Wraps the system's loader and file calls twice, once for Windows and once for POSIX, behind one
 * set of functions. To get a module with its own state, a caller copies the binary with
 * CopyToUniqueFile, opens the copy with OpenLibrary, and deletes it with RemoveFile after
 * CloseLibrary. Names for copies combine the process id with a serial shared by the whole process.
 * OpenLibrary and CopyToUniqueFile report failure through their return value and an optional error
 * text, while MakeTempDir throws.
 */
#include "platform.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace host::platform {
namespace {

// Tells apart the names this process makes; the process id tells processes apart.
std::atomic<unsigned> gSerial{0};

std::string Extension(const std::string &path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last separator belongs to a folder name: "a.b/lib" has no extension, while
  // "a/lib.so.1" gives ".1".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

std::string Stem(const std::string &path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  // Cuts at the same dot as Extension, so the two results joined restore the file name:
  // "a/lib.so.1" gives "lib.so" here.
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

#if defined(_WIN32)

namespace {
// The host's paths are UTF-8; Windows takes names beyond ASCII only as UTF-16.
std::wstring Wide(const std::string &utf8) {
  // The first call only measures. The length is passed explicitly, so no terminating zero is
  // counted; empty input measures 0 and skips the second call.
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
  }
  return wide;
}

std::string Utf8(const wchar_t *wide, int units) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, units, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}
}  // namespace

void *OpenLibrary(const std::string &path, std::string *error) {
  HMODULE module = LoadLibraryW(Wide(path).c_str());
  if (module == nullptr && error != nullptr) {
    *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
  }
  return reinterpret_cast<void *>(module);
}

void *LibrarySymbol(void *library, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string TempDirectory() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  // On success n excludes the terminating zero. Zero means failure, and a value above MAX_PATH is
  // the size needed, with no path stored; both fall back to the current folder.
  std::string folder = n > 0 && n <= MAX_PATH ? Utf8(buffer, static_cast<int>(n)) : ".";
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

namespace {
// Process id, tick count and serial make a clash unlikely but not impossible, so callers must
// create the name exclusively and retry: prefix "lib-" and suffix ".dll" could give
// "lib-812-40500-3.dll".
std::string UniqueName(const std::string &prefix, const std::string &suffix) {
  return JoinPath(TempDirectory(), prefix + std::to_string(GetCurrentProcessId()) + "-" +
                                       std::to_string(GetTickCount()) + "-" +
                                       std::to_string(gSerial++) + suffix);
}
}  // namespace

std::string MakeTempDir(const std::string &prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = UniqueName(prefix, "");
    if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return path;
    // Only a taken name is worth another try; any other error, such as a missing parent folder,
    // would repeat with each new name.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a temporary folder under " + TempDirectory());
}

std::string CopyToUniqueFile(const std::string &path, std::string *error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A name of its own: the loader would hand back a module already loaded under
    // the same name.
    const std::string copy = UniqueName(Stem(path) + "-", Extension(path));
    // TRUE makes the copy fail if the target exists, so a file that already has this name is never
    // overwritten and the loop moves on to the next serial.
    if (CopyFileW(Wide(path).c_str(), Wide(copy).c_str(), TRUE)) return copy;
    if (GetLastError() != ERROR_FILE_EXISTS) {
      if (error != nullptr) {
        *error = "CopyFile failed with error " + std::to_string(GetLastError());
      }
      return "";
    }
  }
  if (error != nullptr) *error = "no unique name for a copy of " + path;
  return "";
}

bool RemoveFile(const std::string &path) { return DeleteFileW(Wide(path).c_str()) != 0; }

std::string JoinPath(const std::string &folder, const std::string &name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

#else

void *OpenLibrary(const std::string &path, std::string *error) {
  // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
  // keeps this module's symbols from resolving references in libraries loaded later.
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    // dlerror may return null and clears the message once read, so it is called once and tested
    // before the string assignment.
    const char *reason = dlerror();
    *error = reason != nullptr ? reason : "dlopen failed";
  }
  return library;
}

void *LibrarySymbol(void *library, const char *name) { return dlsym(library, name); }

void CloseLibrary(void *library) { dlclose(library); }

std::string TempDirectory() {
  const char *folder = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The trimming below stops at one character, so "/" survives
  // while "/tmp//" becomes "/tmp".
  std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string MakeTempDir(const std::string &prefix) {
  // mkdtemp overwrites the six X characters in place and creates the folder in the same step, so
  // pattern holds the real path afterwards.
  std::string pattern = JoinPath(TempDirectory(), prefix + "XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder under " + TempDirectory());
  }
  return pattern;
}

std::string CopyToUniqueFile(const std::string &path, std::string *error) {
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    if (error != nullptr) *error = "cannot open " + path;
    return "";
  }
  // A new file (new inode), so the loader treats it as a module of its own.
  std::string copy;
  int fd = -1;
  // O_EXCL refuses an existing name, and the serial moves on at each try. Any failure to open is
  // retried, up to 100 times.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    copy = JoinPath(TempDirectory(), Stem(path) + "-" + std::to_string(getpid()) + "-" +
                                         std::to_string(gSerial++) + Extension(path));
    fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0700);
  }
  if (fd < 0) {
    std::fclose(in);
    if (error != nullptr) *error = "cannot create a copy of " + path;
    return "";
  }
  bool ok = true;
  char buffer[65536];
  std::size_t n;
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the rest is sent again from where it stopped:
    // 65536 asked and 40000 taken leaves 25536.
    while (done < n) {
      const ssize_t written = write(fd, buffer + done, n - done);
      if (written <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(written);
    }
  }
  // fread returns 0 both at the end and on an error; only ferror, asked before fclose, tells a
  // complete copy from a cut-off one.
  ok = ok && !std::ferror(in);
  std::fclose(in);
  // close stands first so that it runs even when ok is already false; its own failure can report a
  // late write error.
  ok = close(fd) == 0 && ok;
  if (!ok) {
    // A partial copy must not stay behind, since the caller gets no path with which to remove it.
    unlink(copy.c_str());
    if (error != nullptr) *error = "cannot copy " + path;
    return "";
  }
  return copy;
}

bool RemoveFile(const std::string &path) { return unlink(path.c_str()) == 0; }

std::string JoinPath(const std::string &folder, const std::string &name) {
  // Without this case an empty folder would turn a relative name into one at the root, "/name".
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

#endif

// The error_code overload reports file errors there instead of throwing, so cleanup goes on
// whatever could not be removed.
void RemoveTree(const std::string &path) {
  std::error_code ignored;
  // u8path: on Windows a plain string would be read in the ANSI code page.
  std::filesystem::remove_all(std::filesystem::u8path(path), ignored);
}

}  // namespace host::platform
