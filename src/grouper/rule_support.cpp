/*
 * Finds and ranks DCs, grades how much a code weighs in a DC and tests codes against fixed lists,
 * on behalf of the grouping rules. Levels start from code_weight_in_dc and pass through
 * level_from_weight, and dc_drg_level lets a cut table override that formula. To choose between
 * DCs, a key is built with dc_candidate_key and compared by candidate_key_greater. Lookups draw on
 * GrouperTables or the constant arrays here, and case_or_class also keeps its result in the
 * context. The last part renders the constant arrays as text tables.
 */
#include "grouper/rule_support.h"

#include <algorithm>
#include <charconv>
#include <compare>

#include "grouper/compact_tables.h"
#include "grouper/complication_level.h"
#include "grouper/group_input.h"
#include "grouper/internal/code_order.h"
#include "grouper/internal/rule_common.h"
#include "grouper/internal/rule_tables.h"

namespace kavrin::grouper {

namespace {

// A transferred patient's DC and the DC that replaces it.
constexpr CodePair kTransferDcs[] = {
    {"0159", "0176"}, {"0454", "0471"}, {"0462", "0472"}, {"0553", "0569"},
    {"0558", "0570"}, {"0650", "0673"}, {"0656", "0674"}, {"0660", "0675"},
    {"0751", "0761"}, {"1159", "1167"}, {"1850", "1872"}, {"2552", "2554"},
};

// The DC of a chemotherapy case by the principal code's MDC and PDC.
constexpr FallbackRow kFallbackDcs[] = {
    {"01", "1C", "0171"},   {"03", "3A", "0359"},   {"04", "4M", "0466"},
    {"06", "6A", "0669"},   {"07", "7B", "0757"},   {"08", "8E", "0869"},
    {"09", "9E", "0961"},   {"09", "9J", "0967"},   {"10", "10G", "1059"},
    {"11", "11C", "1162"},  {"12", "12A", "1256"},  {"13", "13A", "1357"},
    {"13", "13C", "1362"},  {"17", "17A", "1757"},  {"17", "17B", "1762"},
    {"17", "17C", "1767"},
};

// Surgical DC ranks (a higher rank wins), sorted by DC.
constexpr CodeRank kSurgicalDcRanksData[] = {
    {"0101", 6}, {"0102", 6}, {"0103", 5}, {"0104", 3}, {"0105", 4}, {"0106", 2},
    {"0107", 1}, {"0108", 7}, {"0109", 7}, {"0114", 8}, {"0117", 9}, {"0201", 11},
    {"0202", 9}, {"0205", 3}, {"0206", 5}, {"0207", 2}, {"0208", 1}, {"0209", 10},
    {"0210", 8}, {"0211", 7}, {"0212", 6}, {"0213", 4}, {"0501", 13}, {"0502", 13},
    {"0503", 16}, {"0504", 16}, {"0505", 16}, {"0506", 12}, {"0507", 17}, {"0508", 11},
    {"0509", 6.5}, {"0510", 5}, {"0511", 5}, {"0512", 7}, {"0513", 10}, {"0514", 8},
    {"0515", 6}, {"0516", 1.5}, {"0517", 4}, {"0519", 1}, {"0520", 3}, {"0521", 2},
    {"0522", 2}, {"0523", 9}, {"0524", 9}, {"0532", 14}, {"0533", 14}, {"0537", 15},
    {"0601", 18}, {"0602", 18}, {"0603", 23}, {"0604", 21}, {"0605", 16}, {"0607", 8},
    {"0608", 11}, {"0609", 1}, {"0610", 3}, {"0611", 2}, {"0613", 15}, {"0614", 15},
    {"0615", 9}, {"0616", 13}, {"0619", 6}, {"0621", 6}, {"0623", 5}, {"0624", 4},
    {"0626", 14}, {"0627", 25}, {"0628", 19}, {"0629", 10}, {"0630", 26}, {"0635", 24},
    {"0636", 22}, {"0637", 17}, {"0638", 12}, {"0640", 27}, {"0643", 20}, {"0644", 7},
    {"0701", 10}, {"0702", 8}, {"0703", 8}, {"0705", 3}, {"0706", 5}, {"0707", 6},
    {"0708", 1}, {"0710", 2}, {"0711", 7}, {"0714", 4}, {"0715", 9}, {"0716", 11},
    {"0802", 19}, {"0803", 14}, {"0804", 15}, {"0805", 20}, {"0806", 17}, {"0807", 18},
    {"0808", 10}, {"0809", 11}, {"0810", 12}, {"0811", 12}, {"0812", 13}, {"0813", 5},
    {"0814", 7}, {"0815", 7}, {"0816", 1}, {"0817", 2}, {"0818", 3}, {"0820", 4},
    {"0821", 9}, {"0822", 8}, {"0823", 16}, {"0824", 22}, {"0825", 21}, {"0831", 6},
    {"0835", 23}, {"1001", 9}, {"1002", 5}, {"1003", 8}, {"1004", 8}, {"1005", 6},
    {"1007", 4}, {"1008", 3}, {"1009", 1}, {"1010", 2}, {"1013", 7}, {"1101", 15},
    {"1102", 10}, {"1103", 13}, {"1104", 13}, {"1105", 9}, {"1106", 3}, {"1107", 7},
    {"1108", 4}, {"1109", 8}, {"1110", 6}, {"1111", 5}, {"1112", 1}, {"1115", 14},
    {"1117", 11}, {"1118", 12}, {"1201", 6}, {"1202", 5}, {"1203", 2}, {"1204", 3},
    {"1205", 1}, {"1206", 4}, {"1207", 4}, {"1208", 1.5}, {"2101", 1}, {"2102", 4},
    {"2103", 2}, {"2104", 3},
};

// Procedure ranks that decide between DCs of MDC 09, sorted by code.
constexpr CodeRank kMdc09ProcedureRanksData[] = {
    {"0203", 152}, {"0204", 151}, {"0205", 150}, {"0206", 149}, {"0609", 99}, {"0820", 98},
    {"0822", 97}, {"0823", 96}, {"0824", 95}, {"0825", 94}, {"0838", 148}, {"0852", 147},
    {"0859", 146}, {"0861", 145}, {"0862", 144}, {"0863", 143}, {"0864", 142}, {"0869", 141},
    {"0870", 140}, {"0871", 139}, {"0873", 138}, {"0874", 137}, {"0899", 93}, {"1821", 92},
    {"1831", 91}, {"1839", 90}, {"186", 136}, {"1871", 135}, {"1879", 134}, {"189", 89},
    {"214", 88}, {"2183", 133}, {"2185", 132}, {"2186", 131}, {"2187", 130}, {"2188", 129},
    {"2189", 128}, {"2199", 127}, {"270", 87}, {"2742", 86}, {"2743", 85}, {"2754", 84},
    {"2755", 126}, {"2756", 125}, {"2757", 83}, {"2759", 82}, {"2792", 81}, {"344", 80},
    {"3479", 79}, {"3929", 78}, {"400", 77}, {"4011", 76}, {"4019", 75}, {"4021", 74},
    {"4022", 73}, {"4023", 72}, {"4024", 71}, {"4029", 70}, {"403", 69}, {"4040", 68},
    {"4041", 67}, {"4042", 66}, {"4050", 65}, {"4051", 64}, {"4054", 63}, {"409", 62},
    {"4835", 61}, {"4873", 60}, {"4882", 59}, {"4912", 58}, {"4973", 57}, {"540", 56},
    {"5422", 55}, {"543", 54}, {"5463", 53}, {"5472", 52}, {"6411", 51}, {"642", 50},
    {"6449", 49}, {"6551", 48}, {"6553", 47}, {"7728", 46}, {"7749", 45}, {"8209", 44},
    {"8221", 43}, {"8229", 42}, {"8239", 41}, {"8241", 40}, {"8242", 39}, {"8243", 38},
    {"8244", 37}, {"8245", 36}, {"8246", 35}, {"8279", 34}, {"8289", 124}, {"8291", 33},
    {"8302", 32}, {"8309", 31}, {"8314", 30}, {"8321", 29}, {"8332", 28}, {"8339", 27},
    {"8349", 26}, {"8361", 25}, {"8364", 24}, {"8365", 23}, {"8387", 22}, {"8388", 21},
    {"8389", 20}, {"8400", 19}, {"8401", 18}, {"8402", 17}, {"8411", 16}, {"8412", 15},
    {"8414", 14}, {"8415", 13}, {"8417", 12}, {"8418", 11}, {"843", 10}, {"8491", 9},
    {"8512", 102}, {"8520", 101}, {"8521", 100}, {"8522", 115.9}, {"8523", 115.8}, {"8524", 115.7},
    {"8525", 115.6}, {"8531", 166}, {"8532", 165}, {"8533", 164}, {"8534", 163}, {"8535", 162},
    {"8536", 161}, {"8541", 160}, {"8542", 159}, {"8543", 158}, {"8544", 157}, {"8545", 156},
    {"8546", 155}, {"8547", 154}, {"8548", 153}, {"8550", 115}, {"8553", 114}, {"8554", 113},
    {"8555", 112}, {"856", 111}, {"8570", 178}, {"8571", 177}, {"8572", 176}, {"8573", 175},
    {"8574", 174}, {"8575", 173}, {"8576", 172}, {"8579", 171}, {"8582", 192}, {"8583", 191},
    {"8584", 190}, {"8585", 189}, {"8586", 110}, {"8587", 109}, {"8589", 108}, {"8593", 107},
    {"8594", 106}, {"8595", 105}, {"8596", 104}, {"8599", 103}, {"8609", 8}, {"8622", 188},
    {"8625", 123}, {"863", 7}, {"864", 187}, {"8660", 186}, {"8661", 185}, {"8662", 184},
    {"8663", 183}, {"8666", 182}, {"8667", 181}, {"8669", 180}, {"8670", 199}, {"8671", 198},
    {"8672", 197}, {"8673", 196}, {"8674", 195}, {"8675", 194}, {"8681", 122}, {"8682", 121},
    {"8683", 120}, {"8684", 119}, {"8687", 118}, {"8689", 117}, {"8690", 116}, {"8691", 179},
    {"8693", 193},
};

// The procedure list of has_listed_procedure_a (eye procedures).
constexpr std::string_view kListedProceduresAData[] = {
    "0811", "0820", "0821", "0822", "0823", "0824", "0825", "0831", "0832", "0833",
    "0834", "0835", "0836", "0837", "0838", "0841", "0842", "0843", "0849", "0851",
    "0852", "0859", "0861", "0862", "0863", "0864", "0869", "0870", "0871", "0872",
    "0873", "0874", "0881", "0882", "0883", "0884", "0885", "0886", "0887", "0889",
    "0891", "0892", "0893", "0899", "090", "0911", "0912", "0919", "0920", "0921",
    "0922", "0923", "093", "0941", "0942", "0943", "0944", "0949", "0951", "0952",
    "0953", "0959", "096", "0971", "0972", "0973", "0981", "0982", "0983", "0991",
    "0999", "100", "101", "1021", "1029", "1031", "1032", "1033", "1041", "1042",
    "1043", "1044", "1049", "105", "106", "1091", "1099", "110", "111", "1121",
    "1122", "1129", "1131", "1132", "1139", "1141", "1142", "1143", "1149", "1151",
    "1152", "1153", "1159", "1175", "1179", "1191", "1192", "1199", "1200", "1201",
    "1202", "1211", "1212", "1213", "1214", "1221", "1222", "1229", "1231", "1232",
    "1233", "1234", "1235", "1239", "1240", "1241", "1242", "1243", "1244", "1251",
    "1252", "1253", "1254", "1255", "1259", "1261", "1262", "1263", "1264", "1265",
    "1266", "1267", "1269", "1271", "1272", "1273", "1274", "1279", "1281", "1282",
    "1283", "1284", "1285", "1286", "1287", "1288", "1289", "1291", "1292", "1293",
    "1297", "1298", "1299", "1300", "1301", "1302", "1311", "1319", "132", "133",
    "1341", "1342", "1343", "1351", "1359", "1364", "1365", "1366", "1369", "1370",
    "1371", "1372", "138", "1390", "1391", "1471", "1473", "1501", "1509", "1511",
    "1512", "1513", "1519", "1521", "1522", "1529", "153", "154", "155", "156",
    "157", "159", "1682", "1693", "1699", "3821", "7679", "7692", "8622", "9504",
};

// The complication list of has_listed_secondary_code.
constexpr std::string_view kComplicationCodesData[] = {
    "G463", "G464", "G465", "G466", "G467", "G468", "I110", "I130", "I132", "I230",
    "I231", "I232", "I233", "I234", "I235", "I236", "I238", "I241", "I253", "I254",
    "I269", "I270", "I272", "I441", "I442", "I443", "I446", "I447", "I452", "I453",
    "I460", "I461", "I469", "I470", "I471", "I472", "I479", "I48", "I480", "I481",
    "I482", "I483", "I484", "I489", "I490", "I4900", "I4901", "I4909", "I500", "I501",
    "I509", "I511", "I512", "I518", "I600", "I601", "I602", "I603", "I604", "I605",
    "I606", "I607", "I608", "I609", "I610", "I611", "I612", "I613", "I614", "I615",
    "I616", "I618", "I619", "I620", "I621", "I629", "I630", "I631", "I632", "I633",
    "I634", "I635", "I638", "I639", "I64", "I660", "I661", "I662", "I663", "I664",
    "I668", "I669", "I710", "I950", "I959", "J09", "J100", "J110", "J13", "J14",
    "J150", "J151", "J152", "J153", "J154", "J155", "J156", "J157", "J158", "J1581",
    "J1588", "J159", "J160", "J168", "J170", "J172", "J173", "J178", "J180", "J181",
    "J182", "J188", "J189", "J690", "J691", "J698", "J80", "J951", "J952", "J953",
    "J960", "J9600", "J9601", "J9609", "J961", "J9610", "J9611", "J9619", "J981", "L891",
    "L892", "L893", "N170", "N171", "N172", "N178", "N179", "R570", "R579", "T827",
    "T829",
};

// Binary search, so `ranks` must be sorted by code_less. lower_bound stops at the first code not
// below the wanted one, which is why equality is tested separately: in the surgical ranks 0107
// gives 1, while 0110 lands on 0114 and gives nothing. No rank is thus distinct from a rank of 0,
// and dc_candidate_key relies on that to try its next source.
std::optional<double> find_rank(std::span<const CodeRank> ranks, std::string_view code) {
  auto it = std::lower_bound(ranks.begin(), ranks.end(), code,
                             [](const CodeRank& r, std::string_view c) { return code_less(r.code, c); });
  if (it == ranks.end() || !code_equal(it->code, code)) return std::nullopt;
  return it->rank;
}

// Walks the set and looks each code up in the list, stopping at the first match; an empty set
// gives false.
bool any_listed(const TextSet& codes, std::span<const std::string_view> sorted) {
  return std::any_of(codes.begin(), codes.end(),
                     [&](const std::string& c) { return sorted_codes_contain(sorted, c); });
}

// The DC text read as a signed decimal number; 0 when it is not one.
std::int64_t dc_number(std::string_view dc) {
  // from_chars accepts a leading minus but not a plus, so the plus is removed by hand.
  if (!dc.empty() && dc.front() == '+') dc.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(dc.data(), dc.data() + dc.size(), v);
  // The whole text has to be consumed: 0901 gives 901, while 09A1 stops early and gives 0, as does
  // a number beyond the 64-bit range.
  if (dc.empty() || ec != std::errc{} || end != dc.data() + dc.size()) return 0;
  return v;
}

// Asks just the one table that female_table selects. Falling back to the other is left to the
// caller, because the MDC 09 rule wants it and the MDC 13 rule does not.
std::optional<DcChoice> surg_lookup(const GrouperTables& t, std::string_view mdc,
                                    std::string_view pdc, std::string_view procedure,
                                    bool female_table) {
  auto e = dc_surg_entry(t, mdc, pdc, procedure, female_table);
  if (!e) return std::nullopt;
  return DcChoice{std::move(e->dc), e->digit};
}

}  // namespace

const std::span<const std::string_view> kComplicationCodes{kComplicationCodesData};
const std::span<const std::string_view> kListedProceduresA{kListedProceduresAData};
// find_rank searches this span by halves, so a new row must go in at its place in code order, not
// at the end.
const std::span<const CodeRank> kSurgicalDcRanks{kSurgicalDcRanksData};

// Ranks are reals, so a DC can sit between two whole ranks: 0509 with 6.5 beats 0515 with 6 and
// loses to 0512 with 7. Some DCs share a rank, such as 0101 and 0102 with 6; dc_candidate_key
// separates those by DC number.
std::optional<double> surgical_dc_rank(std::string_view dc) {
  return find_rank(kSurgicalDcRanks, dc);
}

// ---- Levels ----

std::int64_t code_weight_in_dc(const GrouperTables& t, std::string_view dc,
                               std::string_view code) {
  // Without complication weights the alias need not be looked up.
  if (t.dcl_f1.keys.empty()) return 0;
  // The weight is the one filed under the code's alias, so a caller passes the code itself and
  // must not translate it first.
  return dcl_weight(t, dc, dcl_alias(t, code));
}

namespace {
// Turns a weight into a level from 0 to 4 by its distance d above the DC's offset. A d of 0 or 1
// gives 0, 2 or 3 gives 1, 4 gives 2, 5 gives 3 (5 / 2 is 2, plus 1), and 6 or more gives 4. With
// the default offset of 1, a weight of 3 is level 1 and a weight of 6 is level 3.
std::int64_t level_from_weight(const GrouperTables& t, std::string_view dc, std::int64_t w) {
  std::int64_t o = 1;
  // A DC that has a row uses the row's offset even when dc_offset lists it too; the map is asked
  // only for a DC without a row, and 1 stands when both fail.
  if (const DcRow* row = dc_row_of(t, dc)) {
    o = row->offset;
  } else if (auto off = t.dc_offset.find(dc); off != t.dc_offset.end()) {
    o = off->second;
  }
  std::int64_t d = w - o;
  // Must come before the division: a difference of -2 would otherwise give level -1.
  if (d < 0) return 0;
  return std::min<std::int64_t>(d / 2 + (d >= 5 ? 1 : 0), 4);
}
}  // namespace

// The formula alone: neither pccl_cut nor drg_level has a say here, so the result can differ from
// dc_drg_level for the same code.
std::int64_t code_level_in_dc(const GrouperTables& t, std::string_view dc, std::string_view code) {
  return level_from_weight(t, dc, code_weight_in_dc(t, dc, code));
}

// Prefers a level listed in pccl_cut for exactly this DC and weight, and uses the formula
// otherwise. Both kinds of raw level then pass through drg_level, so a value from the cut table is
// not final either.
std::int64_t dc_drg_level(const GrouperTables& t, std::string_view dc, std::string_view code) {
  std::int64_t w = code_weight_in_dc(t, dc, code);
  std::int64_t raw;
  auto cut = t.pccl_cut.find(std::pair<std::string_view, std::int64_t>{dc, w});
  // An empty list counts as no cut; calling front() on it would be undefined.
  if (cut != t.pccl_cut.end() && !cut->second.empty()) {
    raw = cut->second.front().pcl;
  } else {
    raw = level_from_weight(t, dc, w);
  }
  return drg_level(t, dc, raw);
}

// ---- DC operations ----

DcChoice transfer_dc_swap(const GrouperTables& t, DcChoice choice, const GroupCase& c,
                          std::string_view principal) {
  // The type is compared as text, so only the exact string "4" leads to a swap.
  if (rules::discharge_type(c) != "4") return choice;
  for (const auto& [from, to] : kTransferDcs) {
    // The digit is computed again for the new DC from the principal code, and the one that came
    // with the old DC is dropped. Returning at once means a choice is swapped one time at most:
    // 0159 becomes 0176 and is not looked up again.
    if (choice.dc == from) return DcChoice{std::string(to), code_level_in_dc(t, to, principal)};
  }
  return choice;
}

// Finds the DC of one procedure under a principal MDC and PDC. MDC 09 first tries PDC 9E when a
// diagnosis of the case belongs there, then continues like the rest. MDC 13 asks only the female
// table, whatever the patient's sex. Otherwise a female patient gets the female table first and
// the general one after it, and other patients get the general table alone.
std::optional<DcChoice> dc_by_pdc_lookup(const GrouperTables& t, const GroupContext& ctx,
                                         std::string_view mdc, std::string_view pdc,
                                         std::string_view procedure) {
  if (mdc == "09") {
    // The first diagnosis of PDC 9E among the admission's own principal code
    // (as written) and the secondary codes.
    auto is_9e = [&](std::string_view code, const Icd10Row* row) {
      // The row passed in is only a starting point. The PDC has to be read from the row this call
      // returns, which may be null.
      row = icd_row_for_sex(t, ctx.female, code, row);
      return row != nullptr && row->pdc == "9E";
    };
    bool found = false;
    if (auto own = rules::own_principal_raw(rules::case_of(ctx)); own && is_9e(*own, rules::icd_row(t, *own)))
      found = true;
    // Skipped entirely when the principal code has already matched. Only whether some diagnosis
    // matches is kept, not which one.
    for (std::size_t i = 0; !found && i < ctx.sdx.size(); ++i) found = is_9e(ctx.sdx[i], sdx_row_at(t, ctx, i));
    if (found) {
      std::optional<DcChoice> dc;
      if (ctx.female) dc = surg_lookup(t, "09", "9E", procedure, true);
      // Asked only when the female table had no entry at all. A female entry with some other DC,
      // say 0903, still blocks this lookup and then fails the test below.
      if (!dc) dc = surg_lookup(t, "09", "9E", procedure, false);
      // Only 0901 and 0902 are taken from the 9E attempt. With a different DC, or none, control
      // falls through to the ordinary lookup under the caller's own PDC.
      if (dc && (dc->dc == "0901" || dc->dc == "0902")) return dc;
    }
  } else if (mdc == "13") {
    // Returns even when nothing was found, so MDC 13 never reaches the general table below.
    return surg_lookup(t, mdc, pdc, procedure, true);
  }
  // Both tables share the key: made once, as this runs for every
  // procedure of most cases, often more than once.
  const auto key = dc_surg_key(t, mdc, pdc, procedure);
  // Without a key neither table can be asked, so this ends the search for both.
  if (!key) return std::nullopt;
  if (ctx.female) {
    if (auto e = dc_surg_entry_at(t, *key, true)) return DcChoice{std::move(e->dc), e->digit};
  }
  auto e = dc_surg_entry_at(t, *key, false);
  if (!e) return std::nullopt;
  return DcChoice{std::move(e->dc), e->digit};
}

// Both parts must match exactly: MDC 09 with PDC 9J gives 0967, while a pair not in the table
// gives nothing. The view returned refers to a string literal and so stays valid for the whole
// run.
std::optional<std::string_view> fallback_dc_for_pdc(std::string_view mdc, std::string_view pdc) {
  for (const auto& row : kFallbackDcs) {
    if (row.mdc == mdc && row.pdc == pdc) return row.dc;
  }
  return std::nullopt;
}

// The pointer leads into the map's own slot array. An insertion that makes the map grow moves the
// slots, so the pointer must not be kept across changes to the map. Null means no entry, which
// differs from an entry holding an empty text.
const std::string* code_pair_lookup(const TextPairMap<std::string>& map, std::string_view mdc,
                                    std::string_view pdc) {
  auto it = map.find(std::pair<std::string_view, std::string_view>{mdc, pdc});
  return it == map.end() ? nullptr : &it->second;
}

std::string pair_map_text(const GrouperTables& t, bool female, std::string_view mdc,
                          std::string_view pdc) {
  if (female) {
    // An entry found here ends the search even when its text is empty; rep_dc is asked only when
    // the pair is absent from the female map.
    if (const std::string* s = code_pair_lookup(t.rep_dc_f, mdc, pdc)) return *s;
  }
  if (const std::string* s = code_pair_lookup(t.rep_dc, mdc, pdc)) return *s;
  return {};
}

// Unlike the PDC 9E test in dc_by_pdc_lookup, this makes no adjustment for sex. The view refers to
// the row's own text, so it is good only as long as that row. Empty means no row or a row without
// a PDC.
std::string_view pdc_of_code(const GrouperTables& t, std::string_view code) {
  const Icd10Row* row = rules::icd_row(t, code);
  return row ? std::string_view(row->pdc) : std::string_view();
}

const ProcRow* procedure_row(const GrouperTables& t, std::string_view procedure) {
  return find_proc_row(t, procedure);
}

// ---- Ranking ----

CandidateKey dc_candidate_key(const GrouperTables& t, std::string_view procedure,
                              std::string_view dc, bool class_flag) {
  CandidateKey key;
  // The most significant part of the key: a DC starting with 26 loses to any other DC, whatever
  // its rank.
  key.k0 = dc.starts_with("26") ? 0 : 1;
  // Without the flag, k1 keeps its initial value, so keys that are to be compared should be built
  // with the same flag.
  if (class_flag) {
    const ProcRow* row = procedure_row(t, procedure);
    if (row == nullptr) {
      key.k1 = -1;
    } else if (row->procgr > 0 || row->orp == "P" || row->orp == "Y") {
      key.k1 = 0;
    } else {
      // A known procedure with an orptype but neither a positive class nor an orp of P or Y gets
      // -2, below a procedure that has no row at all, which gets -1.
      key.k1 = row->orptype.empty() ? -1 : -2;
    }
  }
  std::optional<double> rank;
  // In MDC 09 the procedure decides before the DC does: with procedure 8522 the rank is 115.9. A
  // procedure missing from that list moves on to the sources below, and as the surgical ranks hold
  // no DC starting with 09, the rw0d value then settles it.
  if (dc.starts_with("09")) rank = find_rank(kMdc09ProcedureRanksData, procedure);
  if (!rank) rank = surgical_dc_rank(dc);
  if (!rank) {
    if (const DcRow* row = dc_row_of(t, dc)) {
      // A row without an rw0d leaves the rank unset and does not lead to dc_rw0d, since the map
      // serves only DCs without a row. The rank then becomes 0.
      if (row->has_rw0d) rank = row->rw0d;
    } else if (auto it = t.dc_rw0d.find(dc); it != t.dc_rw0d.end()) {
      rank = it->second;
    }
  }
  key.k2 = rank.value_or(0.0);
  // Negated so that the lower DC number wins a tie: 0901 gives -901, which is greater than -902. A
  // DC that is not a number gives 0 and so beats every positive number.
  key.k3 = -dc_number(dc);
  return key;
}

// Compares the parts in order, each one counting only when those before it are equal. An equal key
// is not greater, so a loop that replaces its best on true keeps the earlier of two equal
// candidates. With no best yet, any key wins.
bool candidate_key_greater(const CandidateKey& key, const std::optional<CandidateKey>& best) {
  if (!best) return true;
  if (key.k0 != best->k0) return key.k0 > best->k0;
  if (key.k1 != best->k1) return key.k1 > best->k1;
  // strong_order gives reals a total order, NaN included, so exactly one of less, equal and
  // greater holds. It also puts -0.0 below 0.0, which plain comparison treats as equal.
  auto k2 = std::strong_order(key.k2, best->k2);
  if (k2 != 0) return k2 > 0;
  return key.k3 > best->k3;
}

// ---- Membership tests ----

bool procedure_in_mdc(const GrouperTables& t, std::string_view mdc, std::string_view procedure) {
  return procedure_in_mdc(procedure_row(t, procedure), mdc);
}

// A null row belongs to no MDC, so callers can pass a failed lookup straight in. The row's main
// MDC is tested first, then the comma-separated list in omdcs.
bool procedure_in_mdc(const ProcRow* row, std::string_view mdc) {
  if (row == nullptr) return false;
  if (row->mmdc == mdc) return true;
  std::string_view rest = row->omdcs;
  while (true) {
    auto comma = rest.find(',');
    // Compares whole items and trims no blanks. For "09,13" and MDC 13, the first round tests 09
    // and cuts the text to "13", and the second matches. At the last item `comma` is npos, and
    // substr then takes all that remains.
    if (rest.substr(0, comma) == mdc) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

namespace {

// The highest OR class among `n` procedures whose rows `row_at(i)` gives
// (0 when none counts).
template <class RowAt>
std::int64_t highest_or_class(std::size_t n, RowAt&& row_at) {
  // Optional rather than starting at 0, so that a class below 0 would come through unchanged
  // instead of losing to a 0 that no procedure has.
  std::optional<std::int64_t> best;
  for (std::size_t i = 0; i < n; ++i) {
    const ProcRow* row = row_at(i);
    // Procedures without a row, or whose drguse is not 1, do not count, however high their class.
    if (row == nullptr || row->drguse != 1) continue;
    if (!best || row->procgr > *best) best = row->procgr;
  }
  return best.value_or(0);
}

}  // namespace

// Looks up each procedure afresh and keeps nothing, so it suits any list. For the full list of a
// case, case_or_class does the work once.
std::int64_t max_or_class(const GrouperTables& t, std::span<const std::string> procedures) {
  return highest_or_class(procedures.size(), [&](std::size_t i) { return procedure_row(t, procedures[i]); });
}

std::int64_t case_or_class(const GrouperTables& t, const GroupContext& ctx) {
  // Filled on the first call and reused later, although ctx is const here. all_procedures must
  // therefore not change after that call, or the old class would still be returned, and two
  // threads must not share a context without locking.
  if (!ctx.or_class)
    ctx.or_class = highest_or_class(ctx.all_procedures.size(),
                                    [&](std::size_t i) { return procedure_row_at(t, ctx, i); });
  return *ctx.or_class;
}

// Collects the secondary codes plus the admission's own principal code. Only the principal is
// compared with `code`: a secondary code equal to it stays in the set.
TextSet other_diagnosis_set(const GroupContext& ctx, std::string_view code) {
  TextSet set(ctx.sdx.begin(), ctx.sdx.end());
  if (auto own = rules::own_principal_raw(rules::case_of(ctx))) {
    std::string stripped = strip_code(*own);
    // The comparison uses the stripped form, so `code` has to be stripped as well for the
    // principal to be left out. A principal that strips to nothing is not added.
    if (!stripped.empty() && stripped != code) set.insert(std::move(stripped));
  }
  return set;
}

// Compares exact text, so a procedure written with a point, as 86.22, does not match.
bool has_procedure_8622(std::span<const std::string> procedures) {
  return std::find(procedures.begin(), procedures.end(), "8622") != procedures.end();
}

// `sorted` must be in code order; the caller answers for that, as nothing here checks it.
bool sorted_codes_contain(std::span<const std::string_view> sorted, std::string_view code) {
  return sorted_contains(sorted.begin(), sorted.end(), code);
}

bool has_listed_procedure_a(const std::vector<std::string>& codes) {
  return std::any_of(codes.begin(), codes.end(), [](const std::string& c) {
    return sorted_codes_contain(kListedProceduresA, c);
  });
}

bool has_listed_secondary_code(const TextSet& codes) {
  return any_listed(codes, kComplicationCodes);
}

// ---- Built-in tables ----

RuleTable code_list_table(std::string_view name, std::span<const std::string_view> codes) {
  RuleTable table{std::string(name), {}};
  for (auto c : codes) table.entries.emplace_back(c);
  return table;
}

RuleTable rank_table(std::string_view name, std::span<const CodeRank> ranks) {
  RuleTable table{std::string(name), {}};
  for (const auto& r : ranks) {
    char buf[64];
    // to_chars writes the shortest text that reads back as the same number, independent of locale:
    // 13 gives "13" and 6.5 gives "6.5", so the entry for 0509 is "0509 6.5". 64 characters are
    // ample for that form.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, r.rank);
    table.entries.push_back(std::string(r.code) + " " + std::string(buf, end));
  }
  return table;
}

// Each entry holds both codes with a blank between them, so the first transfer pair reads "0159
// 0176".
RuleTable pair_table(std::string_view name, std::span<const CodePair> pairs) {
  RuleTable table{std::string(name), {}};
  for (const auto& p : pairs) table.entries.push_back(std::string(p.from) + " " + std::string(p.to));
  return table;
}

// Appends to `out` and leaves what it already holds, so several groups of tables can share one
// list. An array added to this part of the rules must be listed here to appear in the result.
void append_support_tables(std::vector<RuleTable>& out) {
  out.push_back(pair_table("transfer_dcs", kTransferDcs));
  // These rows have three fields, more than pair_table can take, so the entries are put together
  // here; the first reads "01 1C 0171".
  RuleTable fallback{"fallback_dcs", {}};
  for (const auto& r : kFallbackDcs) {
    fallback.entries.push_back(std::string(r.mdc) + " " + std::string(r.pdc) + " " +
                               std::string(r.dc));
  }
  out.push_back(std::move(fallback));
  out.push_back(rank_table("surgical_dc_ranks", kSurgicalDcRanks));
  out.push_back(rank_table("mdc09_procedure_ranks", kMdc09ProcedureRanksData));
  out.push_back(code_list_table("listed_procedures_a", kListedProceduresA));
  out.push_back(code_list_table("complication_codes", kComplicationCodes));
}

std::vector<RuleTable> builtin_rule_tables() {
  std::vector<RuleTable> out;
  // The order of these calls sets the order of the groups in the result, so moving one affects a
  // reader that goes by position.
  append_support_tables(out);
  append_surgical_tables(out);
  append_procedure_tables(out);
  append_diagnosis_tables(out);
  append_obstetric_tables(out);
  return out;
}

}  // namespace kavrin::grouper
