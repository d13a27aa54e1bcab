// The saved-work lookup: a saved session of the loaded data set and the
// newest interrupted service run of it whose marker stays on this machine.
// Reads files only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/channel.h"
#include "app/messages.h"
#include "app/tasks.h"
#include "json/codec.h"
#include "platform/result.h"

namespace kavrin::app {

// The marker content read back: exactly these two keys (or the array of the
// two values in this order), nothing else.
struct Interrupted {
  std::string creation_key;
  std::int64_t started_at = 0;

  static constexpr std::string_view kJsonName = "Interrupted";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("creation_key", &Interrupted::creation_key),
                      json::field("started_at", &Interrupted::started_at)};
  }
};

// A marker file larger than this is damaged.
inline constexpr std::uint64_t kMaxMarkerBytes = 16'384;

inline constexpr std::string_view kLookupFailedText = "อ่านสถานะงานเดิมไม่สำเร็จ";
inline constexpr std::string_view kUnknownTimeText = "ไม่ทราบเวลา";
// The saved session of the set was written under a protection key that has
// since been replaced: it cannot be read, though it is not damaged.
inline constexpr std::string_view kOldKeySessionText =
    "ผลที่บันทึกไว้ของชุดข้อมูลนี้เขียนด้วยกุญแจป้องกันข้อมูลเดิมซึ่งถูกแทนที่แล้ว จึงเปิดอ่านไม่ได้";

// The newest interrupted run of the data set whose source fingerprint is
// `fingerprint` (its marker in the request journal's "interrupted" folder,
// written when a paid run of the set starts and removed when it has left
// nothing to continue): (started_at, creation key), none when the set has
// none, or the text of why the markers could not be read.
Result<std::optional<std::pair<std::int64_t, std::string>>, std::string> newest_interrupted_run(
    const std::string& fingerprint);

// The report for `sources`: the saved session of the per-user sessions
// folder and the markers of the request journal's "interrupted" folder.
SavedWorkReport find_saved_work(const SourceMap& sources, std::uint64_t generation, bool mock);
using SavedWorkLookup = SavedWorkReport (*)(const SourceMap&, std::uint64_t, bool);

// The lookup as a task: find_saved_work, send, repaint. A fault anywhere
// sends the report with only kLookupFailedText.
void find_saved_work_task(analysis::Sender<SavedWorkReport> tx, Repaint repaint, SourceMap sources,
                          std::uint64_t generation, bool mock, SavedWorkLookup lookup = &find_saved_work);

// `started_at` in local time as "%d/%m/%Y %H:%M", or kUnknownTimeText.
std::string local_time_text(std::int64_t seconds);

}  // namespace kavrin::app
