/*
 * Reads quote and account replies from parsed JSON and judges them in a separate step. from_value
 * hands over to the shared reader; accept then returns false at the first mismatch, without saying
 * which. Account::accept checks each pack alone through pack_is_sound, then the packs together
 * against the reply's totals.
 */
#include "protocol/account_replies.h"

#include <set>

#include "protocol/internal/wire_reading.h"
#include "protocol/reply_envelope.h"
#include "storage/identifier.h"

namespace kavrin::protocol {

Read<std::vector<PackBalance>> PackBalance::from_value(const json::Value& v) {
  return internal::read_value<std::vector<PackBalance>>(v);
}
Read<Quote> Quote::from_value(const json::Value& v) { return internal::read_value<Quote>(v); }
Read<Account> Account::from_value(const json::Value& v) { return internal::read_value<Account>(v); }

bool Quote::accept(std::uint32_t admissions, const QuoteCapabilities& asked,
                   std::optional<BillingMode> recorded) const {
  if (!storage::is_valid_id(hospital_id, "hos_")) return false;
  if (eligible_count != admissions) return false;
  // For 50 admissions, a limit of 49 or 10,001 is refused, while 50 and 10,000 pass.
  if (max_batch_admissions > kMaxBatchAdmissions || max_batch_admissions < admissions) return false;
  if (affordable_count > admissions || available_total < 0) return false;
  // In billable mode, 30 affordable admissions need a total of at least 30. Otherwise the total is
  // not compared, and all the admissions must be affordable.
  if (billing_mode == BillingMode::billable ? available_total < affordable_count : affordable_count != admissions) {
    return false;
  }
  if (!versions.is_well_formed() || versions.api != asked.api || versions.schema != asked.schema ||
      versions.safeguard != asked.safeguard) {
    return false;
  }
  if (earliest_expiry && !reply_seconds(*earliest_expiry)) return false;
  return !recorded || *recorded == billing_mode;
}

namespace {

bool pack_is_sound(const PackBalance& p) {
  if (!storage::is_valid_id(p.pack_id, "pak_")) return false;
  if (p.kind != "trial" && p.kind != "paid") return false;
  if (p.issued < 0 || p.consumed < 0 || p.held < 0 || p.available < 0) return false;
  if (p.rollover_source && !storage::is_valid_id(*p.rollover_source, "pak_")) return false;
  auto activated = reply_seconds(p.activated_at);
  auto expires = reply_seconds(p.expires_at);
  // Both times must have parsed before they are compared; equal times are refused too.
  return activated && expires && *activated < *expires;
}

}  // namespace

bool Account::accept(std::optional<BillingMode> recorded) const {
  if (!storage::is_valid_id(hospital_id, "hos_")) return false;
  // Holds views into the packs' own strings, which stay valid because packs is not changed during
  // the loop.
  std::set<std::string_view> seen;
  std::int64_t available = 0, held = 0, consumed = 0;
  for (const PackBalance& p : packs) {
    if (!pack_is_sound(p) || !seen.insert(p.pack_id).second) return false;
    // Signed overflow is undefined in C++, so the builtin detects it: two packs with the largest
    // 64-bit amount available are refused here instead of reaching the comparison with a
    // meaningless sum.
    if (__builtin_add_overflow(available, p.available, &available) ||
        __builtin_add_overflow(held, p.held, &held) || __builtin_add_overflow(consumed, p.consumed, &consumed)) {
      return false;
    }
  }
  // Without packs the sums stay 0, so the three totals must be 0 as well.
  if (available != available_total || held != held_total || consumed != consumed_total) return false;
  return !recorded || *recorded == billing_mode;
}

}  // namespace kavrin::protocol
