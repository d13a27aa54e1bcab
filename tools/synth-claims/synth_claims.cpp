/*
 * Builds a seeded random set of linked claim tables in memory and writes them to a folder. One
 * generator serves the whole run: patients are made first, then each admission picks a patient and
 * adds rows that share its HN, AN or SEQ. Since the draws form a single sequence, adding, removing
 * or moving one changes the values after it for the same seed. The lean form draws fewer rows and
 * loses its extra columns only at the end. Writing is a separate step that takes the finished
 * tables and picks the file format and encoding.
 */
#include "synth_claims.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ingest/claim_fields.h"
#include "ingest/table_writer.h"

namespace kavrin::synth {
namespace {

// splitmix64: a fixed generator, so that a seed gives the same export on
// every platform and standard library.
class Rng {
 public:
  // Any seed will do, 0 included, because `next` advances the state before it mixes.
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // Only the addition changes the state; the mixing below works on the copy `z`. The increment
    // is odd, so the state passes through all 2^64 values before it repeats. The unsigned
    // wrap-around is intended.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  std::int64_t range(std::int64_t lo, std::int64_t hi) {
    // Requires lo <= hi: with hi = lo - 1 the divisor would be 0. For range(1, 6) the remainder is
    // 0 to 5, and adding lo gives 1 to 6.
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // The draw is 0 to 99, so 30 is true for 0 to 29, 0 is never true and 100 always. One draw is
  // used whatever the result.
  bool chance(int percent) { return range(0, 99) < percent; }
  // Takes the length from the array type, so a list can grow without a change at its callers,
  // though the same seed then picks other entries. N must not be 0.
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& a) { return a[static_cast<std::size_t>(range(0, N - 1))]; }

 private:
  std::uint64_t state_;
};

// ICD-10 codes without the dot: J18.9 is written J189.
constexpr std::array<std::string_view, 48> kDiagnoses = {
    "J189", "J440", "J441", "J960", "I10", "I500", "I639", "I214", "I48", "E119", "E1165",
    "E871", "E876", "N179", "N390", "A419", "A09", "A90", "A91", "K359", "K802", "K922",
    "K746", "O800", "O820", "O342", "O639", "P599", "P071", "P220", "S7200", "S0600",
    "S5250", "C349", "C509", "C180", "D649", "D509", "R568", "G409", "F100", "L031",
    "B349", "T814", "Z380", "Z511", "H251", "M1716"};
// Procedure codes as text without the dot, so that the leading zero of "0331" survives and "740"
// can be shorter than the rest.
constexpr std::array<std::string_view, 32> kProcedures = {
    "9904", "9915", "9925", "9671", "9672", "9604", "3893", "3891", "8703", "8741", "8872",
    "4701", "4709", "5123", "7359", "740", "7534", "6639", "7936", "8151", "8154", "0331",
    "3995", "5491", "4516", "4513", "3722", "9390", "9396", "8607", "8622", "1341"};
constexpr std::array<std::string_view, 12> kFirstNames = {
    "สมชาย", "สมหญิง", "ประเสริฐ", "วิไลวรรณ", "สุนทร", "มาลี", "บุญมี", "จันทร์เพ็ญ",
    "ธนากร", "พิมพ์ชนก", "อรุณ", "ศิริพร"};
constexpr std::array<std::string_view, 10> kLastNames = {
    "ใจดี", "รักไทย", "ศรีสุข", "บุญมา", "แก้วมณี", "ทองคำ", "สุขสวัสดิ์", "วงศ์ใหญ่",
    "พรหมมา", "ชัยมงคล"};
constexpr std::array<std::string_view, 4> kTitles = {"นาย", "นาง", "นางสาว", "ด.ช."};
// The views point at string literals, which live as long as the program. `price` is for one unit;
// the DRU rows multiply it by the quantity.
struct DrugItem {
  std::string_view code;
  std::string_view std_code;
  std::string_view name;
  std::string_view unit;
  double price;
};
constexpr std::array<DrugItem, 10> kDrugs = {{
    {"1000012", "100290000003210112058392", "พาราเซตามอล 500 มก.", "เม็ด", 1.0},
    {"1000031", "101116000003210112051234", "อะม็อกซีซิลลิน 500 มก.", "แคปซูล", 2.5},
    {"1000047", "100789000001111111115678", "เซฟไตรอะโซน 1 กรัม ฉีด", "ขวด", 45.0},
    {"1000055", "100564000003211111119876", "โอเมพราโซล 20 มก.", "แคปซูล", 1.5},
    {"1000068", "100432000003210112054321", "เมทฟอร์มิน 500 มก.", "เม็ด", 0.8},
    {"1000072", "100998000001111111112468", "โซเดียมคลอไรด์ 0.9% 1000 มล.", "ถุง", 35.0},
    {"1000089", "100111000003210112051357", "อะมลอดิปีน 5 มก.", "เม็ด", 0.6},
    {"1000093", "100222000001111111117531", "อินซูลิน NPH 10 มล.", "ขวด", 120.0},
    {"1000101", "100333000003210112059753", "ฟูโรซีไมด์ 40 มก.", "เม็ด", 0.5},
    {"1000115", "100444000001111111113579", "มอร์ฟีน 10 มก./มล. ฉีด", "หลอด", 18.0},
}};
constexpr std::array<std::string_view, 6> kSigTexts = {
    "รับประทานครั้งละ 1 เม็ด วันละ 3 ครั้ง หลังอาหาร",
    "รับประทานครั้งละ 1 เม็ด ก่อนนอน",
    "ฉีดเข้าหลอดเลือดดำ วันละ 1 ครั้ง",
    "รับประทานครั้งละ 1 แคปซูล ก่อนอาหารเช้า",
    "หยดเข้าหลอดเลือดดำ 100 มล./ชม.",
    "ใช้เมื่อมีอาการปวด ทุก 4-6 ชั่วโมง"};
constexpr std::array<std::string_view, 8> kChargeItems = {"11", "21", "31", "41", "51", "61", "71", "81"};
constexpr std::array<std::string_view, 4> kInscl = {"UCS", "SSS", "OFC", "LGO"};
constexpr std::array<std::string_view, 5> kWards = {"อายุรกรรมชาย", "อายุรกรรมหญิง", "ศัลยกรรม",
                                                    "สูติกรรม", "กุมารเวชกรรม"};

// Makes an empty table from a header with names split at '|'. For "AN|DIAG" the first bar is at 2,
// giving "AN"; the search from 3 finds none, so the rest, "DIAG", is the last column.
ingest::TableFile table(std::string_view header) {
  ingest::TableFile t;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = header.find('|', start);
    t.columns.emplace_back(header.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return t;
}

// Days since 1970-01-01 as YYYYMMDD: day 0 gives 19700101. The sum is done in eras of 400 years,
// 146097 days each, with years that begin on 1 March so that a leap day comes last in its year.
std::string date_text(std::int64_t days_since_epoch) {
  // civil_from_days (Howard Hinnant).
  std::int64_t z = days_since_epoch + 719468;
  // Integer division rounds toward zero; the shift makes it round down for negative `z`, so z = -1
  // falls in era -1 and `doe` stays within 0 to 146096.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March as 0. For day 0 of 1970, doy is 306, so mp = 1532 / 153 = 10, d =
  // 306 - 306 + 1 = 1 and m = 10 - 9 = 1.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so 1969 becomes 1970 in that
  // example.
  if (m <= 2) ++y;
  return fmt::format("{:04}{:02}{:02}", y, m, d);
}

std::string time_text(Rng& rng) { return fmt::format("{:02}{:02}", rng.range(0, 23), rng.range(0, 59)); }

// Two decimals with a point, as fmt ignores the locale unless asked. The admission weight uses it
// as well.
std::string money(double v) { return fmt::format("{:.2f}", v); }

// Rows per admission: [lo, hi] ranges and percentages of admissions.
struct AdmissionShape {
  // Counts without a `_lo` field start at 0. The constants below fill the fields by position, so
  // the field order is part of their meaning.
  int diagnoses_lo, diagnoses_hi, procedures_hi, charges_lo, charges_hi, drugs_lo, drugs_hi, devices_hi;
  int leave_percent, refer_percent, accident_percent, outpatient_percent;
};
// Read as 1 to 6 diagnoses, up to 4 procedures, 3 to 8 charges, 2 to 8 drugs, up to 3 devices,
// then 10% leave, 20% referral, 5% accident and 30% outpatient. diagnoses_lo has to stay at 1 or
// more, because the first diagnosis row is the one that gets DXTYPE 1.
constexpr AdmissionShape kFullShape{1, 6, 4, 3, 8, 2, 8, 3, 10, 20, 5, 30};
constexpr AdmissionShape kLeanShape{1, 5, 2, 2, 4, 0, 3, 1, 10, 10, 5, 10};

// The columns of the lean export, per kind: those the record builder reads
// and the keys that tie a row to its admission or patient (for the tables
// it does not read, a few leading columns of the standard layout).
const std::map<std::string, std::vector<std::string_view>>& lean_columns() {
  // Each kind made by generate_claim_tables needs an entry, since the lookup there uses `at`,
  // which throws for a missing one. The names must match that table's header exactly, and their
  // order here is the column order of the lean table.
  static const std::map<std::string, std::vector<std::string_view>> columns = {
      {"ADP", {"AN", "DATEOPD", "TYPE", "CODE", "QTY", "RATE"}},
      {"AER", {"AN", "AUTHAE", "AEDATE", "AETIME", "AETYPE"}},
      {"CHA", {"AN", "DATE", "CHRGITEM", "AMOUNT"}},
      {"CHT", {"AN", "DATE", "TOTAL", "PAID"}},
      {"DRU", {"AN", "DATE_SERV", "DID", "DIDNAME", "AMOUNT", "DIDSTD", "UNIT", "UNIT_PACK", "USE_STATUS",
               "SIGCODE", "SIGTEXT"}},
      {"IDX", {"AN", "DIAG", "DXTYPE", "DRDX"}},
      {"INS", {"HN", "INSCL", "AN"}},
      {"IOP", {"AN", "OPER", "DROPID", "DATEIN", "TIMEIN", "DATEOUT", "TIMEOUT"}},
      {"IPD", {"HN", "AN", "DATEADM", "TIMEADM", "DATEDSC", "TIMEDSC", "DISCHS", "DISCHT", "WARDDSC", "ADM_W",
               "SVCTYPE"}},
      {"IRF", {"AN", "REFER", "REFERTYPE"}},
      {"LVD", {"AN", "DATEOUT", "DATEIN", "QTYDAY"}},
      {"ODX", {"HN", "DATEDX", "DIAG", "DXTYPE"}},
      {"OOP", {"HN", "DATEOPD", "OPER"}},
      {"OPD", {"HN", "CLINIC", "DATEOPD", "SEQ"}},
      {"ORF", {"HN", "DATEOPD", "REFER"}},
      {"PAT", {"HCODE", "HN", "CHANGWAT", "AMPHUR", "DOB", "SEX"}},
  };
  return columns;
}

// The table with only `keep`, in that order. Requires: every name of `keep`
// is a column of `t`.
ingest::TableFile keep_columns(const ingest::TableFile& t, const std::vector<std::string_view>& keep) {
  // Source position of each kept column, found once instead of for each row. A name that is not in
  // `t` would give the position one past the last column.
  std::vector<std::size_t> from;
  ingest::TableFile out;
  for (std::string_view name : keep) {
    from.push_back(static_cast<std::size_t>(std::find(t.columns.begin(), t.columns.end(), name) - t.columns.begin()));
    out.columns.emplace_back(name);
  }
  // One buffer for all rows; each pass overwrites every cell before the row is appended.
  std::vector<std::string_view> cells(keep.size());
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    const ingest::TableRowView row = t.rows[r];
    for (std::size_t c = 0; c < from.size(); ++c) cells[c] = row.get(from[c]);
    out.rows.append_row(std::span<const std::string_view>(cells));
  }
  return out;
}

}  // namespace

// The rows below are plain lists of cells matched to the headers by position only, so a change to
// a header string needs the same change in each `add` for that kind. Unused columns are given as
// "" to keep the later ones in place.
std::map<std::string, ingest::TableFile> generate_claim_tables(const SynthOptions& options) {
  Rng rng(options.seed);
  const AdmissionShape& shape = options.lean ? kLeanShape : kFullShape;
  std::map<std::string, ingest::TableFile> t;
  t["INS"] = table("HN|INSCL|SUBTYPE|CID|DATEIN|DATEEXP|HOSPMAIN|HOSPSUB|GOVCODE|GOVNAME|PERMITNO|DOCNO|OWNRPID|OWNNAME|AN|SEQ|SUBINSCL|RELINSCL|HTYPE");
  t["PAT"] = table("HCODE|HN|CHANGWAT|AMPHUR|DOB|SEX|MARRIAGE|OCCUPA|NATION|PERSON_ID|NAMEPAT|TITLE|FNAME|LNAME|IDTYPE");
  t["OPD"] = table("HN|CLINIC|DATEOPD|TIMEOPD|SEQ|UUC");
  t["ORF"] = table("HN|DATEOPD|CLINIC|REFER|REFERTYPE|SEQ");
  t["ODX"] = table("HN|DATEDX|CLINIC|DIAG|DXTYPE|DRDX|PERSON_ID|SEQ");
  t["OOP"] = table("HN|DATEOPD|CLINIC|OPER|DROPID|PERSON_ID|SEQ");
  t["IPD"] = table("HN|AN|DATEADM|TIMEADM|DATEDSC|TIMEDSC|DISCHS|DISCHT|WARDDSC|DEPT|ADM_W|UUC|SVCTYPE");
  t["IRF"] = table("AN|REFER|REFERTYPE");
  t["IDX"] = table("AN|DIAG|DXTYPE|DRDX");
  t["IOP"] = table("AN|OPER|OPTYPE|DROPID|DATEIN|TIMEIN|DATEOUT|TIMEOUT");
  t["CHT"] = table("HN|AN|DATE|TOTAL|PAID|PTTYPE|PERSON_ID|SEQ");
  t["CHA"] = table("HN|AN|DATE|CHRGITEM|AMOUNT|PERSON_ID|SEQ");
  t["AER"] = table("HN|AN|DATEOPD|AUTHAE|AEDATE|AETIME|AETYPE|REFER_NO|REFMAINI|IREFTYPE|REFMAINO|OREFTYPE|UCAE|EMTYPE|SEQ");
  t["ADP"] = table("HN|AN|DATEOPD|TYPE|CODE|QTY|RATE|SEQ|CAGCODE|DOSE|CA_TYPE|SERIALNO|TOTCOPAY|USE_STATUS|TOTAL|QTYDAY|TMLTCODE|STATUS1|BI|CLINIC|ITEMSRC|PROVIDER|GRAVIDA|GA_WEEK|DCIP|LMP");
  t["LVD"] = table("SEQLVD|AN|DATEOUT|TIMEOUT|DATEIN|TIMEIN|QTYDAY");
  t["DRU"] = table("HCODE|HN|AN|CLINIC|PERSON_ID|DATE_SERV|DID|DIDNAME|AMOUNT|DRUGPRICE|DRUGCOST|DIDSTD|UNIT|UNIT_PACK|SEQ|DRUGREMARK|PA_NO|TOTCOPAY|USE_STATUS|TOTAL|SIGCODE|SIGTEXT");

  const std::string hcode = "10670";
  const std::int64_t first_day = ingest::days_from_civil({2024, 1, 1});
  // About five admissions for every four patients.
  const std::uint64_t patients = std::max<std::uint64_t>(1, options.admissions * 4 / 5);
  // Kept from the patient loop so that the rows of an admission repeat the CID of the patient's
  // PAT row.
  std::vector<std::string> patient_cid(patients);
  for (std::uint64_t p = 0; p < patients; ++p) {
    // Patient 0 is "000100000". The admission loop rebuilds the HN with the same formula, so both
    // have to change together.
    std::string hn = fmt::format("{:09}", 100000 + p);
    // The sum runs from 1100000000000 to 9999999999999, so it has 13 digits without padding.
    std::string cid = fmt::format("{:013}", 1100000000000ull + rng.next() % 8900000000000ull);
    patient_cid[p] = cid;
    bool male = rng.chance(50);
    // Counted back from the first possible admission day, so no patient is born after being
    // admitted.
    std::int64_t dob = first_day - rng.range(0, 95 * 365);
    // `kind` must be one of the tables set up above: operator[] would quietly create a table
    // without columns for a misspelt one.
    auto add = [&](std::string kind, std::vector<std::string> row) { t[kind].rows.push_back(std::move(row)); };
    add("PAT", {hcode, hn, "10", fmt::format("{:02}", rng.range(1, 50)), date_text(dob), male ? "1" : "2",
                std::to_string(rng.range(1, 4)), fmt::format("{:03}", rng.range(0, 999)), "099", cid,
                std::string(rng.pick(kFirstNames)) + " " + std::string(rng.pick(kLastNames)),
                std::string(rng.pick(kTitles)), std::string(rng.pick(kFirstNames)),
                std::string(rng.pick(kLastNames)), "1"});
  }

  for (std::uint64_t a = 0; a < options.admissions; ++a) {
    // `patients` is at least 1, so the remainder is defined. Patients are drawn with repetition:
    // one may have several admissions, another none.
    const std::uint64_t p = rng.next() % patients;
    const std::string hn = fmt::format("{:09}", 100000 + p);
    // Admission 0 is "670000001". The counter makes each AN distinct; from ten million admissions
    // on it is one digit longer.
    const std::string an = fmt::format("67{:07}", a + 1);
    // Also carried by the outpatient rows below, which ties the earlier visit to this admission.
    const std::string seq = std::to_string(500000 + a);
    const std::string& cid = patient_cid[p];
    const std::int64_t adm = first_day + rng.range(0, 360);
    // Not before `adm`, which the drug dates rely on: they draw from range(0, dsc - adm), and that
    // needs an upper end of 0 or more.
    const std::int64_t dsc = adm + rng.range(0, 14);
    const std::string dateadm = date_text(adm), datedsc = date_text(dsc);
    auto add = [&](std::string kind, std::vector<std::string> row) { t[kind].rows.push_back(std::move(row)); };

    // ADM_W is filled for about one admission in ten, from 900 / 1000 = "0.90" to 2500 / 1000 =
    // "2.50", and is blank for the rest.
    add("IPD", {hn, an, dateadm, time_text(rng), datedsc, time_text(rng), std::to_string(rng.range(1, 4)),
                std::to_string(rng.range(1, 5)), std::string(rng.pick(kWards)),
                fmt::format("{:02}", rng.range(1, 12)), rng.chance(10) ? money(rng.range(900, 2500) / 1000.0) : "",
                "1", std::to_string(rng.range(1, 3))});
    // Cover starts 300 days before admission and ends 700 days after it, so it spans the stay of
    // at most 14 days.
    add("INS", {hn, std::string(rng.pick(kInscl)), fmt::format("{:02}", rng.range(71, 89)), cid,
                date_text(adm - 300), date_text(adm + 700), hcode, hcode, "", "", "", "", "", "", an,
                seq, "", "", "1"});
    int dx = static_cast<int>(rng.range(shape.diagnoses_lo, shape.diagnoses_hi));
    // The first row is the only one with DXTYPE 1; the others get 2 to 4. Codes are picked
    // independently, so one may occur twice in an admission.
    for (int i = 0; i < dx; ++i)
      add("IDX", {an, std::string(rng.pick(kDiagnoses)), i == 0 ? "1" : std::to_string(rng.range(2, 4)),
                  fmt::format("ว{:05}", rng.range(1, 40000))});
    int ops = static_cast<int>(rng.range(0, shape.procedures_hi));
    for (int i = 0; i < ops; ++i)
      add("IOP", {an, std::string(rng.pick(kProcedures)), std::to_string(rng.range(1, 2)),
                  fmt::format("ว{:05}", rng.range(1, 40000)), dateadm, time_text(rng), dateadm, time_text(rng)});
    // Sums the CHA rows so that CHT.TOTAL agrees with them: amounts 120 and 300 give "420.00". The
    // amounts are whole numbers, which doubles add exactly at this size.
    double total = 0;
    int charges = static_cast<int>(rng.range(shape.charges_lo, shape.charges_hi));
    for (int i = 0; i < charges; ++i) {
      double amount = static_cast<double>(rng.range(50, 50000));
      total += amount;
      add("CHA", {hn, an, datedsc, std::string(rng.pick(kChargeItems)), money(amount), cid, seq});
    }
    add("CHT", {hn, an, datedsc, money(total), "0.00", std::to_string(rng.range(1, 9)), cid, seq});
    int drugs = static_cast<int>(rng.range(shape.drugs_lo, shape.drugs_hi));
    for (int i = 0; i < drugs; ++i) {
      const DrugItem& d = rng.pick(kDrugs);
      // Used for both AMOUNT and TOTAL, so they agree: 12 units at 2.5 give "30.00". DRUGCOST is
      // 70% of the unit price, here "1.75".
      std::int64_t qty = rng.range(1, 30);
      add("DRU", {hcode, hn, an, fmt::format("{:02}", rng.range(1, 12)), cid,
                  date_text(adm + rng.range(0, dsc - adm)), std::string(d.code), std::string(d.name),
                  std::to_string(qty), money(d.price), money(d.price * 0.7), std::string(d.std_code),
                  std::string(d.unit), "1", seq, "", "", "0.00", "1", money(d.price * static_cast<double>(qty)),
                  fmt::format("S{:03}", rng.range(1, 200)), std::string(rng.pick(kSigTexts))});
    }
    int adp = static_cast<int>(rng.range(0, shape.devices_hi));
    for (int i = 0; i < adp; ++i)
      add("ADP", {hn, an, dateadm, std::to_string(rng.range(1, 20)), fmt::format("{}", rng.range(1000, 99999)),
                  std::to_string(rng.range(1, 5)), money(static_cast<double>(rng.range(100, 9000))), seq, "",
                  "", "", "", "0.00", "1", money(static_cast<double>(rng.range(100, 45000))), "", "", "", "",
                  "", "1", "", "", "", "", ""});
    if (rng.chance(shape.leave_percent))
      add("LVD", {"1", an, date_text(adm + 1), time_text(rng), date_text(adm + 2), time_text(rng),
                  std::to_string(rng.range(0, 3))});
    if (rng.chance(shape.refer_percent))
      add("IRF", {an, fmt::format("{:05}", rng.range(10000, 15000)), std::to_string(rng.range(1, 2))});
    if (rng.chance(shape.accident_percent))
      add("AER", {hn, an, dateadm, "", dateadm, time_text(rng), "V", "", "", "", "", "", "", "1", seq});
    // The visit lies 1 to 60 days before admission, and its rows share HN, date, clinic and SEQ.
    // OPD and ODX come as a pair; the inner chances apply only within this branch, so in the full
    // shape OOP reaches about 30% of 30%, or 9% of admissions.
    if (rng.chance(shape.outpatient_percent)) {
      std::string dateopd = date_text(adm - rng.range(1, 60));
      std::string clinic = fmt::format("{:02}{:02}", rng.range(1, 12), rng.range(0, 9));
      add("OPD", {hn, clinic, dateopd, time_text(rng), seq, "1"});
      add("ODX", {hn, dateopd, clinic, std::string(rng.pick(kDiagnoses)), "1",
                  fmt::format("ว{:05}", rng.range(1, 40000)), cid, seq});
      if (rng.chance(30))
        add("OOP", {hn, dateopd, clinic, std::string(rng.pick(kProcedures)),
                    fmt::format("ว{:05}", rng.range(1, 40000)), cid, seq});
      if (rng.chance(10))
        add("ORF", {hn, dateopd, clinic, fmt::format("{:05}", rng.range(10000, 15000)), "1", seq});
    }
  }
  // Done after all draws, so which columns are kept has no effect on the values; only the row
  // counts of the lean shape do.
  if (options.lean) {
    for (auto& [kind, table] : t) table = keep_columns(table, lean_columns().at(kind));
  }
  return t;
}

Result<void, std::string> write_claim_export(const std::filesystem::path& folder,
                                             const std::string& format,
                                             const std::map<std::string, ingest::TableFile>& tables,
                                             std::string_view encoding) {
  // Both names are checked before the folder is created, so a wrong option leaves the disk
  // untouched.
  if (format != "dbf" && format != "txt") return Err{fmt::format("unknown format {}", format)};
  if (encoding != kEncodingUtf8 && encoding != kEncodingTis620) return Err{fmt::format("unknown encoding {}", encoding)};
  std::error_code ec;
  // With an error code it does not throw, and a folder that already exists is no error.
  std::filesystem::create_directories(folder, ec);
  if (ec) return Err{fmt::format("cannot create {}: {}", folder.string(), ec.message())};
  // One file per kind, named after it, in the map's alphabetical order. The first failure ends the
  // loop, and files written before it stay in the folder.
  for (const auto& [kind, table] : tables) {
    // The writer encodes a table in the form it was read in.
    ingest::TableFile t = table;
    // Set on a copy, because the caller's tables are const; the same set can thus be written again
    // in another encoding.
    t.form.thai_code_page = encoding == kEncodingTis620;
    auto written = ingest::write_table_file(folder / (kind + "." + format), t);
    if (!written) {
      std::string text = written.error().text;
      // The cause is optional and is added after the main text when there is one.
      if (written.error().cause) text += ": " + written.error().cause->to_string();
      return Err{text};
    }
  }
  return {};
}

}  // namespace kavrin::synth
