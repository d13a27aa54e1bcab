// The five lists of coded rows of an admission, taken from the claim tables:
// diagnoses (IDX), procedures (IOP), drugs (DRU), charges (CHA) and services
// (ADP). Texts are kept exactly as stored. Every key is written, none as
// null-omitted; required floats are written finite (see finite_float.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/codec.h"
#include "records/finite_float.h"

namespace kavrin::records {

// `dtype` 1 marks the principal diagnosis; ingest stores 9 for an unreadable
// type, and a secondary diagnosis added by a proposal gets 2.
inline constexpr std::int32_t kPrincipalDiagnosis = 1;
inline constexpr std::int32_t kAddedSecondaryDiagnosis = 2;
inline constexpr std::int32_t kUnreadableDiagnosisType = 9;

struct Diagnosis {
  std::string code;
  std::int32_t dtype = 0;
  std::optional<std::string> drdx;

  friend bool operator==(const Diagnosis&, const Diagnosis&) = default;

  static constexpr std::string_view kJsonName = "Diagnosis";
  static constexpr auto json_fields() {
    return std::tuple{json::field("code", &Diagnosis::code), json::field("dtype", &Diagnosis::dtype),
                      json::field("drdx", &Diagnosis::drdx)};
  }
};

struct Procedure {
  std::string code;
  std::optional<std::string> date;

  friend bool operator==(const Procedure&, const Procedure&) = default;

  static constexpr std::string_view kJsonName = "Procedure";
  static constexpr auto json_fields() {
    return std::tuple{json::field("code", &Procedure::code), json::field("date", &Procedure::date)};
  }
};

struct Drug {
  std::string code;
  std::string name;
  double amount = 0.0;

  friend bool operator==(const Drug&, const Drug&) = default;

  static constexpr std::string_view kJsonName = "Drug";
  static constexpr auto json_fields() {
    return std::tuple{json::field("code", &Drug::code), json::field("name", &Drug::name),
                      json::field<FiniteF64>("amount", &Drug::amount)};
  }
};

struct Charge {
  std::string code;
  double amount = 0.0;
  std::optional<std::string> date;

  friend bool operator==(const Charge&, const Charge&) = default;

  static constexpr std::string_view kJsonName = "Charge";
  static constexpr auto json_fields() {
    return std::tuple{json::field("code", &Charge::code), json::field<FiniteF64>("amount", &Charge::amount),
                      json::field("date", &Charge::date)};
  }
};

struct Service {
  std::string type;
  std::string code;
  double qty = 0.0;
  double rate = 0.0;
  std::optional<std::string> date;

  friend bool operator==(const Service&, const Service&) = default;

  static constexpr std::string_view kJsonName = "Service";
  static constexpr auto json_fields() {
    return std::tuple{json::field("type", &Service::type), json::field("code", &Service::code),
                      json::field<FiniteF64>("qty", &Service::qty),
                      json::field<FiniteF64>("rate", &Service::rate), json::field("date", &Service::date)};
  }
};

}  // namespace kavrin::records

// Each record's codec is compiled once, in records/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::records::Diagnosis>;
extern template struct kavrin::json::Codec<kavrin::records::Procedure>;
extern template struct kavrin::json::Codec<kavrin::records::Drug>;
extern template struct kavrin::json::Codec<kavrin::records::Charge>;
extern template struct kavrin::json::Codec<kavrin::records::Service>;
