/*
 * Both public functions go through one helper that installs SIG_IGN with sigaction, replacing
 * whatever disposition the signal had before.
 */
#include "platform/signals.h"

#include <signal.h>

namespace kavrin::platform {

namespace {

void ignore_signal(int signal) {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)::sigaction(signal, &ignore, nullptr);
}

}  // namespace

void ignore_file_size_signal() { ignore_signal(SIGXFSZ); }

void ignore_broken_pipe_signal() { ignore_signal(SIGPIPE); }

}  // namespace kavrin::platform
