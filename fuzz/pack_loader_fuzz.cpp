// fuzz-libraries: grouper_core
// Fuzzes the grouper pack loader and table build. An input whose first byte
// is 0 is a raw section stream (the rest), sealed into a pack first so the
// fuzzer can reach the section parser and the table build past the cipher
// and zlib; any other input is taken as pack bytes as they are. Small caps
// keep every run fast.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "grouper/pack_loader.h"
#include "grouper/pack_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavrin::grouper;
  const PackLimits limits{1 << 20, 4 << 20};
  if (size > 0 && data[0] == 0) {
    std::vector<std::uint8_t> stream(data + 1, data + size);
    auto pack = seal_pack(stream, PackNonce{});
    (void)load_pack(pack, limits);
  } else {
    (void)load_pack(std::span<const std::uint8_t>(data, size), limits);
  }
  return 0;
}
