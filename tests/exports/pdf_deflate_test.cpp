/*
 * Holds the PDF stream compressor to zlib's own output: the bytes must inflate to the input and
 * equal what compress2 gives at level 6. Failures are forced by handing deflate_stream_with a
 * ZlibCalls table in which one function is replaced, and each must come back as an error text.
 */
#include "exports/pdf_deflate.h"

#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "exports/internal/zlib_calls.h"

namespace kavrin::exports {
namespace {

// uncompress cannot grow its buffer, so size must be at least the inflated length. It writes the
// real length back, and the resize lets a short result show up in the comparison.
std::string inflate_all(const std::string& compressed, std::size_t size) {
  std::string out(size, '\0');
  uLongf length = static_cast<uLongf>(size);
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                       reinterpret_cast<const Bytef*>(compressed.data()), static_cast<uLong>(compressed.size())),
            Z_OK);
  out.resize(length);
  return out;
}

std::string sample(std::size_t size) {
  std::string s;
  // The numbers vary but repeat on every run: 0, 919, 838 and so on. The last line is then cut to
  // reach the exact size.
  for (std::size_t i = 0; s.size() < size; ++i) s += "BT /F0 13 Tf 1 0 0 1 40 " + std::to_string(i * 7919 % 1000) + " Tm\n";
  s.resize(size);
  return s;
}

TEST(DeflateStream, GivesTheZlibLevel6StreamOfTheWholeInput) {
  // Size 0 matters too: empty input must still give a complete stream with its two header bytes.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1204}, std::size_t{300000}}) {
    const std::string input = sample(size);
    auto compressed = deflate_stream(input);
    ASSERT_TRUE(compressed.ok()) << compressed.error();
    ASSERT_GE(compressed->size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>((*compressed)[0]), 0x78);  // deflate, 32 KiB window
    EXPECT_EQ(static_cast<unsigned char>((*compressed)[1]), 0x9C);  // default level
    EXPECT_EQ(inflate_all(*compressed, size), input);
    // One pass at level 6 is what compress2 gives.
    std::string expected(compressBound(static_cast<uLong>(size)), '\0');
    uLongf length = static_cast<uLongf>(expected.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(expected.data()), &length,
                        reinterpret_cast<const Bytef*>(input.data()), static_cast<uLong>(size), 6),
              Z_OK);
    expected.resize(length);
    EXPECT_EQ(*compressed, expected) << size;
  }
}

struct FailureCase {
  const char* name;
  internal::ZlibCalls calls;
  const char* message;
};

// deflateInit is a macro in zlib.h, so its address cannot go into the table; this forwards to the
// real call.
int real_init(z_streamp s, int level) { return internal::real_zlib().init(s, level); }
int real_end(z_streamp s) { return deflateEnd(s); }

TEST(DeflateStream, ACompressorFailureIsAnErrorAndNoBytes) {
  const FailureCase cases[] = {
      {"InitFails", {[](z_streamp, int) { return Z_MEM_ERROR; }, deflate, real_end},
       "compressing a PDF stream: insufficient memory (-4)"},
      {"DeflateFails", {real_init, [](z_streamp, int) { return Z_STREAM_ERROR; }, real_end},
       "compressing a PDF stream: stream error (-2)"},
      // A compressor that takes nothing and gives nothing must not loop.
      {"DeflateStalls", {real_init, [](z_streamp, int) { return Z_OK; }, real_end},
       "compressing a PDF stream: buffer error (-5)"},
  };
  const std::string input = sample(5000);
  for (const FailureCase& c : cases) {
    auto result = internal::deflate_stream_with(c.calls, input);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace kavrin::exports
