#include "runner/preview.h"

#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "system/errors.h"
#include "system/sys.h"

namespace vornelith::runner {

namespace {

// An unnamed file in memory holding `text`, left open across exec so that the diff program can
// read it as /dev/fd/N; -1 and the errno on failure.
sys::Result<int> textInMemory(std::string_view text) {
  const sys::Result<int> made = sys::memfdCreate("vornelith-run", 0);
  if (!made.ok()) return made;
  if (const sys::Result<size_t> written = sys::writeAll(made.value, text); !written.ok()) {
    sys::closeQuietly(made.value);
    return sys::Result<int>{-1, written.error};
  }
  return made;
}

}  // namespace

Failure showDiff(std::string_view label, std::string_view oldText, std::string_view newText) {
  const sys::Result<int> before = textInMemory(oldText);
  if (!before.ok()) return systemFailure("diff", label, before.error);
  const sys::Result<int> after = textInMemory(newText);
  if (!after.ok()) {
    sys::closeQuietly(before.value);
    return systemFailure("diff", label, after.error);
  }

  // Each /dev/fd/N opens the memory file afresh, from its start.
  std::string program = VORNELITH_DIFF;
  std::string unified = "-u";
  std::string labelOption = "--label";
  std::string labelText(label);
  std::string oldPath = "/dev/fd/" + std::to_string(before.value);
  std::string newPath = "/dev/fd/" + std::to_string(after.value);
  char* argv[] = {program.data(),   unified.data(), labelOption.data(), labelText.data(), labelOption.data(),
                  labelText.data(), oldPath.data(), newPath.data(),     nullptr};

  // This process ignores SIGPIPE to report a closed output itself; the diff program gets the
  // default back, so that a reader that went away ends it at once.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const sys::Result<pid_t> started = sys::spawn(program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  sys::closeQuietly(before.value);
  sys::closeQuietly(after.value);
  if (!started.ok()) return systemFailure("diff", program, started.error);

  const sys::Result<int> ended = sys::waitpid(started.value);
  if (!ended.ok()) return systemFailure("diff", program, ended.error);
  const int status = ended.value;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) return systemFailure("write", "<stdout>", EPIPE);
  // diff answers 0 for equal texts, 1 for different ones; 2 is its own trouble, told on stderr.
  if (WIFEXITED(status) && WEXITSTATUS(status) <= 1) return Failure();
  return Failure(program + " failed; no difference shown");
}

}  // namespace vornelith::runner
