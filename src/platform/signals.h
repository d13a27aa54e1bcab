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

// Ignores SIGPIPE for the whole process. A reader of standard output that
// goes away (`kavrin ... | head`) would otherwise end the process at its
// next write, before the session is saved and the export made; ignored,
// the write fails with EPIPE and the writer says so. Inherited by child
// processes: spawn_detached sets it back to the default for its children.
void ignore_broken_pipe_signal();

}  // namespace kavrin::platform
