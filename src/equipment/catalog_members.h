// The member records of an equipment catalogue: priced rows, payer lists with
// their source documents, payer mappings and source references, and the
// enumerations DateSource and HashPolicy.
//
// Every record reads strictly: the object form must name exactly its keys
// (an unknown key, a key in another letter case, a repeated key in JSON text
// or a missing required key refuses the record), or the array form must give
// exactly one element per field in declaration order. Only `cross_check` and
// `price` are optional; absent or null they are none. Writers emit every key
// in declaration order, none as null, absent optionals as null. Content rules
// (lengths, dates, codes, order) belong to validation, never to reading.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "equipment/catalog_number.h"
#include "json/codec.h"

namespace kavrin::equipment {

// Which date of a case selects the list row, in order of preference.
enum class DateSource { service, discharge, admission, latest };
inline constexpr std::array<std::string_view, 4> kDateSourceNames = {"service", "discharge", "admission",
                                                             "latest"};
constexpr std::span<const std::string_view> json_variant_names(DateSource) { return kDateSourceNames; }

// How a source's digest was computed: text_lf hashes the content with its line
// ends made LF; raw_bytes hashes the bytes as they are.
enum class HashPolicy { text_lf, raw_bytes };
inline constexpr std::array<std::string_view, 2> kHashPolicyNames = {"text_lf", "raw_bytes"};
constexpr std::span<const std::string_view> json_variant_names(HashPolicy) { return kHashPolicyNames; }

// The two readers every catalogue record type T has: from_value (a node of a
// parsed document, which holds each key once already) and deserialize (JSON
// text at the reader's position; on success the reader stands just after the
// value, and a key repeated in the text is refused).
// Declared here and defined once, in catalog_members.cpp: a reader defined
// in the class would instantiate the record's whole codec in every source
// that includes the header, which is most of the program.
#define KAVRIN_CATALOG_READERS(T)                                  \
  static Result<T, json::Error> from_value(const json::Value& v); \
  static Result<T, json::Error> deserialize(json::TextReader& r);

// One price of one device code in one list.
struct CatalogRow {
  KAVRIN_CATALOG_READERS(CatalogRow)

  std::string code;
  std::string name;
  std::string unit;
  std::optional<double> price;  // none: the list names the code without a price
  std::string from;             // YYYYMMDD from which the row applies; "" from the list's start

  friend bool operator==(const CatalogRow&, const CatalogRow&) = default;

  static constexpr std::string_view kJsonName = "CatalogRow";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("code", &CatalogRow::code), field("name", &CatalogRow::name),
                      field("unit", &CatalogRow::unit),
                      field<OptionalCatalogF64Codec>("price", &CatalogRow::price),
                      field("from", &CatalogRow::from)};
  }
};

// One document behind a list: the base document ("" from) first, then its
// amendments by effective date.
struct SourceDocument {
  KAVRIN_CATALOG_READERS(SourceDocument)

  std::string from;
  std::string text;

  friend bool operator==(const SourceDocument&, const SourceDocument&) = default;

  static constexpr std::string_view kJsonName = "SourceDocument";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("from", &SourceDocument::from), field("text", &SourceDocument::text)};
  }
};

// One payer list.
struct ListCatalog {
  KAVRIN_CATALOG_READERS(ListCatalog)

  std::string id;
  std::optional<std::string> cross_check;  // id of another list of the bundle
  std::string source_label;
  std::string coverage_start;
  std::vector<SourceDocument> documents;
  std::vector<CatalogRow> rows;

  friend bool operator==(const ListCatalog&, const ListCatalog&) = default;

  static constexpr std::string_view kJsonName = "ListCatalog";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("id", &ListCatalog::id), field("cross_check", &ListCatalog::cross_check),
                      field("source_label", &ListCatalog::source_label),
                      field("coverage_start", &ListCatalog::coverage_start),
                      field("documents", &ListCatalog::documents), field("rows", &ListCatalog::rows)};
  }
};

// Sends one insurance scheme to one list.
struct PayerMapping {
  KAVRIN_CATALOG_READERS(PayerMapping)

  std::string inscl;
  std::string list;

  friend bool operator==(const PayerMapping&, const PayerMapping&) = default;

  static constexpr std::string_view kJsonName = "PayerMapping";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("inscl", &PayerMapping::inscl), field("list", &PayerMapping::list)};
  }
};

// The provenance of one source file of a bundle.
struct SourceRef {
  std::string name;
  std::string locator;
  HashPolicy hash_policy = HashPolicy::text_lf;
  std::string digest;  // 64 lowercase hex digits, or empty

  friend bool operator==(const SourceRef&, const SourceRef&) = default;

  // The whole `sources` sequence of a bundle, from a document node or text.
  static Result<std::vector<SourceRef>, json::Error> from_value(const json::Value& v);
  static Result<std::vector<SourceRef>, json::Error> deserialize(json::TextReader& r);

  // A reference to a source with the content's digest: text_lf when the
  // locator's extension (after the last '.', or the whole locator without
  // one) is exactly tsv, csv, txt, md, py or json, else raw_bytes. Never fails.
  static SourceRef from_bytes(std::string_view name, std::string_view locator,
                              std::string_view content);

  static constexpr std::string_view kJsonName = "SourceRef";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("name", &SourceRef::name), field("locator", &SourceRef::locator),
                      field("hash_policy", &SourceRef::hash_policy), field("digest", &SourceRef::digest)};
  }
};

}  // namespace kavrin::equipment

// Each record's codec is compiled once, in equipment/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::equipment::CatalogRow>;
extern template struct kavrin::json::Codec<kavrin::equipment::SourceDocument>;
extern template struct kavrin::json::Codec<kavrin::equipment::ListCatalog>;
extern template struct kavrin::json::Codec<kavrin::equipment::PayerMapping>;
extern template struct kavrin::json::Codec<kavrin::equipment::SourceRef>;
