// The data-set key: a 64-bit FNV-1a digest over the table names and the
// contents of a data set's source files, so that the same files in another
// folder give the same key while any change of content, a table added or a
// table removed gives another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace kavrin::sessions {

// A loaded data set's source files: table name to the file it came from.
using SourceMap = std::map<std::string, std::filesystem::path>;

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
// Source files larger than this are digested by their path text.
inline constexpr std::uint64_t kSourceDigestLimit = 67'108'864;

// Continues an FNV-1a 64 state over `bytes`.
std::uint64_t fnv1a_64(std::string_view bytes, std::uint64_t state = kFnvOffsetBasis);

// The digest of one source file: FNV-1a of its (unprotected) content, or of
// its path text when it cannot be examined or read (missing, over 64 MiB,
// damaged). Contents are cached per path for the life of the process and
// read again only when the file's last-write time or size changed.
// Thread-safe; the cache lock is never held while a file is read.
std::uint64_t source_file_digest(const std::filesystem::path& path);

// Folds, in sort_source_files order, each table name's bytes and then its
// file digest as eight bytes, least significant first.
std::uint64_t dataset_key_of(const SourceMap& sources);

// The key as 16 lowercase hexadecimal digits, zero-padded.
std::string dataset_key_text(std::uint64_t key);

}  // namespace kavrin::sessions
