// Copies of the demo claim set that tests change to meet one case: an
// admission too large for the data limits, an IPD table without
// admissions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kavrin::app::testing {

// The demo claim set copied into `folder` (created); returns `folder`.
std::filesystem::path copy_demo_claims(const std::filesystem::path& folder);

// The demo admission that inflate_admission makes too large.
inline constexpr const char* kLargeAn = "670000002";

// Appends 2,500 drug rows to admission kLargeAn of the demo set in
// `claims`: its record then weighs more than the per-patient cap allows.
void inflate_admission(const std::filesystem::path& claims);

// Rewrites the IPD table in `claims`: keeps the header and the rows
// (numbered from 1) for which `keep` holds, each line's fields passed
// through `edit` (the header's too).
void rewrite_ipd(const std::filesystem::path& claims, const std::function<bool(std::size_t row)>& keep,
                 const std::function<void(std::vector<std::string>& fields)>& edit);

}  // namespace kavrin::app::testing
