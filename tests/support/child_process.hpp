// Test helper: runs a program (argv vector, no shell) as a child process. `run_child` feeds it
// standard input, collects standard output and standard error together (so a chatty child
// never blocks on a full pipe) and waits for its exit; `spawn_child` starts one that a test
// keeps talking to. `in_forked_child` runs a piece of the test itself in a forked copy of the
// test process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaverdin::testing {

struct ChildOptions {
  std::string input;
  // Variables set (a value) or removed (nullopt) on top of this process's environment, or on
  // top of an empty one with `clean_env`.
  std::map<std::string, std::optional<std::string>> env;
  bool clean_env = false;
  std::filesystem::path working_dir;  // empty: ours
  std::optional<unsigned> uid;        // run as this user (and group) with no supplementary groups
  bool close_output = false;          // standard output is a pipe whose reading end is closed
  std::filesystem::path stderr_file;  // spawn_child: standard error goes here; empty: ours
  std::chrono::seconds timeout{600};  // run_child: killed with SIGKILL after this (a hang)
};

struct ChildResult {
  int exit_code = -1;  // 128 + signal when killed by a signal
  std::string out;
  std::string err;
};

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// A started child: its standard input and output as pipe ends owned by the caller.
struct SpawnedChild {
  pid_t pid = -1;
  int to = -1;    // writes to the child's standard input
  int from = -1;  // reads the child's standard output
};
SpawnedChild spawn_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Waits for the child and returns its exit code (128 + signal when killed by a signal).
int wait_child(pid_t pid);

// Runs `body` in a forked copy of this process, so that it may lower the process's limits or
// use up its handles, and returns the text it produced; "(exception)" when it threw, and
// " (child ended by signal N)" added when it did not exit.
std::string in_forked_child(const std::function<std::string()>& body);

std::vector<std::string> split_lines(const std::string& text);

}  // namespace tessaverdin::testing
