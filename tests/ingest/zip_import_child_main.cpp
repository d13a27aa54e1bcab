// Child program of the archive crash test: imports one archive into the
// given cache root, slowly (every fsync waits), and is killed by the test
// while it unpacks.
#include <chrono>
#include <cstdio>
#include <thread>

#include "ingest/zip_import.h"

namespace {

class SlowFileSystem : public kavrin::platform::FileSystem {
 public:
  kavrin::Result<void, kavrin::platform::FsError> fsync(int fd) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return FileSystem::fsync(fd);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  SlowFileSystem fs;
  auto r = kavrin::ingest::import_zip_into(argv[1], argv[2], 67'108'864, 268'435'456, fs);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}
