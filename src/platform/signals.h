// Signal dispositions of the process.
#pragma once

namespace kavrin::platform {

// Ignores SIGXFSZ for the whole process. Under a file-size limit (ulimit
// -f) a write past it would otherwise end the process at once, in the
// middle of a results file or a session save, with no message and a
// temporary file left behind; ignored, the write fails with EFBIG and the
// writer reports it and removes its temporary file. The disposition is
// inherited by child processes.
void ignore_file_size_signal();

}  // namespace kavrin::platform
