// File names beyond ASCII: a host's paths are UTF-8, and the file the class writes
// must be the one so named, on every target. On Windows a path that is not valid
// UTF-8 is an ANSI path and opens as one; elsewhere its bytes are the name.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "gzip_fixture.h"
#include "platform.h"
#include "support.h"
#include "zlib_reference.h"

namespace {

namespace fs = std::filesystem;

// The names in `folder`, as UTF-8 (on Linux, the bytes as they are).
std::vector<std::string> NamesIn(const std::string &folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry &entry : fs::directory_iterator(fs::u8path(folder))) {
    names.push_back(entry.path().filename().u8string());
  }
  return names;
}

// The uncompressed content of the file that `path` names, opened here by the name
// the system has for it: UTF-16 from UTF-8 on Windows, the bytes elsewhere.
std::string ContentOf(const fs::path &path) {
  const support::zlib::GzipRead r = support::zlib::ReadGzip(path.u8string());
  return r.opened ? r.content : "(no such file)";
}

// The name that the bytes of `name` stand for when they are not UTF-8: Windows
// reads them in the ANSI code page.
std::string NameOfBytes(const std::string &name) {
#if defined(_WIN32)
  const int units =
      MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), units);
  return fs::path(wide).u8string();
#else
  return name;
#endif
}

class GZipNamesTest : public support::GZipFixture {};

TEST_F(GZipNamesTest, WritesAndReadsTheFileOfExactlyThatName) {
  struct Case {
    const char *what;
    std::string name;      // the bytes of the path's last part, as the program gives them
    std::string expected;  // the file's name as the system lists it, in UTF-8
  };
  const std::vector<Case> cases = {
      {"accents",
       "caf\xc3\xa9 \xc3\xbc"
       "ber.gz",
       "caf\xc3\xa9 \xc3\xbc"
       "ber.gz"},
      {"Cyrillic", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.gz",
       "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.gz"},
      {"CJK", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.gz", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.gz"},
      {"an emoji", "\xf0\x9f\x98\x80 smile.gz", "\xf0\x9f\x98\x80 smile.gz"},
      {"ASCII", "plain name.gz", "plain name.gz"},
      {"bytes that are not UTF-8", "caf\xe9.gz", NameOfBytes("caf\xe9.gz")},
  };
  const std::string text = "the same bytes back, under the same name\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    support::TempDir dir;
    const std::string path = dir.file(c.name);
    Instance g = New();
    ASSERT_TRUE(Open(g, path, "wb"));
    Write(g, text);
    Close(g);
    EXPECT_EQ(Lasterror(g), 0);
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{c.expected});
    EXPECT_EQ(ContentOf(fs::u8path(dir.path()) / fs::u8path(c.expected)), text);
    ASSERT_TRUE(Open(g, path, "rb"));
    EXPECT_EQ(ReadRest(g), text);
    Close(g);
    EXPECT_EQ(Lasterror(g), 0);
    host().destroy(g);
  }
}

// A folder beyond ASCII (a user's home, say), made and removed by the host.
TEST_F(GZipNamesTest, AFolderBeyondAsciiHoldsTheFile) {
  const std::string folder = host::platform::MakeTempDir("zqtx-Jos\xc3\xa9-\xd0\x94-");
  const std::string path = host::platform::JoinPath(folder, "notes.txt.gz");
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "wb9"));
  Write(g, "notes");
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
  EXPECT_EQ(ContentOf(fs::u8path(path)), "notes");
  host().destroy(g);
  host::platform::RemoveTree(folder);
  std::error_code ignored;
  EXPECT_FALSE(fs::exists(fs::u8path(folder), ignored));
}

}  // namespace
