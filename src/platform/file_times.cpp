/*
 * Sets a file's access and write times through its open descriptor, making no system call when
 * neither is given.
 */
#include "platform/file_times.h"

#include <sys/stat.h>

#include <cerrno>

namespace kavrin::platform {

Result<void, FsError> set_file_times(int fd, const FileTimes& times) {
  if (!times.last_access && !times.last_write) return {};
  timespec ts[2];
  // UTIME_OMIT in the nanoseconds makes futimens leave that time alone.
  ts[0] = times.last_access.value_or(timespec{0, UTIME_OMIT});
  ts[1] = times.last_write.value_or(timespec{0, UTIME_OMIT});
  if (::futimens(fd, ts) != 0) return err(FsError::system(FsOp::SetTimes, errno));
  return {};
}

}  // namespace kavrin::platform
