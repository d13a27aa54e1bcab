// The grouper as the local checks see it: one admission in, its grouping
// out. Production code passes the loaded DRG grouper; tests pass a fake whose
// answers are fixed per code set. "No grouper" (not loaded yet) is a null
// pointer wherever the checks accept one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/record.h"

namespace kavrin::checks {

// The fields of a grouping that the checks read. `drg`, `rw` and `adjrw`
// mean something only when `valid` is true.
struct Regrouping {
  std::string drg;
  // One "Err {}: {}" text when the grouper assigned an error DRG.
  std::vector<std::string> errors;
  double rw = 0.0;
  double adjrw = 0.0;
  bool valid = false;
};

// Thread-safety: implementations are shared by the analysis workers and must
// allow concurrent calls.
class Regrouper {
 public:
  virtual ~Regrouper() = default;
  // Groups `record` (not changed). An error carries the grouper's message
  // and means the grouper itself failed on this admission.
  virtual Result<Regrouping, std::string> group(const records::Record& record) const = 0;
  // The warning the grouper gives `code` as a secondary diagnosis of
  // `record` (not changed) when it leaves the code out of the grouping (not
  // in its tables, the principal code, refused for the patient's age or
  // sex); none when it uses the code, and always none from a grouper that
  // knows no codes (the fakes of tests).
  virtual std::optional<std::string> secondary_code_refusal(const records::Record& record,
                                                            std::string_view code) const {
    (void)record;
    (void)code;
    return std::nullopt;
  }
};

}  // namespace kavrin::checks
