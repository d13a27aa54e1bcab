/*
 * Compares the device rows of one admission with the price list its scheme maps to. The scheme
 * selects the list and, through it, an optional cross-check list; each service row is then reduced
 * to a normalised code and a case date, which pick the catalogue row in force. A row priced above
 * the ceiling, or with no catalogue row, becomes a finding or is merged into an earlier one of the
 * same code and kind. Dates are compared as text, which orders them correctly because they are
 * eight digits wide.
 */
#include "equipment/equipment_evaluation.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "equipment/catalog_validation.h"
#include "equipment/internal/unicode_space.h"

namespace kavrin::equipment {

namespace {

// The key for "no case date": later than every date, so the newest rows and
// documents apply.
constexpr std::string_view kLatest = "99999999";

// Accepts one leading plus sign and leading zeros, so "+2" and "02" both give 2. The limit is
// tested after each digit, so the 64-bit value cannot wrap however long the text is; 4294967296
// gives none.
std::optional<std::uint32_t> read_type(std::string_view text) {
  std::string_view t = internal::trim_unicode_space(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Takes the first source in the bundle's precedence that yields eight digits. With a blank service
// date and a discharge of 20260310, the default order gives 20260310.
std::string case_date(const CatalogBundle& bundle, const records::Record& record,
                      const records::Service& service) {
  for (DateSource source : bundle.date_precedence) {
    std::optional<std::string> date;
    switch (source) {
      case DateSource::service: date = trimmed_yyyymmdd(service.date); break;
      case DateSource::discharge: date = trimmed_yyyymmdd(record.discharge); break;
      case DateSource::admission: date = trimmed_yyyymmdd(record.admit); break;
      case DateSource::latest: date = std::string(kLatest); break;
    }
    if (date) return *date;
  }
  // Reached when the precedence runs out without naming latest.
  return std::string(kLatest);
}

const ListCatalog* find_list(const CatalogBundle& bundle, std::string_view id) {
  for (const auto& l : bundle.lists) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

// The last row of `code` whose from is not after `date` (rows are ordered by
// code, then from).
const CatalogRow* row_in_force(const ListCatalog& list, std::string_view code, std::string_view date) {
  // Scanning backwards makes the first match the newest one. With rows of one code from 20250609
  // and 20260101, a case on 20260315 gets the second and one on 20251201 the first.
  for (auto it = list.rows.rbegin(); it != list.rows.rend(); ++it) {
    if (it->code == code && it->from <= date) return &*it;
  }
  return nullptr;
}

// The last match wins, so the documents must be in ascending from order; the result is empty if
// none has started.
std::string document_in_force(const ListCatalog& list, std::string_view date) {
  const SourceDocument* found = nullptr;
  for (const auto& d : list.documents) {
    if (d.from <= date) found = &d;
  }
  return found ? found->text : std::string();
}

// Cuts at the first " (", so "UC (UCS/WEL)" becomes "UC".
std::string short_label(std::string_view label) {
  std::size_t cut = label.find(" (");
  return std::string(internal::trim_unicode_space(cut == std::string_view::npos ? label : label.substr(0, cut)));
}

}  // namespace

std::vector<EquipmentFinding> evaluate_equipment(const CatalogPin& pin, const records::Record& record) {
  if (!pin.bundle.validate().ok()) return {};
  return evaluate_validated_equipment(pin.bundle, record);
}

std::vector<EquipmentFinding> evaluate_validated_equipment(const CatalogBundle& bundle,
                                                           const records::Record& record) {
  std::vector<EquipmentFinding> findings;
  if (!record.inscl) return findings;
  std::string scheme(internal::trim_unicode_space(*record.inscl));
  if (scheme.empty()) return findings;
  for (char& c : scheme) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const PayerMapping* payer = nullptr;
  for (const auto& p : bundle.payers) {
    if (p.inscl == scheme) {
      payer = &p;
      break;
    }
  }
  if (!payer) return findings;
  const ListCatalog* list = find_list(bundle, payer->list);
  if (!list) return findings;
  const ListCatalog* cross = list->cross_check ? find_list(bundle, *list->cross_check) : nullptr;

  for (const records::Service& service : record.services) {
    auto type = read_type(service.type);
    if (!type || *type != bundle.device_adp_type) continue;
    std::string code = normalize_catalog_code(service.code);
    if (code.empty()) continue;
    std::string date = case_date(bundle, record, service);
    // Before the list's coverage starts, a missing row proves nothing, so the service is passed
    // over.
    if (date < list->coverage_start) continue;

    const CatalogRow* in_force = row_in_force(*list, code, date);
    bool over = false;
    if (in_force) {
      // A listed device without a price, or with a non-finite rate, cannot be judged and must not
      // fall through to the not-listed branch.
      if (!std::isfinite(service.rate) || !in_force->price) continue;
      // The tolerance absorbs rounding: against a price of 100 with 0.005 allowed, 100.00 passes
      // and 100.01 is reported.
      if (!(service.rate > *in_force->price + bundle.price_tolerance)) continue;
      over = true;
    }
    // Counting a non-finite quantity as zero keeps it from spoiling the merged sum.
    double quantity = std::isfinite(service.qty) ? service.qty : 0.0;

    EquipmentFinding* existing = nullptr;
    for (auto& f : findings) {
      // One code can hold both kinds of finding, for instance when one service predates its first
      // row and a later one exceeds the price, so the kind is part of the key.
      if (f.code == code && f.over_rate.has_value() == over) {
        existing = &f;
        break;
      }
    }
    if (existing) {
      existing->quantity += quantity;
      // Only the claimed price and the quantity change on a merge; ceiling, basis and name stay
      // those of the first row.
      if (over && service.rate > existing->over_rate->claimed) existing->over_rate->claimed = service.rate;
      continue;
    }

    EquipmentFinding f;
    f.an = record.an;
    f.code = code;
    f.scheme = scheme;
    f.quantity = quantity;
    if (in_force && !in_force->name.empty()) {
      f.name = in_force->name;
    } else if (cross) {
      const CatalogRow* other = row_in_force(*cross, code, date);
      if (other && !other->name.empty()) f.name = other->name;
    }
    f.basis = document_in_force(*list, date);
    if (over) {
      f.over_rate = OverRate{service.rate, *in_force->price};
      f.cross_context = CrossListContext::over_rate;
    } else {
      f.list_label = short_label(list->source_label);
      if (!cross) {
        f.cross_context = CrossListContext::no_cross_list;
      } else {
        f.cross_label = cross->source_label;
        f.cross_basis = document_in_force(*cross, date);
        // Coverage is tested before the lookup, so a list that had not started is not reported as
        // lacking the device.
        if (date < cross->coverage_start) {
          f.cross_context = CrossListContext::cross_list_not_started;
        } else {
          f.cross_context = row_in_force(*cross, code, date) ? CrossListContext::in_cross_list
                                                              : CrossListContext::in_no_list;
        }
      }
    }
    findings.push_back(std::move(f));
  }
  return findings;
}

}  // namespace kavrin::equipment
