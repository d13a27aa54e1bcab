// The patient card: the text summary of one analysed admission that the
// review screen's side panel shows (who the patient is, the stay and its
// charges, the proposed changes with evidence and reasons, the recorded
// diagnoses, the grouping before any change, drugs, procedures, services
// and warnings), as titled sections of label and value rows. A pure
// function of its inputs; the card keeps no reference to them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/claim_findings.h"
#include "grouper/grouper_pack.h"
#include "records/analysis_result.h"

namespace kavrin::exports {

// One row; an empty value is a row that is only a label.
struct CardRow {
  std::string label;
  std::string value;
  friend bool operator==(const CardRow&, const CardRow&) = default;
};

struct CardSection {
  std::string title;
  std::vector<CardRow> rows;
  friend bool operator==(const CardSection&, const CardSection&) = default;
};

struct PatientCard {
  std::vector<CardSection> sections;
  friend bool operator==(const PatientCard&, const PatientCard&) = default;
};

// At most this many drug rows are listed; the rest are counted in one row.
inline constexpr std::size_t kCardDrugRows = 15;

// The card of `result`. With no selection every suggestion is listed; with
// one, only the suggestion at that index (none when it is past the end).
// `reader_text` cleans the model-written texts (rationale, note) for people;
// when empty they are shown as written. Codes without an entry in `codes`
// show without a name.
PatientCard build_patient_card(const records::AnalysisResult& result, const grouper::CodeTable& codes,
                               std::optional<std::size_t> selected, const checks::ReaderText& reader_text);

// A date for display: "-" when absent; DD/MM/YYYY when the text (dashes
// dropped) is a YYYYMMDD date; otherwise the text unchanged.
std::string card_date_text(const std::optional<std::string>& value);

// A time for display: "" when absent; HH:MM when the trimmed text is four
// ASCII digits; otherwise the trimmed text.
std::string card_time_text(const std::optional<std::string>& value);

// A drug amount or a service quantity or rate: the integer form when the
// value is integral and below 10^15 in magnitude, else the shortest decimal
// that reads back as the same value, never with an exponent.
std::string card_number_text(double value);

}  // namespace kavrin::exports
