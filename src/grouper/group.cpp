#include "grouper/group.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <type_traits>

#include <fmt/format.h>

#include "grouper/admission_dates.h"
#include "grouper/assign_mdc_dc.h"
#include "grouper/complication_level.h"
#include "grouper/group_context.h"
#include "grouper/internal/case_tests.h"
#include "grouper/internal/text.h"
#include "records/claim_codes.h"
#include "records/unicode_text.h"

namespace kavrin::grouper {
namespace {

struct WarningDef {
  std::uint64_t bit;
  std::string_view text;
};

constexpr std::array<WarningDef, 9> kWarnings{{
    {kWarnSecondaryInvalid, "SDx ใช้ไม่ได้ หรือซ้ำกับ PDx หรือซ้ำกันเอง"},
    {kWarnSecondaryAge, "SDx ไม่เหมาะกับอายุ"},
    {kWarnSecondarySex, "SDx ไม่เหมาะกับเพศ"},
    {kWarnProcedureInvalid, "Proc ใช้ไม่ได้ หรือซ้ำกันเอง"},
    {kWarnProcedureSex, "Proc ไม่เหมาะกับเพศ"},
    {kWarnSexMissing, "ไม่มีข้อมูลเพศ หรือใช้รหัสนอกเหนือที่กำหนด"},
    {kWarnDischargeType, "ไม่มีประเภทการจำหน่าย หรือใช้รหัสนอกเหนือที่กำหนด"},
    {kWarnAdmitDate, "ไม่มีวันที่/เวลารับไว้ หรือไม่ถูกต้อง"},
    {kWarnDischargeDate, "ไม่มีวันที่/เวลาจำหน่าย หรือไม่ถูกต้อง"},
}};

struct ErrorDef {
  std::string_view drg;
  std::string_view text;
};

// Indexed by error number - 1.
constexpr std::array<ErrorDef, 10> kErrors{{
    {"26509", "no principal diagnosis"},
    {"26509", "invalid principal diagnosis"},
    {"26519", "unacceptable principal diagnosis"},
    {"26509", "pdx not valid for age"},
    {"26509", "pdx not valid for sex"},
    {"26539", "age error"},
    {"26509", "ungroupable: sex error"},
    {"26509", "ungroupable: discharge type error"},
    {"26509", "length of stay error"},
    {"26509", "ungroupable: admission weight error"},
}};

constexpr std::string_view kNoDcText = "no DC for this case";
constexpr std::int64_t kMaxAgeYears = 124;
constexpr double kMinNewbornWeightKg = 0.3;

// Sorted, searched by binary search.
constexpr std::array<std::string_view, 7> kDischargeTypes{"1", "2", "3", "4", "5", "8", "9"};
static_assert(std::all_of(kDischargeTypes.begin(), kDischargeTypes.end(),
                          [](std::string_view t) { return t.size() == 1; }));

bool valid_discharge_type(const GroupCase& c) {
  if (!c.disch_type) return false;
  // A one-byte text, the form of nearly every claim's type, has nothing to
  // trim (a lone white space byte trims to nothing, which is no type
  // either), and every type is one byte.
  if (c.disch_type->size() == 1) {
    const char ch = (*c.disch_type)[0];
    return std::any_of(kDischargeTypes.begin(), kDischargeTypes.end(),
                       [ch](std::string_view t) { return t[0] == ch; });
  }
  std::string_view d = records::trim_white_space(*c.disch_type);
  return std::binary_search(kDischargeTypes.begin(), kDischargeTypes.end(), d);
}

// `out` becomes the `count` texts that `text_at` gives, its strings
// overwritten in place: a list kept from grouping to grouping keeps their
// room.
template <class Texts>
void assign_texts(std::vector<std::string>& out, std::size_t count, Texts&& text_at) {
  if (out.size() > count) out.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i < out.size())
      out[i].assign(text_at(i));
    else
      out.emplace_back(text_at(i));
  }
}

void assign_warning_texts(std::vector<std::string>& out, std::uint64_t mask) {
  std::array<std::string_view, kWarnings.size()> texts;
  std::size_t n = 0;
  for (const WarningDef& w : kWarnings)
    if (mask & w.bit) texts[n++] = w.text;
  assign_texts(out, n, [&](std::size_t i) { return texts[i]; });
}

// Grouping writes either result: the grouper's own, or the outcome the rest
// of the system reads, straight into a caller's outcome without a copy in
// between. The outcome keeps the low 32 bits of the level and the stay.
template <class R>
constexpr bool kFullResult = std::is_same_v<R, GroupResult>;

template <class R>
void set_numbers(R& r, double rw, double adjrw, std::int64_t pcl, std::int64_t los, bool valid) {
  r.rw = rw;
  r.adjrw = adjrw;
  if constexpr (kFullResult<R>) {
    r.pcl = pcl;
    r.los = los;
  } else {
    r.pcl = static_cast<std::int32_t>(static_cast<std::uint32_t>(pcl));
    r.los = static_cast<std::int32_t>(static_cast<std::uint32_t>(los));
  }
  r.valid = valid;
}

// Every field of `r` is set here (the result may hold an earlier grouping).
template <class R>
void set_error_result(R& r, std::int64_t number, std::string_view text, std::string_view drg,
                      std::int64_t los, std::uint64_t mask) {
  r.drg.assign(drg);
  r.drg_name.clear();
  r.mdc.clear();
  if (r.errors.size() != 1) r.errors.resize(1);
  r.errors[0].clear();
  fmt::format_to(std::back_inserter(r.errors[0]), "Err {}: {}", number, text);
  assign_warning_texts(r.warnings, mask);
  set_numbers(r, 0, 0, 0, los, false);
  if constexpr (kFullResult<R>) {
    r.rw0d = r.wtlos = 0;
    r.ot = 0;
    r.error_code = number;
    r.warning_mask = mask;
  }
}

template <class R>
void set_error_result(R& r, std::int64_t number, std::int64_t los, std::uint64_t mask) {
  const ErrorDef& e = kErrors[static_cast<std::size_t>(number - 1)];
  set_error_result(r, number, e.text, e.drg, los, mask);
}

// A row's age limits reject the patient (years, then days when the row has
// a minimum in days).
bool age_outside(const GroupCase& c, const Icd10Row& row, std::int64_t years) {
  if (years < row.agemin || years > row.agemax) return true;
  return row.agedmin > 0 && age_in_days_or_years(c, years) < row.agedmin;
}

// The text_hash of each of the case's own codes, taken once: the rows are
// prefetched by it and then looked up by it, so no code is hashed twice.
// The lists hold at most kMaxSecondaryCodes and kMaxProcedures codes.
struct CaseCodeHashes {
  std::uint64_t principal = 0;
  std::array<std::uint64_t, kMaxSecondaryCodes> secondary{};
  std::array<std::uint64_t, kMaxProcedures> procedure{};
};

void hash_case_codes(std::string_view principal, const std::vector<std::string>& secondary,
                     const std::vector<std::string>& procedures, CaseCodeHashes& h) {
  h.principal = text_hash(principal);
  const std::size_t ns = std::min(secondary.size(), kMaxSecondaryCodes);
  const std::size_t np = std::min(procedures.size(), kMaxProcedures);
  for (std::size_t i = 0; i < ns; ++i) h.secondary[i] = text_hash(secondary[i]);
  for (std::size_t i = 0; i < np; ++i) h.procedure[i] = text_hash(procedures[i]);
}

// The warning bit of one secondary code whose icd10_rows row is `row`
// (null when it has none), 0 when the grouping uses the code. An external
// cause (V, W, X, Y) outside the table is passed over without a warning.
std::uint64_t secondary_warning(const GroupCase& c, std::string_view code, const Icd10Row* row,
                                std::string_view principal, std::optional<std::int64_t> years) {
  if (row == nullptr) {
    bool external_cause = !code.empty() && (code[0] == 'V' || code[0] == 'W' || code[0] == 'X' || code[0] == 'Y');
    return external_cause ? std::uint64_t{0} : std::uint64_t{kWarnSecondaryInvalid};
  }
  if (code == principal) return kWarnSecondaryInvalid;
  if (sex_conflicts(c, row->sex)) return kWarnSecondarySex;
  if (years) {
    if (*years < row->agemin || *years > row->agemax) return kWarnSecondaryAge;
    if (row->agedmin >= 1 && age_in_days_or_years(c, *years) < row->agedmin) return kWarnSecondaryAge;
  }
  return 0;
}

std::uint64_t collect_warnings(const GroupCase& c, const GrouperTables& t,
                               std::string_view principal,
                               const std::vector<std::string>& secondary,
                               const std::vector<std::string>& procedures,
                               const CaseCodeHashes& hashes,
                               std::optional<std::int64_t> years, const CaseDates& dates,
                               std::vector<const Icd10Row*>& secondary_rows,
                               std::vector<const ProcRow*>& procedure_rows) {
  std::uint64_t mask = 0;
  secondary_rows.clear();
  procedure_rows.clear();
  for (std::size_t i = 0; i < secondary.size(); ++i) {
    const std::string& code = secondary[i];
    auto it = i < kMaxSecondaryCodes ? t.icd10_rows.find(code, hashes.secondary[i]) : t.icd10_rows.find(code);
    const Icd10Row* row = it == t.icd10_rows.end() ? nullptr : &it->second;
    secondary_rows.push_back(row);
    mask |= secondary_warning(c, code, row, principal, years);
  }
  for (std::size_t i = 0; i < procedures.size(); ++i) {
    const std::string& code = procedures[i];
    auto it = i < kMaxProcedures ? t.proc_rows.find(code, hashes.procedure[i]) : t.proc_rows.find(code);
    procedure_rows.push_back(it == t.proc_rows.end() ? nullptr : &it->second);
    if (it == t.proc_rows.end())
      mask |= kWarnProcedureInvalid;
    else if (sex_conflicts(c, it->second.sex))
      mask |= kWarnProcedureSex;
  }
  if (!valid_case_sex(c)) mask |= kWarnSexMissing;
  if (!valid_discharge_type(c)) mask |= kWarnDischargeType;
  if (!dates.admit_ymd) mask |= kWarnAdmitDate;
  if (!dates.discharge_ymd) mask |= kWarnDischargeDate;
  return mask;
}

// The smallest error number of the case, 0 when it can be grouped.
// `principal_row` receives the principal code's icd10_rows row (null when
// none).
std::int64_t first_error(const GroupCase& c, const GrouperTables& t, std::string_view principal,
                         std::uint64_t principal_hash, std::optional<std::int64_t> years,
                         const Icd10Row*& principal_row) {
  std::int64_t found = 0;
  auto add = [&](std::int64_t n) {
    if (found == 0 || n < found) found = n;
  };
  const Icd10Row*& row = principal_row;
  row = nullptr;
  if (principal.empty()) {
    add(1);
  } else if (auto it = t.icd10_rows.find(principal, principal_hash); it == t.icd10_rows.end()) {
    add(2);
  } else {
    row = &it->second;
    if (row->accpdx != "Y") add(3);
  }
  if (!years || *years < 0 || *years > kMaxAgeYears)
    add(6);
  else if (row && age_outside(c, *row, *years))
    add(4);
  if (row && row->sex.size() == 1 && (row->sex == "M" || row->sex == "F")) {
    if (!valid_case_sex(c))
      add(7);
    else if (*c.sex != row->sex)
      add(5);
  }
  bool newborn = (c.age_days && *c.age_days < 28) ||
                 (!c.age_days && years && age_in_days_or_years(c, *years) <= 27);
  if (newborn && newborn_weight_kg(c) < kMinNewbornWeightKg) add(10);
  if (c.los < 0) add(9);
  return found;
}

// The dagger/asterisk swap: the principal dagger code changes places with
// its asterisk when that is the first valid secondary code.
// `valid` is valid_secondary_codes of the case.
// `principal_hash` is the text_hash of `principal`.
bool swap_dagger(GroupCase& c, const GrouperTables& t, std::string& principal, std::uint64_t principal_hash,
                 const std::vector<std::string>& valid) {
  if (t.a1_swap.empty()) return false;
  auto it = t.a1_swap.find(principal, principal_hash);
  if (it == t.a1_swap.end()) return false;
  if (valid.empty() || !it->second.contains(valid.front())) return false;
  const std::string asterisk = valid.front();
  for (GroupDiagnosis& d : c.diagnoses)
    if (d.dtype == 1 && strip_code(d.code) == principal) {
      d.code = asterisk;
      break;
    }
  for (GroupDiagnosis& d : c.diagnoses)
    if (d.dtype != 1 && strip_code(d.code) == asterisk) {
      d.code = principal;
      break;
    }
  principal = asterisk;
  return true;
}

// Starts fetching every table row a grouping reads for the case's own
// codes, all at once: looked up one after another, each row of a large
// table would wait out its own trip to memory. The slots are requested
// first, then the entries they point at. Only a hint: nothing read changes.
void prefetch_case_rows(const GrouperTables& t, bool female, const std::vector<std::string>& secondary,
                        const std::vector<std::string>& procedures, const CaseCodeHashes& hashes) {
  const std::size_t ns = std::min(secondary.size(), kMaxSecondaryCodes);
  const std::size_t np = std::min(procedures.size(), kMaxProcedures);
  auto each = [&](auto&& ask) {
    ask(t.a1_swap, hashes.principal);
    ask(t.crosswalk_dc, hashes.principal);
    ask(t.dc_medical, hashes.principal);
    // A woman's codes are read from the female rows first, unless their
    // rows are marked: the few that differ are then fetched when read.
    ask(t.icd10_rows, hashes.principal);
    if (!t.female_rows_marked) ask(t.icd10_rows_female, hashes.principal);
    for (std::size_t i = 0; i < ns; ++i) {
      ask(t.icd10_rows, hashes.secondary[i]);
      if (female && !t.female_rows_marked) ask(t.icd10_rows_female, hashes.secondary[i]);
    }
    for (std::size_t i = 0; i < np; ++i) {
      ask(t.proc_rows, hashes.procedure[i]);
    }
  };
  each([](const auto& map, std::uint64_t h) { map.prefetch_slot(h); });
  each([](const auto& map, std::uint64_t h) { map.prefetch_entry(h); });
}

}  // namespace

std::string_view warning_text(std::uint64_t bit) {
  for (const WarningDef& w : kWarnings)
    if (w.bit == bit) return w.text;
  return {};
}

namespace {

// group() on a case it may change (the dagger/asterisk swap rewrites its
// codes): group_record hands it a reused case instead of a fresh copy. The
// result (a GroupResult or a GroupOutcome) is written into `r`, every field
// of it, reusing the room its texts and lists have.
template <class R>
void group_case(GroupCase& c, const GrouperTables& t, GroupTrace* trace, R& r) {
  if (trace) *trace = GroupTrace{};
  std::string principal = principal_code(c);
  // The lists of one thread, refilled for every case. Nothing below groups
  // another case while they are in use.
  thread_local std::vector<std::string> secondary_buffer, procedure_buffer;
  // The row of each secondary and procedure code, looked up once for the
  // warnings and again read by the valid codes and the context.
  thread_local std::vector<const Icd10Row*> secondary_rows;
  thread_local std::vector<const ProcRow*> procedure_rows;
  fill_secondary_list(c, secondary_buffer);
  fill_procedure_list(c, procedure_buffer);
  const std::vector<std::string>& secondary = secondary_buffer;
  const std::vector<std::string>& procedures = procedure_buffer;
  // The dates, the stay and the leave days are left alone by the swap below.
  const CaseDates dates = read_case_dates(c);
  const std::optional<std::int64_t> years = age_in_years(c, dates);
  const std::int64_t los = length_of_stay(c, dates);
  CaseCodeHashes hashes;
  hash_case_codes(principal, secondary, procedures, hashes);
  prefetch_case_rows(t, c.sex && *c.sex == "F", secondary, procedures, hashes);

  const std::uint64_t mask = collect_warnings(c, t, principal, secondary, procedures, hashes, years, dates,
                                              secondary_rows, procedure_rows);
  const Icd10Row* principal_row = nullptr;
  if (std::int64_t e = first_error(c, t, principal, hashes.principal, years, principal_row))
    return set_error_result(r, e, los, mask);

  // The context's lists live in room this thread keeps; they go back to it
  // on every way out of this function.
  thread_local ContextRoom room;
  fill_valid_secondary_codes(c, principal, secondary, secondary_rows, years, room.sdx, &room.sdx_rows);
  const bool swapped = swap_dagger(c, t, principal, hashes.principal, room.sdx);
  if (swapped) fill_valid_secondary_codes(c, t, principal, secondary_list(c), years, room.sdx, &room.sdx_rows);
  GroupContext built = build_group_context(c, t, procedures, procedure_rows, years, los, room);
  struct ReturnRoom {
    GroupContext& ctx;
    ~ReturnRoom() { return_room(ctx, room); }
  } return_room_on_exit{built};
  // The principal's row as validation found it, unless the swap changed
  // the principal code. `principal` is not changed below.
  built.principal = principal;
  built.principal_row = swapped ? find_icd10_row(t, principal) : principal_row;
  built.has_principal_row = true;
  const GroupContext& ctx = built;

  // The crosswalk partner: a hint for the DC assignment and a fallback DC.
  std::optional<std::string> hint_mdc, hint_pdc;
  const CrosswalkEntry* fallback = nullptr;
  const std::uint64_t principal_hash = swapped ? text_hash(principal) : hashes.principal;
  if (auto cw = t.crosswalk_dc.find(principal, principal_hash); cw != t.crosswalk_dc.end()) {
    const std::string* partner = nullptr;
    for (const std::string& s : ctx.sdx)
      if (s != principal && cw->second.contains(s) && (!partner || s > *partner)) partner = &s;
    if (partner) {
      const Icd10Row* row = icd_row_for_sex(t, ctx.female, principal);
      if (row && row->mdc == "25") {
        hint_mdc = row->mdc;
        hint_pdc = row->pdc;
      } else {
        if (row) {
          hint_mdc = row->mdc;
          hint_pdc = row->pdc;
        }
        fallback = &cw->second.find(*partner)->second;
        bool surgical = std::any_of(ctx.all_procedures.begin(), ctx.all_procedures.end(),
                                    [&](const std::string& p) {
                                      auto pr = t.proc_rows.find(p);
                                      return pr != t.proc_rows.end() && pr->second.drguse == 1;
                                    });
        if (surgical) {
          GroupCase bare = c;
          bare.procedures.clear();
          const GroupContext bare_ctx = build_group_context(bare, t, {}, years, ctx.sdx, ctx.los);
          if (assign_mdc_dc(t, ctx, principal, std::nullopt, std::nullopt).dc !=
              assign_mdc_dc(t, bare_ctx, principal, std::nullopt, std::nullopt).dc) {
            hint_mdc.reset();
            hint_pdc.reset();
            fallback = nullptr;
          }
        }
      }
    }
  }

  const char* decided_by = "";
  DcChoice choice = assign_mdc_dc(t, ctx, principal, hint_mdc, hint_pdc, &decided_by);
  bool used_fallback = false;
  if (choice.dc.empty() && fallback && !fallback->dc.empty()) {
    choice = DcChoice{fallback->dc, fallback->pcl};
    used_fallback = true;
    decided_by = "crosswalk fallback";
  }
  if (trace) {
    *trace = GroupTrace{principal,         swapped,   hint_mdc.value_or(""), hint_pdc.value_or(""),
                        hint_mdc.has_value(), used_fallback, decided_by, choice.dc, choice.level, 0, true};
  }
  if (choice.dc.empty()) {
    if (!valid_case_sex(c)) {
      return set_error_result(r, 7, ctx.los, mask);
    } else if (valid_discharge_type(c)) {
      return set_error_result(r, 2, kNoDcText, "26509", ctx.los, mask);
    } else {
      return set_error_result(r, 8, ctx.los, mask);
    }
  }

  const std::int64_t pcl = complication_level(t, ctx, choice.dc, choice.level, principal);
  const std::int64_t level = drg_level(t, choice.dc, pcl);
  if (trace) trace->pcl = pcl;
  // The DRG is written where the result keeps it: the DC and the digit.
  std::string& drg = r.drg;
  drg.assign(choice.dc);
  fmt::format_to(std::back_inserter(drg), "{}", level);
  auto row_it = t.drg_rows.find(drg);
  if (row_it == t.drg_rows.end()) {
    const std::string text = fmt::format("no DRG {}", drg);
    return set_error_result(r, 2, text, "", ctx.los, mask);
  }
  const DrgRow& row = row_it->second;

  set_numbers(r, row.rw, adjusted_rw(row, drg, ctx.los), level, ctx.los, true);
  r.drg_name.assign(row.drgname);
  r.mdc.assign(row.mdc);
  r.errors.clear();
  assign_warning_texts(r.warnings, mask);
  if constexpr (kFullResult<R>) {
    r.rw0d = row.rw0d;
    r.wtlos = row.wtlos;
    r.ot = row.ot;
    r.error_code = 0;
    r.warning_mask = mask;
  }
}

// `to` becomes a copy of `from`. A text no longer than the one `to` holds
// (the dates, and most codes of a case against those of the case grouped
// before it in the same place) is copied in place byte by byte: assigning a
// std::string calls into the library twice for these few bytes.
void copy_text(std::string& to, std::string_view from) {
  constexpr std::size_t kShort = 16;
  const std::size_t n = from.size();
  if (n > to.size() || n > kShort) {
    to.assign(from);
    return;
  }
  to.erase(n);
  char* out = to.data();
  for (std::size_t i = 0; i < n; ++i) out[i] = from[i];
}

void copy_text(std::optional<std::string>& to, const std::optional<std::string>& from) {
  if (!from)
    to.reset();
  else if (to)
    copy_text(*to, *from);
  else
    to.emplace(*from);
}

// Fills `c` as make_group_case does, reusing the room its vectors and texts
// already have: a case grouped after another allocates nothing for its
// codes. The admission number is left out (grouping never reads it).
void fill_group_case(GroupCase& c, const records::Record& record) {
  c.age = record.age ? std::optional<std::int64_t>(*record.age) : std::nullopt;
  c.age_days = record.age_days;
  c.adm_w = record.adm_w;
  c.leaveday = record.leaveday;
  c.diagnoses.resize(record.diagnoses.size());
  for (std::size_t i = 0; i < record.diagnoses.size(); ++i) {
    copy_text(c.diagnoses[i].code, record.diagnoses[i].code);
    c.diagnoses[i].dtype = record.diagnoses[i].dtype;
  }
  c.procedures.resize(record.procedures.size());
  for (std::size_t i = 0; i < record.procedures.size(); ++i) {
    const std::string& code = record.procedures[i].code;
    if (internal::is_plain_code(code))
      copy_text(c.procedures[i], code);
    else
      c.procedures[i] = records::normalize_code(code);
  }
  copy_text(c.sex, record.sex);
  copy_text(c.admit, record.admit);
  copy_text(c.discharge, record.discharge);
  copy_text(c.time_adm, record.time_adm);
  copy_text(c.time_dsc, record.time_dsc);
  copy_text(c.disch_type, record.disch_type);
  c.los = record.los;
}

}  // namespace

GroupResult group(GroupCase c, const GrouperTables& t, GroupTrace* trace) {
  GroupResult r;
  group_case(c, t, trace, r);
  return r;
}

GroupCase make_group_case(const records::Record& record) {
  GroupCase c;
  fill_group_case(c, record);
  c.an = record.an;
  return c;
}

std::uint64_t secondary_code_warning(const GrouperTables& tables, const records::Record& record,
                                    std::string_view code) {
  const GroupCase c = make_group_case(record);
  const std::string stripped = strip_code(code);
  const auto it = tables.icd10_rows.find(stripped);
  return secondary_warning(c, stripped, it == tables.icd10_rows.end() ? nullptr : &it->second, principal_code(c),
                           age_in_years(c, read_case_dates(c)));
}

GroupOutcome to_outcome(const GroupResult& r) {
  return GroupOutcome{r.drg, r.drg_name, r.mdc, r.errors, r.warnings, r.rw, r.adjrw,
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(r.pcl)),
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(r.los)), r.valid};
}

namespace {

// `out` becomes the refusal of an admission whose dates cannot be real:
// no DRG, the one error `fault`, no warnings, nothing computed.
void set_date_refusal(GroupOutcome& out, std::string fault) {
  out.drg.clear();
  out.drg_name.clear();
  out.mdc.clear();
  out.errors.assign(1, std::move(fault));
  out.warnings.clear();
  out.rw = out.adjrw = 0;
  out.pcl = out.los = 0;
  out.valid = false;
}

}  // namespace

Result<GroupOutcome, std::string> group_record(const GrouperTables& tables,
                                               const records::Record& record) {
  const records::CalendarDate day = run_day();
  if (std::optional<DateFault> fault = admission_date_fault(record, day)) {
    GroupOutcome refused;
    set_date_refusal(refused, date_fault_text(*fault, day));
    return refused;
  }
  // One case per thread, refilled for each record.
  thread_local GroupCase scratch;
  fill_group_case(scratch, record);
  GroupResult r;
  group_case(scratch, tables, nullptr, r);
  // The result is dropped here: its texts move into the outcome.
  return GroupOutcome{std::move(r.drg),
                      std::move(r.drg_name),
                      std::move(r.mdc),
                      std::move(r.errors),
                      std::move(r.warnings),
                      r.rw,
                      r.adjrw,
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(r.pcl)),
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(r.los)),
                      r.valid};
}


void group_record(const GrouperTables& tables, const records::Record& record, GroupOutcome& out) {
  const records::CalendarDate day = run_day();
  if (std::optional<DateFault> fault = admission_date_fault(record, day)) {
    return set_date_refusal(out, date_fault_text(*fault, day));
  }
  // One case per thread, refilled for each record; the texts are written
  // into the room `out` already has.
  thread_local GroupCase scratch;
  fill_group_case(scratch, record);
  group_case(scratch, tables, nullptr, out);
}

}  // namespace kavrin::grouper
