// End-to-end tests of the zlibqtx tool. gzip's everyday options side by side with
// gzip(1): the same shell line in a folder with gzip and in one with the tool under
// gzip's names, the same exit status, files and listing numbers.
#include <regex>

#include "tool_fixture.h"

namespace {

using namespace tooltest;

#if !defined(_WIN32)

// The ratio of two different compressors' output differs; the rest of a -v line not.
std::string WithoutRatios(const std::string &text) {
  // The match starts at a space or a minus sign, so " 57.1%" and "-12.0%" both become " R%",
  // padding included. Neither the sign nor the width of a ratio can then make two lines differ,
  // while the names and words around it are still compared.
  return std::regex_replace(text, std::regex("[ -][ 0-9]*[0-9]\\.[0-9]%"), " R%");
}

// A fixed time for every file made, so that dates listed from the files agree.
void SetTime(const std::string &file) {
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  // Sets access and modification time together. With AT_SYMLINK_NOFOLLOW a symbolic link would get
  // the time itself, not the file it points to.
  utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The static helpers take a folder's path, the shape sideBySide expects of the function that fills
// a folder before the command runs. They do their own packing through support::Run, apart from the
// command under test, so both sides start from gzip's files.
class GzipSideBySide : public ToolTest {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests of this class need no check
    // for gzip of their own.
    if (!support::HaveCommand("gzip")) GTEST_SKIP() << "needs gzip(1)";
  }
  // Fills a folder with a and b, two texts.
  static void Texts(const std::string &folder) {
    support::WriteFile(folder + "/a", support::ReadCorpus("alice29.txt"));
    support::WriteFile(folder + "/b", support::MixedBytes(100000, 3));
    // The times come after the writes, since a write would renew them. GzipMade and Both depend on
    // this too: gzip copies the input's time into the header.
    SetTime(folder + "/a");
    SetTime(folder + "/b");
  }
  // a.gz and b.gz, made by gzip (name and time stored), without the originals.
  static void GzipMade(const std::string &folder) {
    Texts(folder);
    // A failed ASSERT leaves just this function, which must return void for it; the calling test
    // still goes on, with the failure recorded.
    ASSERT_EQ(support::Run("cd " + Quote(folder) + " && gzip a b").exitCode, 0);
  }
  // Both: the texts and their gzip forms.
  static void Both(const std::string &folder) {
    Texts(folder);
    ASSERT_EQ(support::Run("cd " + Quote(folder) + " && gzip -k a b").exitCode, 0);
  }
};

TEST_F(GzipSideBySide, ContradictoryOptionsAreRefusedBeforeAnyFileIsTouched) {
  // "gzip a -1 -0 b" has its bad level after a file name, so the options must be read to the end
  // before a is handled. -k and --rm come in both orders because neither may win by being last.
  for (const char *command : {"gzip -0 a b", "gzip -10 a b", "gzip a -1 -0 b", "gzip -k --rm a b",
                              "gzip --rm -k a b", "gunzip -k --rm a.gz"}) {
    SCOPED_TRACE(command);
    const SideBySide runs = sideBySide(command, Both);
    EXPECT_EQ(runs.gzip.status, 1) << runs.gzip.err;
    EXPECT_EQ(runs.ours.status, 1) << runs.ours.err;
    // The four names that Both made: no input removed, nothing added. The set holds names, not
    // contents.
    EXPECT_EQ(tree("ours"), (std::set<std::string>{"a", "b", "a.gz", "b.gz"}));
    EXPECT_EQ(std::count(runs.ours.err.begin(), runs.ours.err.end(), '\n'), 2) << runs.ours.err;
    // "-0" is found in "gzip -0 a b" and "gzip a -1 -0 b", but not in "gzip -10 a b", where the 1
    // stands between. That case is held to status, names and line count.
    if (std::string(command).find("-0") != std::string::npos) {
      EXPECT_NE(runs.ours.err.find("invalid option -- '0'"), std::string::npos) << runs.ours.err;
    }
  }
}

TEST_F(GzipSideBySide, EverydayFlagsLeaveTheSameFiles) {
  struct Case {
    const char *command;
    bool packed;  // the folder holds a.gz and b.gz, else a and b
  };
  for (const Case &c :
       {Case{"gzip a b", false}, Case{"gzip -k a", false}, Case{"gzip -n a", false},
        Case{"gzip -9kv a", false}, Case{"gzip -S .x a && gunzip -S .x a.x", false},
        Case{"gzip -c < a | gunzip > out", false}, Case{"gzip -L > /dev/null", false},
        Case{"gzip --help > /dev/null", false}, Case{"gzip -d a.gz b.gz", true},
        Case{"gunzip -f a.gz", true}, Case{"gunzip -k a.gz", true}, Case{"gunzip a.gz", true},
        Case{"gzip -dc a.gz > out", true}, Case{"gzip -dcf a.gz > out", true},
        Case{"gunzip -dc a.gz > out", true}, Case{"zcat a.gz b.gz > out", true},
        Case{"zcat < a.gz > out", true}, Case{"gzip -t a.gz", true}}) {
    SCOPED_TRACE(c.command);
    // Compressing cases start from plain texts and unpacking ones from gzip's files, without the
    // originals, so that no output name is taken when the command starts.
    const SideBySide runs = sideBySide(c.command, c.packed ? GzipMade : Texts);
    EXPECT_EQ(runs.gzip.status, 0) << runs.gzip.err;
    EXPECT_EQ(runs.ours.status, 0) << runs.ours.err;
    EXPECT_EQ(tree("ours"), tree("gzip"));
    // Every file left, through gzip -dc when compressed, holds the same bytes.
    for (const std::string &name : tree("gzip")) {
      // Two compressors may write different bytes for one text, so contents are compared unpacked.
      // Reading through "<" keeps the suffix out of it, as with a.x; when gzip rejects a plain
      // file, cat delivers it as it is.
      const auto content = [&](const std::string &side) {
        const std::string file = path(side + "/" + name);
        return support::Run("gzip -dc < " + Quote(file) + " 2>/dev/null || cat " + Quote(file))
            .output;
      };
      // EXPECT_TRUE on the comparison keeps long contents out of the failure message, which
      // EXPECT_EQ would print.
      EXPECT_TRUE(content("ours") == content("gzip")) << name;
    }
  }
}

TEST_F(GzipSideBySide, QuietLeavesOutWarningsButNotTheirStatus) {
  const auto withGarbage = [](const std::string &folder) {
    Both(folder);
    // The member itself is whole, so its content can be unpacked; the bytes after it are what gzip
    // warns about, with status 2.
    support::WriteFile(folder + "/t.gz", support::ReadFile(folder + "/a.gz") + "garbage");
    support::WriteFile(folder + "/plain", "no suffix");
  };
  struct Case {
    const char *command;
    int status;  // a file passed over for its name is no warning at all with -q
  };
  for (const Case &c : {Case{"gzip -dq t.gz", 2}, Case{"gzip -dcq t.gz > out", 2},
                        Case{"gunzip -q plain", 0}, Case{"gzip -q a.gz", 0}}) {
    SCOPED_TRACE(c.command);
    const SideBySide runs = sideBySide(c.command, withGarbage);
    EXPECT_EQ(runs.gzip.status, c.status) << runs.gzip.err;
    EXPECT_EQ(runs.ours.status, c.status) << runs.ours.err;
    EXPECT_EQ(runs.gzip.err, "");
    EXPECT_EQ(runs.ours.err, "");
  }
}

TEST_F(GzipSideBySide, LastLevelGivenWins) {
  // Digits in one cluster count from left to right: "-19" is -1 then -9 and ends at level 9, "-91"
  // ends at level 1.
  for (const char *flags : {"-9 -1", "--best --fast", "-1 -9", "--fast --best", "-19", "-91"}) {
    SCOPED_TRACE(flags);
    // Byte 8 of the header: 2 for level 9, 4 for level 1.
    const SideBySide runs = sideBySide(std::string("gzip -c ") + flags + " a > a.out", Texts);
    ASSERT_EQ(runs.ours.status, 0) << runs.ours.err;
    // at() throws on a file shorter than nine bytes, which fails the test instead of reading past
    // the end.
    EXPECT_EQ(read("ours/a.out").at(8), read("gzip/a.out").at(8));
    EXPECT_TRUE(support::Run("gzip -dc " + q("ours/a.out")).output == read("ours/a"));
  }
}

TEST_F(GzipSideBySide, VerboseLinesAsGzipPrintsThem) {
  struct Case {
    const char *command;
    bool sameRatios;  // the same compressed file on both sides
  };
  for (const Case &c : {Case{"gzip -v a b", false}, Case{"gzip -kv a", false},
                        Case{"gzip -cv a b > out", false}, Case{"gzip -v < a > out", false},
                        Case{"gunzip -v a.gz b.gz", true}, Case{"gzip -dkv a.gz", true},
                        Case{"gunzip -cv a.gz > out", true}, Case{"gunzip -tv a.gz b.gz", true},
                        Case{"gunzip -tv < a.gz", true}, Case{"gunzip -v < a.gz > out", true}}) {
    SCOPED_TRACE(c.command);
    // With GzipMade both sides unpack files made by the same gzip from the same texts and times,
    // so even the ratios must agree. From Texts each side compresses for itself, and the ratios
    // are masked below.
    const SideBySide runs = sideBySide(c.command, c.sameRatios ? GzipMade : Texts);
    EXPECT_EQ(runs.ours.status, runs.gzip.status) << runs.ours.err;
    EXPECT_EQ(runs.ours.status, 0) << runs.ours.err;
    if (c.sameRatios) {
      EXPECT_EQ(runs.ours.err, runs.gzip.err);
    } else {
      EXPECT_EQ(WithoutRatios(runs.ours.err), WithoutRatios(runs.gzip.err));
    }
    EXPECT_EQ(tree("ours"), tree("gzip"));
  }
}

TEST_F(GzipSideBySide, ListingAsGzipShowsIt) {
  const auto files = [](const std::string &folder) {
    Both(folder);
    const std::string cd = "cd " + Quote(folder) + " && ";
    // A stored name that is not the file's, a file without a name (-n), an empty one,
    // and two members in one file.
    ASSERT_EQ(support::Run(cd + "cp a.gz renamed.gz && gzip -nc b > nameless.gz && : > e && "
                                "gzip -n e && cat a.gz b.gz > ab.gz")
                  .exitCode,
              0);
    // The copies and the files written by the shell carry the time of the run, which could differ
    // between the two folders and show in the dates of -lv.
    for (const char *name : {"a.gz", "b.gz", "renamed.gz", "nameless.gz", "e.gz", "ab.gz"}) {
      SetTime(folder + "/" + name);
    }
  };
  for (const char *command : {"gzip -l a.gz", "gzip -l a.gz b.gz renamed.gz nameless.gz e.gz ab.gz",
                              "gzip -lv a.gz b.gz renamed.gz nameless.gz e.gz ab.gz",
                              "gzip -lN renamed.gz a.gz", "gzip -lvN renamed.gz", "gunzip -l a.gz",
                              "gzip -l < a.gz", "gzip -l a", "gzip -l a a.gz", "gzip -l missing"}) {
    SCOPED_TRACE(command);
    const SideBySide runs = sideBySide(command, files);
    // The list includes a plain file and a missing one. Their messages go to standard error, which
    // is not compared; status and listing are.
    EXPECT_EQ(runs.ours.status, runs.gzip.status) << runs.ours.err;
    EXPECT_EQ(runs.ours.out, runs.gzip.out);
  }
}

TEST_F(GzipSideBySide, RecursiveWalksFolders) {
  const auto folders = [](const std::string &folder) {
    // create_directory makes one level at a time, so a parent must come before its children in
    // this list.
    for (const char *sub : {"/d", "/d/sub", "/d/sub/deeper", "/d/empty"}) {
      std::filesystem::create_directory(folder + sub);
    }
    support::WriteFile(folder + "/d/x", "one one one");
    support::WriteFile(folder + "/d/sub/y", support::MixedBytes(50000, 1));
    support::WriteFile(folder + "/d/sub/deeper/w", "three");
    // -c leaves x in place beside z.gz. The folder then mixes plain and packed files, giving both
    // -r and -rd something to work on and something to pass over.
    ASSERT_EQ(support::Run("gzip -c " + Quote(folder + "/d/x") + " > " + Quote(folder + "/d/z.gz"))
                  .exitCode,
              0);
  };
  for (const char *command : {"gzip -r d", "gzip -rk d", "gzip -r d && gunzip -r d", "gzip -rd d",
                              "gzip -rc d > out", "gzip -rt d", "gzip -rl d"}) {
    SCOPED_TRACE(command);
    const SideBySide runs = sideBySide(command, folders);
    EXPECT_EQ(runs.ours.status, runs.gzip.status) << runs.ours.err;
    // For "gzip -rc d > out" the shell sends the output into a file, so this checks that out
    // exists but not what it holds. The comparison of standard output matters for -rl.
    EXPECT_EQ(tree("ours"), tree("gzip"));
    EXPECT_EQ(runs.ours.out, runs.gzip.out);
  }
}

TEST_F(GzipSideBySide, NameRestoresWhatTheHeaderStores) {
  const auto stored = [](const std::string &folder) {
    support::WriteFile(folder + "/orig.txt", "the stored name's content");
    struct timespec times[2] = {{1620284889, 0}, {1620284889, 0}};
    utimensat(AT_FDCWD, (folder + "/orig.txt").c_str(), times, 0);
    ASSERT_EQ(support::Run("cd " + Quote(folder) + " && gzip orig.txt && mv orig.txt.gz renamed.gz")
                  .exitCode,
              0);
    // The packed file gets 1600000000 while its header stores 1620284889, so the result's time
    // tells which of the two was used. The mv does the same for the name: stored orig.txt, file
    // renamed.gz.
    SetTime(folder + "/renamed.gz");
  };
  struct Case {
    const char *command;
    const char *made;
    std::int64_t mtime;
  };
  for (const Case &c : {Case{"gunzip -N renamed.gz", "orig.txt", 1620284889},
                        Case{"gunzip -Nk renamed.gz", "orig.txt", 1620284889},
                        Case{"gunzip renamed.gz", "renamed", 1600000000},
                        Case{"gunzip -n renamed.gz", "renamed", 1600000000}}) {
    SCOPED_TRACE(c.command);
    const SideBySide runs = sideBySide(c.command, stored);
    EXPECT_EQ(runs.ours.status, 0) << runs.ours.err;
    EXPECT_EQ(runs.gzip.status, 0) << runs.gzip.err;
    EXPECT_EQ(tree("ours"), tree("gzip"));
    struct stat st;
    // ASSERT, because st is unset when stat fails and must not be read below.
    ASSERT_EQ(stat(path(std::string("ours/") + c.made).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, c.mtime);
    EXPECT_EQ(read(std::string("ours/") + c.made), "the stored name's content");
  }
}

TEST_F(GzipSideBySide, WriteFailuresSayWhy) {
  // On Linux, writes to /dev/full fail with ENOSPC. The list runs from short texts, where a
  // buffered write may fail only on flushing, to file content and listings.
  for (const char *command :
       {"gzip --help > /dev/full", "gzip -V > /dev/full", "gzip -L > /dev/full",
        "gzip -c a > /dev/full", "gzip -dc a.gz > /dev/full", "gzip -l a.gz > /dev/full",
        "gzip -c a a > /dev/full"}) {
    SCOPED_TRACE(command);
    const SideBySide runs = sideBySide(command, Both);
    EXPECT_EQ(runs.gzip.status, 1) << runs.gzip.err;
    EXPECT_EQ(runs.ours.status, 1) << runs.ours.err;
    EXPECT_NE(runs.ours.err.find("No space left on device"), std::string::npos) << runs.ours.err;
    // One line even for "gzip -c a a", where a second file could report the same failure again.
    EXPECT_EQ(std::count(runs.ours.err.begin(), runs.ours.err.end(), '\n'), 1) << runs.ours.err;
  }
}

#endif  // !_WIN32

}  // namespace
