#include "system/removalonsignal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>

#include "system/sys.h"

namespace vornelith {

namespace {

// The signals that end the process by default and after which a named new file must not stay.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The one named new file that an ending signal removes, and the actions it replaced. The
// handler reads only these, and calls only async-signal-safe functions.
struct PendingRemoval {
  volatile sig_atomic_t folder = -1;  // -1: nothing to remove
  char name[64] = {};
  struct sigaction previous[std::size(kEndingSignals)] = {};
  bool installed[std::size(kEndingSignals)] = {};
};
PendingRemoval pending;

void removeNewFileAndDie(int signal) {
  const int folder = pending.folder;
  if (folder >= 0) (void)::unlinkat(folder, pending.name, 0);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)::sigaction(signal, &fallback, nullptr);
  (void)::raise(signal);  // delivered, with the default action, when the handler returns
}

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

SignalsHeld::SignalsHeld() {
  const sigset_t set = endingSignals();
  held_ = sys::sigprocmask(SIG_BLOCK, &set, &saved_).ok();
}

SignalsHeld::~SignalsHeld() {
  if (held_) (void)sys::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

bool removeOnEndingSignal(int folder, const std::string& name) {
  if (pending.folder >= 0 || name.size() >= sizeof pending.name) return false;
  std::memcpy(pending.name, name.c_str(), name.size() + 1);
  struct sigaction action {};
  action.sa_handler = removeNewFileAndDie;
  action.sa_mask = endingSignals();
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    pending.installed[i] = false;
    struct sigaction current {};
    if (!sys::sigaction(kEndingSignals[i], nullptr, &current).ok()) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    pending.previous[i] = current;
    pending.installed[i] = sys::sigaction(kEndingSignals[i], &action, nullptr).ok();
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the name is complete before it is used
  pending.folder = folder;
  return true;
}

void keepOnEndingSignal() {
  pending.folder = -1;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (pending.installed[i]) (void)sys::sigaction(kEndingSignals[i], &pending.previous[i], nullptr);
    pending.installed[i] = false;
  }
}

}  // namespace vornelith
