// How every record of the service's review answer is read.
//
// Each record declares its members once (json_fields) and refuses members it
// does not declare; the typed codec of json/codec.h then gives it two readers
// that accept the same documents and build the same record:
// - `from_value` reads a parsed value tree (the live path: the service client
//   parses a reply strictly and hands the tree over);
// - `deserialize` reads JSON text at a reader's position, streaming (the
//   built-in mock examples).
// A record is an object (members in any order) or an array of its member
// values in declaration order; a list is a JSON array of records. Errors use
// the reader's fixed sentences; text errors add "at line L column C". The two
// readers differ only where the input differs: a value tree holds each key
// once and in ascending byte order, so a document with several faults may be
// refused for a different one; an over-long array is "trailing characters" in
// text and "invalid length n, expected fewer elements in array" in a tree.
//
// Reading checks shape and types only; bounds, digests and versions are
// checked by the consumers afterwards. Nothing is returned half read.
#pragma once

#include "json/codec.h"
#include "platform/result.h"

namespace kavrin::protocol {

template <class T>
using Read = Result<T, json::Error>;

}  // namespace kavrin::protocol
