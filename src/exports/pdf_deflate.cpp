/*
 * Packs a byte string into one zlib stream held in memory. The compressor is reached through a
 * table of three calls, so the same loop can run with zlib or a substitute, and deflate_stream
 * binds the real one. The loop feeds the input in pieces that fit zlib's counters, grows the
 * output when it is full, and finally cuts it to the bytes written.
 */
#include "exports/pdf_deflate.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "exports/internal/zlib_calls.h"

namespace kavrin::exports {
namespace internal {
namespace {

constexpr int kLevel = 6;

// deflateInit is a macro and has no address, so the call table needs a function around it.
int init_real(z_streamp stream, int level) { return deflateInit(stream, level); }

std::string zlib_message(const z_stream& stream, int code) {
  if (stream.msg) return stream.msg;
  return fmt::format("{} ({})", zError(code), code);
}

}  // namespace

const ZlibCalls& real_zlib() {
  static const ZlibCalls calls{init_real, ::deflate, ::deflateEnd};
  return calls;
}

Result<std::string, std::string> deflate_stream_with(const ZlibCalls& zlib, std::string_view bytes) {
  auto fail = [](std::string message) { return Err{"compressing a PDF stream: " + message}; };
  z_stream stream{};
  if (int rc = zlib.init(&stream, kLevel); rc != Z_OK) return fail(zlib_message(stream, rc));
  struct End {
    const ZlibCalls& zlib;
    z_stream& stream;
    // Set up only after init has succeeded: a failed init is not followed by end, while every
    // later return releases the compressor.
    ~End() { zlib.end(&stream); }
  } end{zlib, stream};

  std::string out;
  constexpr std::size_t kMaxChunk = std::numeric_limits<uInt>::max();
  const auto* next = reinterpret_cast<const Bytef*>(bytes.data());
  std::size_t left = bytes.size();
  // Enough for the whole stream when the input fits one call; larger input
  // grows the buffer as needed.
  out.resize(deflateBound(&stream, static_cast<uLong>(std::min(left, kMaxChunk))) + 16);
  std::size_t written = 0;
  while (true) {
    const std::size_t chunk = std::min(left, kMaxChunk);
    stream.next_in = const_cast<Bytef*>(next);
    stream.avail_in = static_cast<uInt>(chunk);
    // Only the last piece finishes the stream. Empty input comes here at once with a piece of 0
    // bytes and still gives a complete zlib stream.
    const int flush = chunk == left ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      if (written == out.size()) out.resize(out.size() * 2);
      const std::size_t room = std::min(out.size() - written, kMaxChunk);
      // Worked out anew in each round, because a resize may have moved the buffer.
      stream.next_out = reinterpret_cast<Bytef*>(out.data() + written);
      stream.avail_out = static_cast<uInt>(room);
      rc = zlib.deflate(&stream, flush);
      written += room - stream.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail(zlib_message(stream, rc));
      // With room left, the compressor must have finished its part: else it
      // is stuck, and looping would never end.
      const bool done = flush == Z_FINISH ? rc == Z_STREAM_END : stream.avail_in == 0;
      if (stream.avail_out != 0 && !done) return fail(zlib_message(stream, rc == Z_OK ? Z_BUF_ERROR : rc));
    } while (flush == Z_FINISH ? rc != Z_STREAM_END : stream.avail_in != 0);
    next += chunk;
    left -= chunk;
    if (flush == Z_FINISH) break;
  }
  out.resize(written);
  return out;
}

}  // namespace internal

Result<std::string, std::string> deflate_stream(std::string_view bytes) {
  return internal::deflate_stream_with(internal::real_zlib(), bytes);
}

}  // namespace kavrin::exports
