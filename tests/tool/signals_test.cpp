// End-to-end tests of the zlibqtx tool. Every way the process ends: signals and broken pipes leave
// no temporary behind.
#include "tool_fixture.h"

namespace {

using namespace tooltest;

TEST_F(ToolTest, AnInterruptedRunLeavesNoPartialFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs kill(1)";
#else
  // The input stalls, so the tool is still writing when the signal comes: the
  // signal is sent once its partial file beside the output has appeared (gzip -c
  // makes none). $! is the tool, the last command of the pipeline. TERM: a shell
  // without job control starts background commands with INT ignored, and the tool
  // leaves an ignored signal ignored.
  const std::string folder = Quote(path(""));
  struct Case {
    const char *command;
    const char *ready;  // a shell test that is true once the tool is at work
  };
  for (const Case &c :
       {Case{"compress -o OUT", "ls -A FOLDER | grep -q zqtx"}, Case{"gzip -c > OUT", "false"}}) {
    SCOPED_TRACE(c.command);
    std::string line = c.command;
    line.replace(line.find("OUT"), 3, q("out"));
    std::string ready = c.ready;
    if (ready.find("FOLDER") != std::string::npos) ready.replace(ready.find("FOLDER"), 6, folder);
    const ToolRun run = shell("(head -c 300000 /dev/zero; sleep 3) | TMPDIR=" + folder + " TOOL " +
                              line + " & for i in $(seq 20); do " + ready +
                              " && break; sleep 0.05; done; kill -TERM $!; wait $!; "
                              "echo status $?");
    EXPECT_NE(run.out.find("status 143"), std::string::npos) << run.out << run.err;
    std::set<std::string> left = entries();
    left.erase("out");  // made by the shell for gzip -c
    EXPECT_EQ(left, std::set<std::string>{});
    std::filesystem::remove(path("out"));
  }
#endif
}

#if !defined(_WIN32)

// ---- every way the process ends --------------------------------------------------------

// The tool started with its standard error on a pseudo-terminal (so that it draws
// its progress line) and its standard input fed by the test.
class Child {
 public:
  Child(const std::vector<std::string> &args, const std::string &cwd, const std::string &tmpdir,
        const std::string &stdoutPath, bool ignorePipe) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    int slave = -1;
    EXPECT_EQ(openpty(&terminal_, &slave, nullptr, nullptr, nullptr), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      if (stdoutPath.empty()) {
        dup2(out[1], 1);
      } else {
        const int fd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
      }
      dup2(slave, 2);
      // Nothing else of the test's: a pipe end left open here would keep the pipe alive.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      for (const int s : {SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM}) signal(s, SIG_DFL);
      if (ignorePipe) signal(SIGPIPE, SIG_IGN);
      const struct rlimit noCore = {0, 0};  // QUIT would leave a core file in `cwd`
      setrlimit(RLIMIT_CORE, &noCore);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      setenv("TMPDIR", tmpdir.c_str(), 1);
      std::vector<char *> argv;
      static std::string tool = ZQTX_TOOL_PATH;
      argv.push_back(&tool[0]);
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(tool.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(slave);
    input_ = in[1];
    output_ = out[0];
    fcntl(terminal_, F_SETFL, O_NONBLOCK);
    fcntl(output_, F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);  // the test's own writes to a child that is gone
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {input_, output_, terminal_}) {
      if (fd >= 0) close(fd);
    }
  }

  // Feeds a piece, drains what came back; false once the child took no more.
  bool feed() {
    const std::string piece = support::MixedBytes(65536, fed_++);
    const bool taken = input_ >= 0 && write(input_, piece.data(), piece.size()) > 0;
    drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return taken;
  }
  void drain() {
    char buffer[65536];
    for (ssize_t n; (n = read(terminal_, buffer, sizeof buffer)) > 0;) screen_.append(buffer, n);
    if (output_ >= 0) {
      for (ssize_t n; (n = read(output_, buffer, sizeof buffer)) > 0;) {
      }
    }
  }
  void closeOutput() {
    close(output_);
    output_ = -1;
  }
  void stop(int signal) { kill(pid_, signal); }
  int wait() {
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      feed();
    }
    pid_ = -1;
    drain();
    return status;
  }
  const std::string &screen() const { return screen_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1, terminal_ = -1;
  int fed_ = 0;
  std::string screen_;
};

// Whether the last progress line drawn was blanked out afterwards.
bool ProgressCleared(const std::string &screen) {
  const std::size_t rate = screen.rfind("/s");
  if (rate == std::string::npos) return false;
  const std::size_t blank = screen.find("\r ", rate);
  if (blank == std::string::npos) return false;
  const std::size_t end = screen.find('\r', blank + 1);
  return end != std::string::npos && end - blank > 20 &&
         screen.find_first_not_of(' ', blank + 1) == end;
}

TEST_F(ToolTest, EveryWayTheProcessEndsRemovesTemporariesAndClearsTheProgressLine) {
  const std::string work = path("work"), tmp = path("tmp");
  std::filesystem::create_directory(work);
  std::filesystem::create_directory(tmp);
  auto left = [](const std::string &dir) {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
      names.insert(e.path().filename().string());
    }
    return names;
  };
  struct Case {
    const char *what;
    std::vector<std::string> args;
    bool toFile;  // standard output to a file in `work`, else a pipe
    int signal;   // 0: the test closes standard output (EPIPE, or SIGPIPE)
    bool ignorePipe;
  };
  const std::vector<Case> cases = {
      {"HUP", {"compress", "-o", "out"}, false, SIGHUP, false},
      {"INT", {"compress", "-o", "out"}, false, SIGINT, false},
      {"PIPE", {"compress", "-o", "out"}, false, SIGPIPE, false},
      {"QUIT", {"compress", "-o", "out"}, false, SIGQUIT, false},
      {"TERM", {"compress", "-o", "out"}, false, SIGTERM, false},
      {"TERM, gzip -c", {"gzip", "-c"}, true, SIGTERM, false},
      {"QUIT, gzip -c to a file", {"gzip", "-c"}, true, SIGQUIT, false},
      {"broken pipe, gzip -c", {"gzip", "-c"}, false, 0, false},
      {"EPIPE, gzip -c", {"gzip", "-c"}, false, 0, true},
      {"EPIPE, compress", {"compress"}, false, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Child child(c.args, work, tmp, c.toFile ? work + "/stdout" : "", c.ignorePipe);
    // At work, with the progress line drawn (and, writing a file, its temporary
    // beside it), before the end comes.
    const bool writesFile = c.args.size() > 1 && c.args[1] == "-o";
    for (int i = 0; i < 500; ++i) {
      child.feed();
      bool ready = child.screen().find("/s") != std::string::npos;
      if (writesFile) ready = ready && left(work).size() == 1;
      if (ready) break;
    }
    ASSERT_NE(child.screen().find("/s"), std::string::npos) << "no progress line drawn";
    EXPECT_EQ(left(tmp), std::set<std::string>{}) << "a copy in TMPDIR";
    if (c.signal != 0) {
      child.stop(c.signal);
    } else {
      child.closeOutput();
    }
    const int status = child.wait();
    if (c.signal != 0 || !c.ignorePipe) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal != 0 ? c.signal : SIGPIPE);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_NE(child.screen().find("Broken pipe"), std::string::npos) << child.screen();
    }
    EXPECT_TRUE(ProgressCleared(child.screen())) << child.screen();
    std::set<std::string> after = left(work);
    after.erase("stdout");
    EXPECT_EQ(after, std::set<std::string>{});
    EXPECT_EQ(left(tmp), std::set<std::string>{});
    std::filesystem::remove(work + "/stdout");
  }
}

#endif  // !_WIN32

}  // namespace
