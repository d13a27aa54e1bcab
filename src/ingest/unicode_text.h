// Text rules shared by every reader of the claim tables: Unicode white-space
// trimming, full upper-casing and UTF-8 repair. They live in records (the
// grouper uses them too); ingest code reaches them under its own namespace.
#pragma once

#include "records/unicode_text.h"

namespace kavrin::ingest {

using records::ascii_iequals;
using records::is_valid_utf8;
using records::is_white_space;
using records::repair_utf8;
using records::trim_white_space;
using records::upper_case_full;

}  // namespace kavrin::ingest
