// End-to-end tests of the zlibqtx tool. Files: failures that leave nothing behind, outputs that
// exist, inputs and outputs that are not plain files, owners and modes, names.
#include "tool_fixture.h"

namespace {

using namespace tooltest;

// ---- errors ---------------------------------------------------------------------------

// Each case makes its input, runs one command, and expects status 1, a message
// naming the fault, and no output file, partial or whole, left behind.
TEST_F(ToolTest, FailuresAreReportedAndLeaveNoOutputBehind) {
  // Large enough that the middle of the packed data lies well away from both header and trailer.
  const std::string data = support::MixedBytes(300000, 5);
  write("data", data);
  ASSERT_EQ(tool("compress " + q("data") + " -o " + q("good.z")).status, 0);
  const std::string z = read("good.z");
  std::string damaged = z;
  // XOR with a non-zero mask is sure to change the byte, whatever its value was.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  std::string badCheck = z;
  // The last byte belongs to the Adler-32 trailer, so the data itself still inflates and only the
  // final check can fail.
  badCheck[badCheck.size() - 1] = static_cast<char>(badCheck[badCheck.size() - 1] ^ 1);
  ASSERT_EQ(tool("gzip -c " + q("data") + " > " + q("good.gz")).status, 0);
  const std::string gz = read("good.gz");
  std::string gzDamaged = gz;
  gzDamaged[gzDamaged.size() / 2] = static_cast<char>(gzDamaged[gzDamaged.size() / 2] ^ 0x55);

  struct Case {
    const char *name;
    std::string input;    // written to in.z / in.gz / in
    std::string command;  // the subcommand and its options; IN and OUT are filled in
    const char *message;
    const char *output;  // the file that must not appear
  };
  // The cuts fall at different places: half the stream is lost mid-data, 2 bytes off a zlib stream
  // leave half of its 4-byte check value, and 4 bytes off a gzip file leave the CRC-32 but no
  // length.
  const std::vector<Case> cases = {
      {"missing input", "", "compress MISSING -o OUT", "No such file", "out"},
      {"truncated zlib", z.substr(0, z.size() / 2), "decompress IN -o OUT", "truncated", "out"},
      {"truncated zlib, one shot", z.substr(0, z.size() / 2), "decompress --one-shot IN -o OUT",
       "truncated", "out"},
      {"truncated trailer", z.substr(0, z.size() - 2), "decompress IN -o OUT", "truncated", "out"},
      {"damaged zlib", damaged, "decompress IN -o OUT", "invalid compressed data", "out"},
      {"wrong check value", badCheck, "decompress IN -o OUT", "incorrect data check", "out"},
      {"gzip data to the zlib decompressor", gz, "decompress IN -o OUT", "incorrect header check",
       "out"},
      {"not compressed at all", "plain text", "decompress --one-shot IN -o OUT",
       "invalid compressed data", "out"},
      {"truncated gzip", gz.substr(0, gz.size() / 2), "gunzip IN", "unexpected end of file", "in"},
      {"gzip cut before its trailer", gz.substr(0, gz.size() - 4), "gunzip IN",
       "unexpected end of file", "in"},
      {"damaged gzip", gzDamaged, "gunzip IN", "invalid compressed data", "in"},
      {"not gzip", "plain text", "gunzip IN", "not in gzip format", "in"},
      {"empty gzip", "", "gunzip IN", "unexpected end of file", "in"},
      {"level out of range", data, "compress -l 10 IN -o OUT", "-l", "out"},
      {"gzip level out of range", data, "gzip --level 12 IN", "--level", "in.gz"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool isGzip = c.command.rfind("gunzip", 0) == 0;
    // gunzip and gzip derive the output name from the input's, so the input must be in.gz to give
    // in, and in to give in.gz. The other commands name their output themselves.
    const std::string in = isGzip ? "in.gz" : (c.command.rfind("gzip", 0) == 0 ? "in" : "in.z");
    write(in, c.input);
    std::string command = c.command;
    auto fill = [&](const std::string &word, const std::string &with) {
      const std::size_t at = command.find(word);
      if (at != std::string::npos) command.replace(at, word.size(), with);
    };
    // MISSING must be filled in before IN, which it contains: the other way round, the path would
    // land inside the word, between MISS and G.
    fill("MISSING", q("missing"));
    fill("IN", q(in));
    fill("OUT", q("out"));
    // Taken after the input is written, so an equal set after the run means that no output or
    // temporary file was left and the input was not removed.
    const std::set<std::string> before = entries();
    const ToolRun run = tool(command);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(exists(c.output));
    EXPECT_EQ(entries(), before);
    // Removed so that the next case starts with only the shared files in the folder.
    std::filesystem::remove(path(in));
  }
}

TEST_F(ToolTest, AnExistingOutputIsKeptUnlessForced) {
  write("in", "new content new content");
  write("out", "old");
  write("in.gz", "old gz");
  struct Case {
    std::string command;
    std::string target;
  };
  for (const Case &c :
       {Case{"compress " + q("in") + " -o " + q("out"), "out"}, Case{"gzip " + q("in"), "in.gz"}}) {
    SCOPED_TRACE(c.command);
    // Read anew for each target, so the check below compares the content and not just the
    // existence of the file.
    const std::string old = read(c.target);
    ToolRun run = tool(c.command);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
    EXPECT_EQ(read(c.target), old);
    // The same command must now succeed, which shows that the existing file was the only obstacle.
    run = tool(c.command + " -f");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(read(c.target), old);
  }
  // Both inputs' folder entries are listed in full, so a leftover temporary file would show; in is
  // still there because gzip ran without --rm.
  EXPECT_EQ(entries(), (std::set<std::string>{"in", "out", "in.gz"}));
}

#if defined(_WIN32)
// Names beyond ASCII reach the tool as wide characters and the file system by their
// UTF-8 name; on Wine's Z: drive that is the same name on the Linux side.
TEST_F(ToolTest, NamesBeyondAsciiOnWindows) {
  namespace fs = std::filesystem;
  // u8path reads the bytes as UTF-8; on Windows a path made from a plain char string goes through
  // the ANSI code page instead.
  const fs::path tool = fs::u8path(ZQTX_TOOL_PATH);
  for (const char *name : {u8"café über.txt", u8"кошка.txt", u8"猫.txt", u8"😀.txt"}) {
    SCOPED_TRACE(name);
    const fs::path file = fs::u8path(path(name));
    {
      // The inner scope closes the stream, so the content is on disk before the tool opens the
      // file.
      std::ofstream out(file, std::ios::binary);
      out << "content of " << name;
    }
    auto run = [&](const std::wstring &arguments) {
      // cmd.exe drops the outer quotes of a line that starts with one.
      const std::wstring line = L"\"\"" + tool.wstring() + L"\" " + arguments + L"\"";
      // The wide call hands the name to the shell as UTF-16, so no code page can alter it on the
      // way.
      return _wsystem(line.c_str());
    };
    const std::wstring in = L"\"" + file.wstring() + L"\"";
    const std::wstring packed = L"\"" + file.wstring() + L".z\"";
    const std::wstring back = L"\"" + file.wstring() + L".back\"";
    EXPECT_EQ(run(L"compress " + in + L" -o " + packed), 0);
    EXPECT_EQ(run(L"decompress " + packed + L" -o " + back), 0);
    EXPECT_EQ(run(L"gzip " + in), 0);
    EXPECT_TRUE(fs::exists(fs::u8path(path(std::string(name) + ".gz"))));
    // With the original gone, the file found after gunzip must be one that gunzip made.
    fs::remove(file);
    EXPECT_EQ(run(L"gunzip \"" + file.wstring() + L".gz\""), 0);
    EXPECT_TRUE(fs::exists(file));
    std::ifstream copy(fs::u8path(path(std::string(name) + ".back")), std::ios::binary);
    // This reads the .back file, so the content is checked through compress and decompress.
    const std::string content((std::istreambuf_iterator<char>(copy)), {});
    EXPECT_EQ(content, std::string("content of ") + name);
  }
}
#endif

#if !defined(_WIN32)

// Runs each special bit against each command and expects a warning, an untouched input and no
// output.
TEST_F(ToolTest, SpecialBitsAreRefusedEvenWithForce) {
  struct Case {
    mode_t mode;
    const char *message;
  };
  // The leading octal digit carries the bit: 4 for set-user-ID, 2 for set-group-ID, 1 for sticky.
  // The rest are plain permissions.
  for (const Case &c : {Case{04755, "is set-user-ID on execution - ignored"},
                        Case{02755, "is set-group-ID on execution - ignored"},
                        Case{01644, "has the sticky bit set"}}) {
    for (const char *command :
         {"gzip", "gzip -f", "gzip -f --rm", "gunzip -f", "gzip -c", "gunzip -c"}) {
      SCOPED_TRACE(std::string(command) + " " + c.message);
      const bool gunzip = std::string(command).rfind("gunzip", 0) == 0;
      const std::string name = gunzip ? "x.gz" : "x";
      write("src", "content");
      // Gives the gunzip commands valid gzip data, so only the mode can be the reason for a
      // refusal. For the gzip commands the same name is then overwritten with plain text.
      ASSERT_EQ(tool("gzip -c " + q("src") + " > " + q(name)).status, 0);
      if (!gunzip) write(name, "content");
      std::filesystem::remove(path("src"));
      // The mode is set last, because writing to a file can clear its set-ID bits.
      ASSERT_EQ(chmod(path(name).c_str(), c.mode), 0);
      // The shell creates out before the tool starts, so the file is there even when nothing is
      // written; what counts is that it stays empty.
      const ToolRun run = tool(std::string(command) + " " + q(name) + " > " + q("out"));
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      EXPECT_EQ(read("out"), "");
      EXPECT_EQ(entries(), (std::set<std::string>{name, "out"}));
      std::filesystem::remove(path(name));
      std::filesystem::remove(path("out"));
    }
  }
}

TEST_F(ToolTest, InputsThatAreNotRegularFilesAreRefusedUnlessForced) {
  // On Linux, device 1, 3 is the null device. Making a private node in the test's folder keeps the
  // system's own out of danger if the tool removes or replaces it.
  ASSERT_EQ(mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
      << "mknod needs root, as CI has";
  // A plain open of a FIFO that has no writer blocks, so a tool that simply opened it would hang
  // here instead of failing.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  write("target", "linked content");
  std::filesystem::create_symlink(path("target"), path("link"));
  write("one", "hard linked content");
  // The second name raises the link count of one to 2, which the message reports as 1 other link.
  std::filesystem::create_hard_link(path("one"), path("two"));
  const std::set<std::string> before = entries();
  struct Case {
    const char *command;
    const char *file;
    const char *message;
  };
  for (const Case &c : {Case{"gzip", "null", "is not a directory or a regular file - ignored"},
                        Case{"gzip --rm", "null", "is not a directory or a regular file"},
                        Case{"gzip -c", "null", "is not a directory or a regular file"},
                        Case{"gzip", "fifo", "is not a directory or a regular file"},
                        Case{"gzip --rm", "link", "is not a directory or a regular file"},
                        Case{"gzip --rm", "one", "has 1 other link -- unchanged"},
                        Case{"compress -o out", "null", "is not a directory or a regular file"},
                        Case{"gunzip -c", "link", "is not a directory or a regular file"}}) {
    SCOPED_TRACE(std::string(c.command) + " " + c.file);
    // Standard input is empty, so a command that read it or asked a question would get end of file
    // at once and not wait.
    const ToolRun run = tool(std::string(c.command) + " " + q(c.file) + " < /dev/null");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The same names before and after: no output was made and --rm took nothing away.
    EXPECT_EQ(entries(), before);
    EXPECT_TRUE(IsCharDevice(path("null")));
  }
  // -f reads them; --rm still removes nothing but a regular file.
  struct Forced {
    const char *file;
    const char *content;
    int status;
    bool removed;
  };
  // The device reads as empty and the link as its target's content, but neither may be removed,
  // hence status 2. A file with a second hard link is still a regular file, so its name goes and
  // the status is 0.
  for (const Forced &c : {Forced{"null", "", 2, false}, Forced{"link", "linked content", 2, false},
                          Forced{"one", "hard linked content", 0, true}}) {
    SCOPED_TRACE(c.file);
    const ToolRun run = tool(std::string("gzip -f --rm ") + q(c.file));
    EXPECT_EQ(run.status, c.status) << run.err;
    // The name counts as still there if either check finds it.
    EXPECT_EQ(support::FileExists(path(c.file)) || ModeOf(path(c.file)) != 0, !c.removed);
    // Unpacking the result shows that the content was read in full even where the input could not
    // be removed.
    ASSERT_EQ(tool("gunzip -c " + q(std::string(c.file) + ".gz") + " > " + q("back")).status, 0);
    EXPECT_EQ(read("back"), c.content);
  }
  EXPECT_TRUE(IsCharDevice(path("null")));
  EXPECT_TRUE(S_ISLNK(ModeOf(path("link"))));
  EXPECT_EQ(read("target"), "linked content");
  // Removing one drops just that name; the data lives on under two.
  EXPECT_EQ(read("two"), "hard linked content");
}

TEST_F(ToolTest, OutputsThatAreNotRegularFilesAreWrittenInPlace) {
  ASSERT_EQ(mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "needs root";
  // Device 1, 7 is the one behind /dev/full: it opens, and then each write fails with no space
  // left.
  ASSERT_EQ(mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  write("in", support::MixedBytes(100000, 5));
  write("real", "old");
  std::filesystem::create_symlink(path("real"), path("link"));
  struct Case {
    const char *command;
    int status;
    const char *message;
  };
  for (const Case &c :
       {Case{"compress IN -o NULL", 0, ""}, Case{"compress -f IN -o NULL", 0, ""},
        Case{"decompress INZ -o NULL", 0, ""}, Case{"compress IN -o FULL", 1, "full: write error"},
        Case{"compress -f --one-shot IN -o FULL", 1, "full: write error"},
        Case{"gzip -c IN > FULL", 1, "stdout: write error: No space left on device"},
        Case{"compress IN -o LINK", 1, "already exists"}}) {
    SCOPED_TRACE(c.command);
    // Rebuilt in each round, so the decompress case has its input and in.z is part of the expected
    // entries.
    ASSERT_EQ(tool("compress -f " + q("in") + " -o " + q("in.z")).status, 0);
    std::string line = c.command;
    // INZ comes before IN, which is its beginning. Only the first match is replaced, so in the
    // last case IN hits the input's own word and not the letters within LINK.
    for (const auto &[token, file] : std::vector<std::pair<std::string, std::string>>{
             {"INZ", "in.z"}, {"IN", "in"}, {"NULL", "null"}, {"FULL", "full"}, {"LINK", "link"}}) {
      const std::size_t at = line.find(token);
      if (at != std::string::npos) line.replace(at, token.size(), q(file));
    }
    const ToolRun run = tool(line);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Both nodes must still be devices: a tool that wrote a temporary file and renamed it over the
    // output would have left a regular file here.
    EXPECT_TRUE(IsCharDevice(path("null")));
    EXPECT_TRUE(IsCharDevice(path("full")));
    // The exact set also rules out a temporary file left beside the outputs after a failed write.
    EXPECT_EQ(entries(), (std::set<std::string>{"in", "in.z", "null", "full", "real", "link"}));
  }
  // A descriptor's name is written through, even where it leads to a regular file.
  for (const char *force : {"", " -f"}) {
    write("viafd", "");
    // The redirection makes /dev/stdout lead to viafd, which already exists, yet no refusal is
    // expected with or without the option.
    const ToolRun run =
        tool("compress " + q("in") + " -o /dev/stdout" + force + " > " + q("viafd"));
    EXPECT_EQ(run.status, 0) << run.err;
    // Compared inside EXPECT_TRUE, so a mismatch does not print the whole of the packed data.
    EXPECT_TRUE(read("viafd") == read("in.z"));
    // Still a symbolic link, so the output went through the name and did not take its place.
    EXPECT_TRUE(S_ISLNK(ModeOf("/dev/stdout")));
  }
  // -f replaces the link itself, never what it points to.
  ASSERT_EQ(tool("compress -f " + q("in") + " -o " + q("link")).status, 0);
  // The link has become a regular file of its own, while the file it pointed to keeps its old
  // content.
  EXPECT_TRUE(S_ISREG(ModeOf(path("link"))));
  EXPECT_EQ(read("real"), "old");
  // A derived name that is a device is not replaced, not even with -f.
  std::filesystem::remove(path("link"));
  // The node takes the name that gzip derives from in, so no option names it as the output.
  ASSERT_EQ(mknod(path("in.gz").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  for (const char *force : {"", "-f "}) {
    const ToolRun run = tool(std::string("gzip ") + force + q("in"));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("not a regular file -- not replaced"), std::string::npos) << run.err;
    EXPECT_TRUE(IsCharDevice(path("in.gz")));
  }
  // A FIFO with a reader, and a process substitution's /dev/fd/N.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  // Opening a FIFO to write waits for a reader, so cat is started in the background first. The
  // final wait lets it finish before fromfifo is read.
  ToolRun run = shell("cat " + q("fifo") + " > " + q("fromfifo") + " & TOOL compress " + q("in") +
                      " -o " + q("fifo") + "; wait");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(S_ISFIFO(ModeOf(path("fifo"))));
  EXPECT_TRUE(read("fromfifo") == read("in.z"));
  // The >(...) form belongs to bash and is not in every sh, so this part runs only where bash is
  // found.
  if (support::HaveCommand("bash")) {
    // The inner quotes protect the tool's path inside bash, and the outer ones make the whole
    // script a single word for the calling shell. The script does not wait for the substituted
    // cat, so the short sleep gives it time to write fromfd.
    run = shell("bash -c " + Quote(Quote(ZQTX_TOOL_PATH) + " compress " + q("in") + " -o >(cat > " +
                                   q("fromfd") + "); sleep 0.2"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read("fromfd") == read("in.z"));
  }
}

// The owner, group and mode of the output, as root and as an unprivileged user.
TEST_F(ToolTest, OutputKeepsOwnerGroupAndPlainModeBits) {
  const std::string work = path("work");
  std::filesystem::create_directory(work);
  chmod(folder().c_str(), 0755);  // for the unprivileged user
  struct Case {
    const char *user;  // who runs the tool: "" for the test's own user
    mode_t mode;
  };
  // A new file gets 0644 under the common umask of 022. None of these modes equals that, so a
  // match shows that the mode was carried over from the input.
  for (const Case &c :
       {Case{"", 0640}, Case{"", 0604}, Case{"nobody", 0640}, Case{"nobody", 0755}}) {
    SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.mode));
    std::string prefix;
    if (*c.user != '\0') {
      if (geteuid() != 0 || !support::HaveCommand("runuser")) {
        // Only this case is passed over, so the cases for the test's own user still count.
        std::printf("skipped as %s: needs root and runuser\n", c.user);
        continue;
      }
      prefix = std::string("runuser -u ") + c.user + " -- ";
    }
    const uid_t owner = 65534;  // nobody: as root the output must be theirs too
    const gid_t group = 65534;
    ASSERT_EQ(chown(work.c_str(), owner, group), 0);
    // Open to all, so that whichever user runs the tool can create the output and remove the
    // input.
    ASSERT_EQ(chmod(work.c_str(), 0777), 0);
    const std::string file = work + "/f";
    support::WriteFile(file, "owned by nobody");
    ASSERT_EQ(chown(file.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    // gunzip works on the file that gzip has just made, so owner, group and mode have to survive
    // both steps.
    for (const char *step : {"gzip", "gunzip"}) {
      const std::string name = std::string(step) == "gzip" ? file : file + ".gz";
      const support::CommandResult run = support::Run(prefix + Quote(ZQTX_TOOL_PATH) + " " + step +
                                                      " --rm " + Quote(name) + " 2>&1");
      ASSERT_EQ(run.exitCode, 0) << step << ": " << run.output;
      const std::string out = std::string(step) == "gzip" ? file + ".gz" : file;
      struct stat st;
      ASSERT_EQ(stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, owner) << step;
      EXPECT_EQ(st.st_gid, group) << step;
      // The mask drops the file type from st_mode but keeps the special bits, so a stray one would
      // fail the comparison too.
      EXPECT_EQ(st.st_mode & 07777, c.mode) << step;
    }
    std::filesystem::remove(file);
  }
}

TEST_F(ToolTest, NamesUpToTheFileSystemsLimit) {
  // The limit depends on the file system, so it is asked for the folder in use.
  const long max = pathconf(folder().c_str(), _PC_NAME_MAX);
  ASSERT_GT(max, 10);
  // With a limit of 255 the first name has 252 characters and 255 with .gz. The second has 253, so
  // the file can be made but its output, at 256, cannot.
  const std::string fits(static_cast<std::size_t>(max) - 3, 'n');     // + ".gz" = the limit
  const std::string tooLong(static_cast<std::size_t>(max) - 2, 'l');  // + ".gz" is over
  write(fits, "a long name");
  // A temporary name longer than the output's own would go over the limit and fail here. --rm
  // clears the way for gunzip, which makes the same name again.
  ToolRun run = tool("gzip --rm " + q(fits));
  ASSERT_EQ(run.status, 0) << run.err;
  run = tool("gunzip " + q(fits + ".gz"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read(fits), "a long name");
  write(tooLong, "too long");
  run = tool("gzip " + q(tooLong));
  EXPECT_EQ(run.status, 1);
  // The message must give the output's name, not the input's, since that is the one too long.
  EXPECT_NE(run.err.find(tooLong + ".gz: File name too long"), std::string::npos) << run.err;
  // Both long inputs and the one archive remain, and the failed run has added nothing.
  EXPECT_EQ(entries(), (std::set<std::string>{fits, fits + ".gz", tooLong}));
}

TEST_F(ToolTest, NamesThatAreNotUtf8) {
  // In UTF-8 the byte 0xE9 would need two continuation bytes after it, and 0xFF never occurs, so
  // the name is invalid in two ways. Its space also tests the quoting.
  const std::string name = "caf\xe9 \xff.txt";
  write(name, "latin-1 name");
  struct Case {
    std::string command;
    std::string made;
  };
  // The cases depend on their order, each reading what an earlier one made. gunzip needs -f
  // because gzip kept the original under the name it writes to.
  for (const Case &c :
       {Case{"gzip " + q(name), name + ".gz"}, Case{"gunzip -f " + q(name + ".gz"), name},
        Case{"compress " + q(name) + " -o " + q(name + ".z"), name + ".z"},
        Case{"decompress " + q(name + ".z") + " -o " + q(name + ".back"), name + ".back"}}) {
    SCOPED_TRACE(c.command);
    const ToolRun run = tool(c.command);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(exists(c.made));
  }
  // The content has gone through gzip, gunzip, compress and decompress by now, so one comparison
  // covers the chain.
  EXPECT_EQ(read(name + ".back"), "latin-1 name");
}

#endif  // !_WIN32

}  // namespace
