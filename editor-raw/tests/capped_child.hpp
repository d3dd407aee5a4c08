// Test fixture: running out of memory on purpose, in a child process whose address space is
// capped just above what it uses, so that the test process itself keeps its heap.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <optional>
#include <string>

namespace capped_child {

// Caps the calling process's address space `headroom` bytes above what it uses now.
inline void cap_address_space(std::size_t headroom) {
  std::ifstream f("/proc/self/statm");
  std::size_t pages = 0;
  f >> pages;
  const rlimit cap{pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom,
                   RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &cap);
}

// Runs body() in a child process (it caps its own address space when ready) and returns what it
// returned, or nothing when the child ended without an answer; `status` gets the child's exit
// status. Answer must be trivially copyable.
template <class Answer, class Body>
std::optional<Answer> run(Body&& body, int& status) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(fds[0]);
    alarm(60);
    const Answer answer = body();
    [[maybe_unused]] const auto n = write(fds[1], &answer, sizeof answer);
    _exit(0);
  }
  close(fds[1]);
  Answer answer{};
  const auto got = read(fds[0], &answer, sizeof answer);
  close(fds[0]);
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof answer)) return std::nullopt;
  return answer;
}

}  // namespace capped_child
