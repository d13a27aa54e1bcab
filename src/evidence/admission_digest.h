// The digest that tells whether an admission changed after its evidence was
// bound to a run: SHA-256 of the record's compact JSON with its treatment
// checks and claim physicians cleared, so that editing those alone does not
// count as a change while any other member, row order included, does.
#pragma once

#include <string>

#include "platform/result.h"
#include "records/record.h"
#include "storage/journal_error.h"

namespace kavrin::evidence {

// 64 lowercase hexadecimal digits. Invalid when a number that the digest
// covers is not finite (the admission weight when present, every drug and
// charge amount, every service quantity and rate, every claimed drug
// amount): the compact writer would write it as null and two different
// records would share one digest. The record is only read. Thread-safe.
Result<std::string, storage::JournalError> admission_digest(const records::Record& record);

}  // namespace kavrin::evidence
