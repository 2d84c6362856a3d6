// Runs a program for a test and collects its exit status and output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// Starts a child program with its stdout and stderr on pipes and gathers both into one result.
// Start spawns the child, Pump moves waiting bytes from the pipes into the result, and Wait and
// WaitForStderr call Pump in a loop until their own end condition or deadline. The pid and the two
// read ends are shared state in which -1 means absent, so Kill and Reap can run again after the
// child is gone.
extern char** environ;

namespace korvo::test {

struct ProcessResult {
  int status = -1;      // exit status, or -1 when killed or not started
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Environment of the test process with `overrides` ("NAME=value") applied.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Only the part before the first '=' is compared, so an override "LANG=C" drops an inherited
    // "LANG=de" and is then appended once below.
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& o : overrides) replaced |= o.substr(0, o.find('=')) == name;
    if (!replaced) env.push_back(entry);
  }
  for (const std::string& o : overrides) env.push_back(o);
  return env;
}

class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { Kill(); }

  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& envOverrides = {}) {
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 puts on 1
    // and 2 do not carry the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(errPipe, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    env_ = EnvironmentWith(envOverrides);
    std::vector<char*> envp;
    for (std::string& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn does no PATH search, so argv[0] must be a path to the program.
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or read would never report end of file and Wait would
    // run to its deadline.
    close(outPipe[1]);
    close(errPipe[1]);
    // Stored before the spawn result is checked, so that Kill closes them after a failed start
    // too.
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Reads output until the process ends or `timeoutMs` passes (then kills it).
  ProcessResult Wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (outFd_ >= 0 || errFd_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        result_.timedOut = true;
        break;
      }
      if (!Pump(static_cast<int>(left))) break;
    }
    // Kill comes first because waitpid blocks while the child runs; it also reaps, which leaves
    // the Reap below nothing to do.
    if (result_.timedOut) Kill();
    Reap();
    return result_;
  }

  // Reads available output for up to `ms`; true while any pipe is open.
  bool Pump(int ms) {
    pollfd fds[2];
    int n = 0;
    if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
    if (n == 0) return false;
    if (poll(fds, n, ms) < 0) return false;
    for (int i = 0; i < n; ++i) {
      // A hang-up counts as readable: the remaining bytes come out first, at most 4096 a call,
      // then read returns 0 and the pipe is closed.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == outFd_ ? result_.out : result_.err;
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else {
        int& fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
        close(fd);
        fd = -1;
      }
    }
    return outFd_ >= 0 || errFd_ >= 0;
  }

  // Pumps output until `text` appears on stderr or `timeoutMs` passes.
  bool WaitForStderr(const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (result_.err.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // The last Pump may deliver the text and close the pipes at once, hence the second search.
      if (!Pump(50) && result_.err.find(text) == std::string::npos) return false;
    }
    return true;
  }

  const ProcessResult& Current() const { return result_; }

  pid_t pid() const { return pid_; }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Reap();
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
    outFd_ = errFd_ = -1;
  }

 private:
  void Reap() {
    if (pid_ <= 0) return;
    int st = 0;
    // An exit code of 3 gives 3, while death by a signal gives -1.
    if (waitpid(pid_, &st, 0) == pid_) result_.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  std::vector<std::string> env_;
  ProcessResult result_;
};

inline ProcessResult RunProcess(const std::vector<std::string>& argv,
                                const std::vector<std::string>& envOverrides = {}, int timeoutMs = 60000) {
  Process p;
  if (!p.Start(argv, envOverrides)) return {};
  return p.Wait(timeoutMs);
}

}  // namespace korvo::test
