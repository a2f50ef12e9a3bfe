// Short-lived helper programs run without a shell: fixed argument lists,
// optional standard input, captured output and a hard time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/error.h"
#include "app/core/instance.h"
#include "app/core/worker.h"

namespace morvi {

// The full path of `name` found on PATH (an executable regular file), or ""
// when it is not there. A name with a slash is not looked up.
std::string FindProgramInPath(const std::string& name);

struct ChildResult {
  // The program could not be started; `start_error` says why.
  bool started = false;
  std::string start_error;
  // The time limit passed and the program (with its process group) was
  // killed.
  bool timed_out = false;
  // Waiting for the program failed (the program was killed); says why.
  std::string wait_error;
  // How it ended: an exit status, or the signal that ended it.
  bool exited = false;
  int exit_status = -1;
  int term_signal = 0;
  std::string out;
  std::string err;

  bool Succeeded() const { return started && !timed_out && exited && exit_status == 0; }
  // "exit status N", "terminated by signal N", "timed out", the start
  // failure or the wait failure.
  std::string Describe() const;
};

// Runs `path` with `args` (argv[1..]) in its own process group. `input`, when
// given, is written to its standard input, which is then closed; otherwise
// standard input is /dev/null. Waits until the program ends or `limit`
// passes; on the time limit the whole process group is killed. Output
// beyond 1 MiB per stream is dropped.
// Starts `path` with `args` (argv[1..]) without waiting for it: standard
// input is /dev/null, the other two streams are the launcher's, and it is
// reaped in the background; how it ends is not examined. The error is the
// system's reason. When no reaper thread can be started, the child is
// reaped by a later call once it has ended.
Status StartDetached(const std::string& path, const std::vector<std::string>& args);
// Stops the background reapers of StartDetached (shutdown).
void StopChildReapers();

// The background reapers of StartDetached (the current instance), with the
// children that got no reaper thread: each later start reaps those that
// have ended.
class ChildReapers {
 public:
  // Reaps `pid` in the background, or later when no thread can be started.
  void Watch(pid_t pid);
  // Reaps the children without a reaper thread that have ended.
  void ReapEnded();
  // Children without a reaper thread that have not been reaped yet.
  size_t Unreaped();
  void StopAll() { workers_.StopAll(); }

 private:
  WorkerGroup workers_;
  std::mutex mu_;
  std::vector<pid_t> unreaped_;
};

ChildResult RunChild(const std::string& path, const std::vector<std::string>& args,
                     const std::optional<std::string>& input, std::chrono::milliseconds limit);

}  // namespace morvi
