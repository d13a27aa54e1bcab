// The accepted finalize replies of a run. A finalize exchange is not a
// journaled request (it carries no operation key, and a repeat is a new
// request), but its accepted answer is kept in the run folder, one file per
// request body ("finalize-<SHA-256 of the body>.result"), so that taking a
// run up again answers the exchanges already accepted from the journal
// instead of asking the service again, and a repeat that fails can never
// take a complete admission's result away. The first stored answer wins,
// as a downloaded job result does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/codec.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

using storage::JournalError;

// The cap of a stored answer's text, as of a stored job result.
inline constexpr std::size_t kMaxStoredFinalize = 2'097'152;

struct StoredFinalize {
  std::uint32_t format = 4;
  std::string body_sha256;  // 64 lowercase hexadecimal digits
  std::string reply;        // the accepted answer's content as compact JSON

  friend bool operator==(const StoredFinalize&, const StoredFinalize&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "StoredFinalize";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("format", &StoredFinalize::format), field("body_sha256", &StoredFinalize::body_sha256),
                      field("reply", &StoredFinalize::reply)};
  }
};

// The answer stored for the finalize body whose digest is `body_sha256`;
// none when none is. A digest that is not 64 lowercase hexadecimal digits:
// Invalid; a file that is not such a record, or holds another digest or an
// answer over the cap: Damaged.
Result<std::optional<std::string>, JournalError> read_finalize_result(const std::filesystem::path& run_folder,
                                                                      std::string_view body_sha256);

// Keeps `reply` as the answer of the body `body_sha256`, under the run
// folder's lock; an answer stored already stays as it is (first stored
// wins). Checks as read_finalize_result; an answer over the cap: Invalid.
Result<void, JournalError> store_finalize_result(const std::filesystem::path& run_folder,
                                                 std::string_view body_sha256, std::string_view reply,
                                                 platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::journal
