#pragma once

// Removing a named new file when a signal ends the process, so that no name of it stays behind.

#include <signal.h>

#include <string>

namespace vornelith {

/// Keeps the signals that end the process by default (SIGINT, SIGTERM, SIGHUP, SIGPIPE)
/// pending for its lifetime, so that a name is made, given up or registered with the handler
/// as one step.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_{};
  bool held_ = false;
};

/// Has an ending signal remove `name` in `folder` before it ends the process. One file at a
/// time (a run writes one destination). A signal whose action is not the default one (an
/// ignored SIGHUP, a handler of the program's) is left as it is. False when another file is
/// already registered or the name does not fit. Call with the signals held.
bool removeOnEndingSignal(int folder, const std::string& name);

/// Takes the registered file off the handler and restores the signals' actions. Call with the
/// signals held.
void keepOnEndingSignal();

}  // namespace vornelith
