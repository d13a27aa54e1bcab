// Compression of the PDF report's streams.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace kavrin::exports {

// `bytes` in the zlib format (RFC 1950 around a deflate stream) at level 6,
// in one pass. A failure of the compressor is an error ("compressing a PDF
// stream: {}" with zlib's message), never an empty stream.
Result<std::string, std::string> deflate_stream(std::string_view bytes);

}  // namespace kavrin::exports
