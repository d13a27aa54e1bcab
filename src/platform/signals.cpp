#include "platform/signals.h"

#include <signal.h>

namespace kavrin::platform {

void ignore_file_size_signal() {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace kavrin::platform
