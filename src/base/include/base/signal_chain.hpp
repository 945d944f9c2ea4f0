#pragma once

#include <signal.h>

namespace quillmere {

// Passes a signal a handler of ours does not take on to `previous`, the
// handler it replaced, as the kernel would have delivered it. With none (or
// an ignored fault, which would only come back) the process dies by the
// signal as if nobody had caught it: the signal is blocked inside the handler
// and arrives with the default action once it returns. Async-signal-safe.
inline void chain_signal(const struct sigaction& previous, int sig, siginfo_t* info, void* uc) {
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
    previous.sa_sigaction(sig, info, uc);
    return;
  }
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
      previous.sa_handler != nullptr) {
    previous.sa_handler(sig);
    return;
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

}  // namespace quillmere
