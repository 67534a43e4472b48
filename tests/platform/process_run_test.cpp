// The child process layer: argument vectors, captured streams, exit statuses, the time limit and
// the clean-up of the child's process group.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::platform {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Runs the script through /bin/sh -c, for tests that need redirection, background jobs or $$.
ProcessResult sh(const std::string& script, ProcessOptions opts = {}) {
  return run_process({"/bin/sh", "-c", script}, opts);
}

// A process that is gone or only a zombie waiting for someone else to reap it.
bool is_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // A missing stat file means the process no longer exists.
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The command name in the stat line is in parentheses and may itself hold ')' or spaces, so the
  // state letter is read two characters past the last ')'; "123 (sh) Z 1" gives 'Z'.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool becomes_gone(pid_t pid) {
  // Polls up to 200 times at 10 ms intervals, giving a process about two seconds to disappear
  // before this returns false.
  for (int i = 0; i < 200; ++i) {
    if (is_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ProcessRun, ArgumentsReachTheChildUnchangedWithoutAShell) {
  // Spaces, $HOME, quotes, a semicolon and an empty argument reach printf verbatim; any shell
  // expansion or word splitting would change the output, and the empty last argument still yields
  // a trailing "|".
  auto r = run_process({"/bin/printf", "%s|", "a b", "$HOME", "'q'", "; rm -rf x", ""});
  EXPECT_TRUE(r.status.success());
  EXPECT_EQ(r.out, "a b|$HOME|'q'|; rm -rf x||");
}

TEST(ProcessRun, ExitCodeAndStderrAreReportedSeparatelyFromStdout) {
  // The byte \377 on stderr shows the stream is kept as raw bytes: it comes back as "\xff".
  auto r = sh("printf out; printf 'err\\377\\n' >&2; exit 3");
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.status.exited);
  EXPECT_EQ(r.status.code, 3);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err\xff\n");
  EXPECT_EQ(exit_status_text(r.status), "exit code: 3");
}

TEST(ProcessRun, StandardInputIsEmptySoAReadingChildDoesNotWait) {
  // If the child's standard input were left open to the caller, cat would wait for it and the run
  // would hit the ten-second limit instead.
  auto r = run_process({"/bin/cat"}, {.time_limit = 10s});
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.status.success());
  EXPECT_EQ(r.out, "");
}

// Each stream gets 2000 lines of 101 bytes (100 digits and a newline), 202000 bytes each; reading
// one stream to its end before the other would leave the child blocked on the second, full pipe.
TEST(ProcessRun, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Far more than a pipe holds, on both streams at once.
  auto r = sh("i=0; while [ $i -lt 2000 ]; do printf '%0100d\\n' $i; printf '%0100d\\n' $i >&2; i=$((i+1)); done",
              {.time_limit = 60s});
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.status.success());
  EXPECT_EQ(r.out.size(), 2000u * 101u);
  EXPECT_EQ(r.err.size(), 2000u * 101u);
}

TEST(ProcessRun, CaptureLimitKeepsTheStartAndStillDrainsTheRest) {
  // 300000 bytes go to stdout but only the first 1000 are kept; the child can still finish and
  // write "done" to stderr only if the rest is read and dropped.
  auto r = sh("head -c 300000 /dev/zero; echo done >&2", {.time_limit = 30s, .capture_limit = 1000});
  EXPECT_TRUE(r.status.success());
  EXPECT_EQ(r.out.size(), 1000u);
  EXPECT_EQ(r.err, "done\n");
}

TEST(ProcessRun, SignalDeathIsNotAnExitCode) {
  // The shell sends SIGSEGV to itself, so code holds the signal number 11, not an exit code, and
  // the text names the signal.
  auto r = sh("kill -SEGV $$");
  EXPECT_FALSE(r.status.exited);
  EXPECT_EQ(r.status.code, SIGSEGV);
  EXPECT_EQ(exit_status_text(r.status), "signal: 11 (SIGSEGV)");
}

// Both programs ignore SIGPIPE and SIGXFSZ for their own writes; a converter they start must not
// inherit that and run on past a closed pipe or a file-size limit.
TEST(ProcessRun, SignalsTheProgramIgnoresAreDefaultInTheChild) {
  // Both signals are ignored here only around the run, and the old handlers are put back before
  // any assertion so a failure cannot leave them changed.
  struct sigaction ign {
  }, old_pipe{}, old_xfsz{};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old_pipe);
  ::sigaction(SIGXFSZ, &ign, &old_xfsz);
  // grep reads its own /proc/self/status, so the SigIgn line shows the ignored-signal mask the
  // child itself started with.
  auto r = run_process({"/bin/grep", "^SigIgn:", "/proc/self/status"});
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGXFSZ, &old_xfsz, nullptr);
  ASSERT_EQ(r.out.rfind("SigIgn:", 0), 0u) << r.out;
  // SigIgn is a hexadecimal mask where signal n is bit n-1; the offset 7 skips "SigIgn:" and
  // stoull skips the tab after it.
  const unsigned long long ignored = std::stoull(r.out.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u);
}

TEST(ProcessRun, ExitStatusTextUsesHexForCodesWithTheTopBitSet) {
  EXPECT_EQ(exit_status_text({true, 0}), "exit code: 0");
  EXPECT_EQ(exit_status_text({true, 255}), "exit code: 255");
  // 0xC0000005 cast to int is negative; codes like it are shown in hex, while 0 and 255 stay
  // decimal.
  EXPECT_EQ(exit_status_text({true, static_cast<int>(0xC0000005u)}), "exit code: 0xc0000005");
}

TEST(ProcessRun, MissingOrNonExecutableProgramFailsToStart) {
  TempDir t;
  write_text(t / "script", "#!/bin/sh\nexit 0\n");
  ::chmod((t / "script").c_str(), 0644);
  // A path that does not exist must fail with errno 2, and a script without execute permission
  // with errno 13, each reported in the system's wording.
  struct Row {
    std::string program;
    std::string text;
  } rows[] = {
      {(t / "absent").string(), "No such file or directory (os error 2)"},
      {(t / "script").string(), "Permission denied (os error 13)"},
  };
  for (const auto& row : rows) {
    try {
      // A start failure is expected as a thrown ProcessStartError, not as a result with a failing
      // status.
      run_process({row.program});
      ADD_FAILURE() << row.program << " started";
    } catch (const ProcessStartError& e) {
      EXPECT_EQ(e.text(), row.text) << row.program;
    }
  }
}

TEST(ProcessRun, TimeLimitKillsTheWholeProcessGroup) {
  TempDir t;
  auto pidfile = t / "pid";
  auto start = std::chrono::steady_clock::now();
  // The shell starts sleep 60 in the background, writes its pid to the file and waits for it, so
  // only the one-second limit can end the run.
  auto r = sh("sleep 60 & echo $! > '" + pidfile.string() + "'; wait", {.time_limit = 1s});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.status.exited);
  // A timed-out run reports death by SIGKILL, and the 20-second bound shows the limit ended it
  // long before sleep's 60 seconds.
  EXPECT_EQ(r.status.code, SIGKILL);
  EXPECT_LT(took, 20s);
  pid_t grandchild = std::stoi(read_text(pidfile));
  // The grandchild is not the process run_process started; it is gone only if the kill reached the
  // child's whole process group.
  EXPECT_TRUE(becomes_gone(grandchild)) << "the child's own child survived the time limit";
}

TEST(ProcessRun, LeftoverGroupMembersDoNotHoldTheCallerAfterTheChildEnds) {
  // The background job keeps the pipes open; the run must still end when the child does.
  TempDir t;
  auto pidfile = t / "pid";
  auto start = std::chrono::steady_clock::now();
  // Without waiting, the shell exits after printing "hi" while the backgrounded sleep still holds
  // the output pipes open.
  auto r = sh("sleep 60 & echo $! > '" + pidfile.string() + "'; echo hi", {.time_limit = 30s});
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.status.success());
  EXPECT_EQ(r.out, "hi\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // The leftover sleep is gone afterwards too, so the group is cleaned up when the child ends
  // normally, not only on a timeout.
  EXPECT_TRUE(becomes_gone(std::stoi(read_text(pidfile))));
}

TEST(ProcessRun, ChildIsReapedAndRunsInItsOwnFolderAndGroup) {
  TempDir t;
  // Field 5 of /proc/<pid>/stat is the process group id; the shell prints its working folder, its
  // group id and its own pid, one per line.
  auto r = run_process({"/bin/sh", "-c", "pwd; cut -d' ' -f5 /proc/$$/stat; echo $$"}, {.working_dir = t.path()});
  ASSERT_TRUE(r.status.success()) << r.err;
  std::istringstream lines(r.out);
  std::string dir, pgid, pid;
  std::getline(lines, dir);
  std::getline(lines, pgid);
  std::getline(lines, pid);
  EXPECT_EQ(std::filesystem::canonical(dir), std::filesystem::canonical(t.path()));
  // A process leading its own group has a group id equal to its pid, and that group must differ
  // from the test's own.
  EXPECT_EQ(pgid, pid);
  EXPECT_NE(pgid, std::to_string(::getpgrp()));
  // Reaped: no zombie child is left for us.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + pid));
}

TEST(ExecutableLookup, OnlyExecutableRegularFilesCount) {
  TempDir t;
  write_text(t / "exe", "#!/bin/sh\n");
  ::chmod((t / "exe").c_str(), 0755);
  write_text(t / "plain", "x");
  ::chmod((t / "plain").c_str(), 0644);
  std::filesystem::create_directory(t / "dir");
  // A link to an executable counts because it is followed; a dangling link, a folder, a
  // non-executable file and a missing path do not.
  std::filesystem::create_symlink(t / "exe", t / "link");
  std::filesystem::create_symlink(t / "gone", t / "dangling");
  EXPECT_TRUE(is_executable_file(t / "exe"));
  EXPECT_TRUE(is_executable_file(t / "link"));
  EXPECT_FALSE(is_executable_file(t / "plain"));
  EXPECT_FALSE(is_executable_file(t / "dir"));
  EXPECT_FALSE(is_executable_file(t / "dangling"));
  EXPECT_FALSE(is_executable_file(t / "absent"));
}

// Sets or unsets PATH for one scope; on leaving, restores the earlier value, or unsets PATH again
// if there was none.
class ScopedPath {
 public:
  explicit ScopedPath(const char* value) {
    if (const char* p = std::getenv("PATH")) old_ = p;
    if (value) {
      ::setenv("PATH", value, 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  // Stays empty when PATH was unset on entry.
  std::optional<std::string> old_;
};

TEST(ExecutableLookup, RelativeAndEmptyPathEntriesAreIgnored) {
  {
    // The empty entries (between "::" and after the trailing ':') and the relative "bin" and "./x"
    // are dropped, leaving "/a" and "/b/c" in order.
    ScopedPath p("/a::bin:./x:/b/c:");
    auto entries = absolute_path_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], "/a");
    EXPECT_EQ(entries[1], "/b/c");
  }
  {
    // The byte 0xff in the last entry empties the whole result, not just that entry: "/a" is
    // dropped as well.
    ScopedPath p("/a:/b\xff");
    EXPECT_TRUE(absolute_path_entries().empty());
  }
  {
    // An unset PATH gives no entries.
    ScopedPath p(nullptr);
    EXPECT_TRUE(absolute_path_entries().empty());
  }
}

}  // namespace
}  // namespace tessaverdin::platform
