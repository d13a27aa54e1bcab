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

// The built-in mock claim set (its tables) copied into the new folder
// `root`/`name`; returns that folder.
std::filesystem::path copy_mock_claims(const std::filesystem::path& root, const std::string& name);

// The demo admission that inflate_admission makes too large.
inline constexpr const char* kLargeAn = "670000002";

// Appends 2,500 drug rows to admission kLargeAn of the demo set in
// `claims`: its record then weighs more than the per-patient cap allows.
void inflate_admission(const std::filesystem::path& claims);

// The admission of the built-in mock claim set that inflate_mock_admission
// makes too large.
inline constexpr const char* kLargeMockAn = "MOCK-LOWER";

// Appends 5,000 drug rows to admission kLargeMockAn of a copy of the
// mock claim set in `claims` (its DRU.TXT): the data limits then refuse it.
// The set is no longer the mock case set, so the fixed mock examples
// analyse it.
void inflate_mock_admission(const std::filesystem::path& claims);

// Rewrites every table of the claim set in `claims` (pipe-delimited, a
// header row) to hold `count` copies of admission `an` and nothing of the
// other admissions: copy i has the AN "{an}-{i}" and the HN "{hn}-{i}"
// (its patient's rows copied likewise); tables without AN or HN stay as
// they are. Every copy groups as the original does.
void replicate_admission(const std::filesystem::path& claims, const std::string& an, std::size_t count);

// Rewrites the IPD table in `claims`: keeps the header and the rows
// (numbered from 1) for which `keep` holds, each line's fields passed
// through `edit` (the header's too).
void rewrite_ipd(const std::filesystem::path& claims, const std::function<bool(std::size_t row)>& keep,
                 const std::function<void(std::vector<std::string>& fields)>& edit);

}  // namespace kavrin::app::testing
