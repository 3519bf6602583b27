// End-to-end tests of the zlibqtx tool. Standard input and output as the tool is given
// them (closed, a socket, a file of another user, a file at an offset), and named pipes,
// side by side with gzip(1) where it has the case.
#include "tool_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/socket.h>
#endif

namespace {

using namespace tooltest;

TEST_F(ToolTest, GunzipReadsStandardInputFromWhereItStands) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs dd(1) and a shell";
#else
  write("a", support::MixedBytes(30000, 4));
  ASSERT_EQ(tool("gzip -c " + q("a") + " > " + q("a.gz")).status, 0);
  write("in", "XX" + read("a.gz"));
  const ToolRun run = shell("{ dd bs=1 count=2 of=/dev/null 2>/dev/null; TOOL gunzip -c > " +
                            q("out") + "; } < " + q("in"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read("out") == read("a"));
#endif
}

#if !defined(_WIN32)

class StdioSideBySide : public ToolTest {
 protected:
  void SetUp() override {
    if (!support::HaveCommand("gzip")) GTEST_SKIP() << "needs gzip(1)";
  }
  // A file large enough that a copy of it appended to itself would show, and its
  // gzip(1) form.
  static void Files(const std::string &folder) {
    support::WriteFile(folder + "/f", Content());
    ASSERT_EQ(
        support::Run("gzip -c " + Quote(folder + "/f") + " > " + Quote(folder + "/f.gz")).exitCode,
        0);
  }
  static std::string Content() { return support::MixedBytes(1 << 20, 8); }
  std::string unpacked(const std::string &file) {
    return support::Run("gzip -dc < " + q(file)).output;
  }
};

TEST_F(StdioSideBySide, ClosedDescriptorsAreErrorsAndTheInputStaysAsItWas) {
  struct Case {
    const char *command;
    int status;
    const char *out;  // a file that must hold the content compressed ("" for none)
  };
  // timeout: a tool whose own pipe took descriptor 0 would wait for ever.
  for (const Case &c :
       {Case{"gzip -c f >&-", 1, ""}, Case{"gzip -c f f.gz >&-", 1, ""},
        Case{"timeout 20 gunzip <&-", 1, ""}, Case{"timeout 20 gunzip -t <&-", 1, ""},
        Case{"timeout 20 gzip -t <&-", 1, ""}, Case{"gunzip -c f.gz >&-", 1, ""},
        Case{"gzip -c <&- >&-", 1, ""}, Case{"gzip -c f 2>&- > out", 0, "out"},
        Case{"gzip -c f <&- > out", 0, "out"}, Case{"gzip -kf f >&-", 0, "f.gz"},
        Case{"gunzip -c f.gz <&- 2>&- | gzip > out", 0, "out"}}) {
    SCOPED_TRACE(c.command);
    const SideBySide runs = sideBySide(c.command, Files);
    EXPECT_EQ(runs.gzip.status, c.status) << runs.gzip.err;
    EXPECT_EQ(runs.ours.status, c.status) << runs.ours.err;
    for (const char *side : {"gzip/", "ours/"}) {
      EXPECT_TRUE(read(std::string(side) + "f") == Content()) << side;
      EXPECT_TRUE(unpacked(std::string(side) + "f.gz") == Content()) << side;
      if (*c.out != '\0') {
        EXPECT_TRUE(unpacked(side + std::string(c.out)) == Content()) << side;
      }
    }
    if (c.status == 1) {
      EXPECT_NE(runs.ours.err.find("Bad file descriptor"), std::string::npos) << runs.ours.err;
    }
    EXPECT_EQ(tree("ours"), tree("gzip"));
  }
}

TEST_F(StdioSideBySide, StandardOutputAtAnOffsetIsWrittenThere) {
  for (const char *command :
       {"{ printf XX; gzip -c f; } 1<>out", "{ printf XX; gunzip -c f.gz; } 1<>out",
        "{ printf XX; gzip -c < f; } 1<>out"}) {
    SCOPED_TRACE(command);
    const auto setup = [](const std::string &folder) {
      Files(folder);
      support::WriteFile(folder + "/out", "old bytes in the way");
    };
    const SideBySide runs = sideBySide(command, setup);
    EXPECT_EQ(runs.gzip.status, 0) << runs.gzip.err;
    EXPECT_EQ(runs.ours.status, 0) << runs.ours.err;
    const std::string out = read("ours/out");
    ASSERT_EQ(out.substr(0, 2), "XX");
    const bool packed = std::string(command).find("gunzip") == std::string::npos;
    write("rest", out.substr(2));
    EXPECT_TRUE((packed ? unpacked("rest") : out.substr(2)) == Content());
    EXPECT_EQ(read("gzip/out").substr(0, 2), "XX");
  }
}

// Runs `argv` with standard input and output each one end of a socket pair: `input`
// is sent, then that direction shut; what comes back is returned.
ToolRun OverSockets(const std::vector<std::string> &argv, const std::string &input,
                    const std::string &cwd) {
  int in[2], out[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, in), 0);
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[1], 0);
    dup2(out[1], 1);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[1]);
  close(out[1]);
  std::thread feeder([&] {
    for (std::size_t done = 0; done < input.size();) {
      const ssize_t n = send(in[0], input.data() + done, input.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    shutdown(in[0], SHUT_WR);
  });
  ToolRun run;
  char buffer[65536];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
  feeder.join();
  close(in[0]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(StdioSideBySide, SocketsAsStandardInputAndOutput) {
  struct Case {
    std::vector<std::string> args;
    bool feedPacked;  // standard input gets f.gz, else f; nothing when the args name a file
    bool packed;      // the output is compressed
  };
  for (const Case &c : {Case{{"gzip", "-c", "f"}, false, true}, Case{{"gzip", "-c"}, false, true},
                        Case{{"gunzip", "-c", "f.gz"}, true, false},
                        Case{{"gunzip", "-c"}, true, false}, Case{{"zcat"}, true, false}}) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Files(folder());
    const std::string input = c.args.size() > 2 ? "" : c.feedPacked ? read("f.gz") : Content();
    for (const bool ours : {false, true}) {
      std::vector<std::string> args = c.args;
      if (ours) args[0] = gzipNames() + "/" + args[0];  // no quoting: run without a shell
      const ToolRun run = OverSockets(args, input, folder());
      EXPECT_EQ(run.status, 0) << ours;
      write("got", run.out);
      EXPECT_TRUE((c.packed ? unpacked("got") : run.out) == Content()) << ours;
    }
  }
}

TEST_F(StdioSideBySide, DescriptorsOpenedByAnotherUser) {
  if (geteuid() != 0 || !support::HaveCommand("runuser")) {
    GTEST_SKIP() << "needs root and runuser(1) to run as nobody";
  }
  chmod(folder().c_str(), 0755);
  const auto files = [](const std::string &folder) {
    Files(folder);
    chmod(folder.c_str(), 0755);
    // Only root reads these; nobody reads its own copy.
    for (const char *name : {"f", "f.gz"}) chmod((folder + "/" + name).c_str(), 0600);
    support::WriteFile(folder + "/mine", Content());
    chown((folder + "/mine").c_str(), 65534, 65534);
    chmod((folder + "/mine").c_str(), 0600);
  };
  // The shell, as root, opens the descriptors; the command runs as nobody.
  const std::string as = "runuser -u nobody -- env PATH=\"$PATH\" ";
  struct Case {
    std::string command;
    bool packed;
  };
  for (const Case &c :
       {Case{as + "gzip -c mine | cat > out", true}, Case{as + "gzip -c mine > out", true},
        Case{as + "gzip -c < f > out", true}, Case{as + "gunzip -c < f.gz > out", false},
        Case{as + "gunzip -c < f.gz | cat > out", false}, Case{as + "zcat < f.gz > out", false}}) {
    SCOPED_TRACE(c.command);
    const SideBySide runs = sideBySide(c.command, files);
    EXPECT_EQ(runs.gzip.status, 0) << runs.gzip.err;
    EXPECT_EQ(runs.ours.status, 0) << runs.ours.err;
    EXPECT_TRUE((c.packed ? unpacked("ours/out") : read("ours/out")) == Content());
  }
}

TEST_F(StdioSideBySide, NamedPipesAreReadWhenTheOutputIsNotBesideThem) {
  const auto fifo = [](const std::string &folder) {
    Files(folder);
    ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0644), 0);
  };
  struct Case {
    const char *command;
    int status;
    bool packed;  // out holds the content compressed, else as it is; nothing for status 2
  };
  // Descriptor 3 holds the pipe open for writing before the reader comes, as a
  // producer that runs first does; the reader does not inherit it.
  for (const Case &c :
       {Case{"{ gzip -c pipe > out 3>&- & cat f >&3; exec 3>&-; wait $!; } 3<>pipe", 0, true},
        Case{"{ gunzip -c pipe > out 3>&- & cat f.gz >&3; exec 3>&-; wait $!; } 3<>pipe", 0, false},
        Case{"{ gzip -t pipe 3>&- & cat f.gz >&3; exec 3>&-; wait $!; } 3<>pipe", 0, false},
        Case{"bash -c 'gzip -c <(cat f) > out'", 0, true},
        Case{"bash -c 'gunzip -c <(cat f.gz) > out'", 0, false}, Case{"gzip pipe", 2, false},
        Case{"gunzip pipe", 2, false}}) {
    SCOPED_TRACE(c.command);
    const SideBySide runs = sideBySide(c.command, fifo);
    EXPECT_EQ(runs.gzip.status, c.status) << runs.gzip.err;
    EXPECT_EQ(runs.ours.status, c.status) << runs.ours.err;
    if (c.status == 0 && std::string(c.command).find("out") != std::string::npos) {
      EXPECT_TRUE((c.packed ? unpacked("ours/out") : read("ours/out")) == Content());
    }
    EXPECT_EQ(tree("ours"), tree("gzip"));
  }
  // The tool waits for a producer that comes later (gzip(1) would read nothing).
  fifo(folder());
  const ToolRun run = shell("(sleep 0.3; cat " + q("f") + " > " + q("pipe") + ") & TOOL gzip -c " +
                            q("pipe") + " > " + q("out") + "; wait");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(unpacked("out") == Content());
  const ToolRun zlib = shell("cat " + q("f") + " > " + q("pipe") + " & TOOL compress " + q("pipe") +
                             " -o " + q("out.z") + "; wait");
  EXPECT_EQ(zlib.status, 0) << zlib.err;
  EXPECT_TRUE(tool("decompress " + q("out.z")).out == Content());
}

#endif  // !_WIN32

#if defined(_WIN32)

// The tool started with no handle for some of its standard streams, as a program
// started by another may be; the others go to files in the folder. Returns the exit
// status, or -1 when it did not end within a minute.
int WithoutHandles(const std::wstring &arguments, const std::string &folder, bool in, bool out,
                   bool err) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const auto file = [&](const char *name, DWORD access, DWORD disposition) {
    return CreateFileW(std::filesystem::u8path(folder + "\\" + name).wstring().c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition, 0, nullptr);
  };
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in ? file("stdin", GENERIC_READ, OPEN_ALWAYS) : nullptr;
  startup.hStdOutput = out ? file("stdout", GENERIC_WRITE, CREATE_ALWAYS) : nullptr;
  startup.hStdError = err ? file("stderr", GENERIC_WRITE, CREATE_ALWAYS) : nullptr;
  std::wstring line =
      L"\"" + std::filesystem::u8path(ZQTX_TOOL_PATH).wstring() + L"\" " + arguments;
  PROCESS_INFORMATION process = {};
  const std::wstring cwd = std::filesystem::u8path(folder).wstring();
  const BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      cwd.c_str(), &startup, &process);
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!started) return -2;
  DWORD status = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &status);
  } else {
    TerminateProcess(process.hProcess, 99);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

TEST_F(ToolTest, ClosedStandardHandlesOnWindows) {
  const std::string data = support::MixedBytes(1 << 20, 8);
  write("f", data);
  ASSERT_EQ(tool("gzip -k " + q("f")).status, 0);
  const std::string packed = read("f.gz");
  struct Case {
    const wchar_t *arguments;
    bool in, out, err;
    int status;
  };
  for (const Case &c :
       {Case{L"gzip -c f", true, false, true, 1}, Case{L"gunzip -c f.gz", true, false, true, 1},
        Case{L"gunzip", false, true, true, 1}, Case{L"gzip -t", false, true, true, 1},
        Case{L"gzip -c f", true, true, false, 0}, Case{L"gzip -c f", false, true, true, 0}}) {
    SCOPED_TRACE(std::filesystem::path(c.arguments).u8string() + (c.in ? "" : " <&-") +
                 (c.out ? "" : " >&-") + (c.err ? "" : " 2>&-"));
    EXPECT_EQ(WithoutHandles(c.arguments, folder(), c.in, c.out, c.err), c.status);
    EXPECT_TRUE(read("f") == data);
    EXPECT_TRUE(read("f.gz") == packed);
    if (c.status == 1) {
      EXPECT_NE(read("stderr").find("Bad file descriptor"), std::string::npos)
          << "[" << read("stderr") << "]";
    } else {
      ASSERT_EQ(tool("gunzip -c " + q("stdout") + " > " + q("back")).status, 0);
      EXPECT_TRUE(read("back") == data);
    }
  }
}

#endif  // _WIN32

}  // namespace
