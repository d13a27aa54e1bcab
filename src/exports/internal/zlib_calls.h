// The zlib entry points deflate_stream uses, as a table that tests replace
// to make the compressor fail.
#pragma once

#include <string>
#include <string_view>

#include <zlib.h>

#include "platform/result.h"

namespace kavrin::exports::internal {

struct ZlibCalls {
  int (*init)(z_streamp stream, int level);
  int (*deflate)(z_streamp stream, int flush);
  int (*end)(z_streamp stream);
};

// The real zlib.
const ZlibCalls& real_zlib();

Result<std::string, std::string> deflate_stream_with(const ZlibCalls& zlib, std::string_view bytes);

}  // namespace kavrin::exports::internal
