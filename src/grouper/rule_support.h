// Small operations shared by the DC assignment and its special-case rules:
// the level a principal code gives a DC, the DC swap for transferred
// patients, the key that ranks competing surgical DCs, lookups of the pack's
// DC maps with the grouper's own exceptions, and membership tests against
// code lists built into the program.
//
// Every operation is a pure function of the read-only tables and the case;
// all are safe to call from any number of threads at once. Codes are
// compared exactly, byte for byte and with their length.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "grouper/group_context.h"
#include "grouper/grouper_tables.h"

namespace kavrin::grouper {

// ---- Levels ----

// The complication weight of `code` (through its dclmain alias) within `dc`;
// 0 when either is not in the matrix.
std::int64_t code_weight_in_dc(const GrouperTables& t, std::string_view dc, std::string_view code);

// The level, 0 to 4, that `code` gives `dc`: from the code's weight less the
// DC's offset (1 when the DC has none).
std::int64_t code_level_in_dc(const GrouperTables& t, std::string_view dc, std::string_view code);

// The level that `code` gives `dc`, snapped to the level digits of the DC's
// DRGs (a pccl_cut entry for the code's weight takes precedence).
std::int64_t dc_drg_level(const GrouperTables& t, std::string_view dc, std::string_view code);

// ---- DC operations ----

// A transferred patient (discharge type "4", trimmed; absent counts as "1")
// whose DC has a transfer sibling gets that sibling, with the level that the
// principal code gives it. Anything else passes through unchanged.
DcChoice transfer_dc_swap(const GrouperTables& t, DcChoice choice, const GroupCase& c,
                          std::string_view principal);

// The surgical DC (with level) of (mdc, pdc, procedure), consulting the
// female table for female admissions, MDC "13" always in the female table,
// and MDC "09" first through the first diagnosis of PDC "9E".
std::optional<DcChoice> dc_by_pdc_lookup(const GrouperTables& t, const GroupContext& ctx,
                                         std::string_view mdc, std::string_view pdc,
                                         std::string_view procedure);

// The built-in DC for (mdc, pdc) used by chemotherapy cases; none when the
// pair is not listed.
std::optional<std::string_view> fallback_dc_for_pdc(std::string_view mdc, std::string_view pdc);

// The entry of (mdc, pdc) in a pair map (rep_dc or rep_dc_f); null when
// absent. The pointer stays valid as long as the tables.
const std::string* code_pair_lookup(const TextPairMap<std::string>& map, std::string_view mdc,
                                    std::string_view pdc);

// The (mdc, pdc) text of rep_dc_f for a female admission when present, else
// of rep_dc; empty when absent.
std::string pair_map_text(const GrouperTables& t, bool female, std::string_view mdc,
                          std::string_view pdc);

// The pdc of the code's icd10_rows row (a view into the tables); empty when
// the code has no row.
std::string_view pdc_of_code(const GrouperTables& t, std::string_view code);

// The procedure's proc_rows row; null when absent.
const ProcRow* procedure_row(const GrouperTables& t, std::string_view procedure);

// ---- Ranking ----

// Ranks competing surgical DCs; compared part by part, the greater winning.
struct CandidateKey {
  std::int64_t k0 = 0;  // 1 unless the DC belongs to MDC 26
  std::int64_t k1 = 0;  // procedure class (0 unless asked for)
  double k2 = 0;        // built-in rank, else the DC's rw0d, else 0
  std::int64_t k3 = 0;  // minus the DC number: the smaller DC wins a tie

  friend bool operator==(const CandidateKey&, const CandidateKey&) = default;
};

CandidateKey dc_candidate_key(const GrouperTables& t, std::string_view procedure,
                              std::string_view dc, bool class_flag);

// True when `key` is greater than `best`, or `best` is absent. Equal keys
// give false, so a caller that walks candidates in order keeps the earliest
// of equal ones. k2 is compared in the total order of doubles.
bool candidate_key_greater(const CandidateKey& key, const std::optional<CandidateKey>& best);

// ---- Membership tests ----

// The procedure's row names `mdc` as its mmdc or as one of its comma
// separated omdcs (pieces are not trimmed).
bool procedure_in_mdc(const GrouperTables& t, std::string_view mdc, std::string_view procedure);
// The same with the procedure's proc_rows row (null when none) already known.
bool procedure_in_mdc(const ProcRow* row, std::string_view mdc);

// The highest procgr among the procedures whose row has drguse 1; 0 when
// there is none.
std::int64_t max_or_class(const GrouperTables& t, std::span<const std::string> procedures);

// max_or_class of the context's all_procedures, computed once per context
// (see GroupContext::or_class).
std::int64_t case_or_class(const GrouperTables& t, const GroupContext& ctx);

// The context's secondary codes, plus the admission's own principal
// diagnosis (stripped) when it is not empty and differs from `code`.
TextSet other_diagnosis_set(const GroupContext& ctx, std::string_view code);

// True when some procedure is exactly "8622".
bool has_procedure_8622(std::span<const std::string> procedures);

// Binary search in a list sorted in byte order.
bool sorted_codes_contain(std::span<const std::string_view> sorted, std::string_view code);

// Some code of `codes` is in the built-in eye procedure list (210 codes).
bool has_listed_procedure_a(const std::vector<std::string>& codes);

// Some code of `codes` is in the built-in complication list (151 codes).
bool has_listed_secondary_code(const TextSet& codes);

}  // namespace kavrin::grouper
