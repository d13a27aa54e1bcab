// kavrin-dev catalog validate|canonical|seal|verify <file>: the equipment
// catalogue rules on a bundle (or, for verify, a pin) read from a file.
// kavrin-dev equipment <record.json>: the device findings of one admission
// (a Record as JSON) against the built-in catalogue.
#include <iostream>
#include <string>

#include "command.h"
#include "equipment/catalog_bundle.h"
#include "equipment/catalog_seal.h"
#include "equipment/embedded_catalog.h"
#include "equipment/equipment_evaluation.h"
#include "equipment/equipment_findings_text.h"
#include "json/codec.h"
#include "platform/plain_file.h"
#include "records/record.h"

namespace kavrin::dev {
namespace {

using namespace kavrin::equipment;

// Catalogue files larger than this are not plausible (the service's reply
// and the cache files are capped at 0x410000 bytes).
constexpr std::uint64_t kMaxFileBytes = 16u << 20;

// Returns the whole content of the one file named in the arguments; no path or several paths fail
// before a file is opened. seal passes its arguments with --origin= still among them, so this
// relies on positional leaving options out.
Result<std::string, std::string> read_file(Args args) {
  auto files = positional(args);
  if (files.size() != 1) return Err{std::string("expected one file")};
  auto bytes = platform::read_plain_file(files[0], kMaxFileBytes, platform::FollowLinks::Yes);
  if (!bytes.ok()) return Err{file_error(files[0], bytes.error())};
  return std::move(bytes).value();
}

// Reads and parses in one step. KAVRIN_TRY returns a read error at once, and a parse error is
// turned into a string as well, so the callers can hand either one straight to fail. T decides
// which shape the JSON must have: a bundle, a pin or a record.
template <class T>
Result<T, std::string> read_record(Args args) {
  std::string text = KAVRIN_TRY(read_file(args));
  auto rec = json::from_text<T>(text);
  if (!rec.ok()) return Err{rec.error().to_string()};
  return std::move(rec).value();
}

int validate(Args args) {
  auto bundle = read_record<CatalogBundle>(args);
  if (!bundle.ok()) return fail(bundle.error());
  auto v = bundle->validate();
  if (!v.ok()) return fail(v.error().diagnostic());
  std::cout << "valid\n";
  return 0;
}

// Validates before building the canonical form, so a bundle that breaks a rule gives its
// diagnostic and no canonical text on standard output.
int canonical(Args args) {
  auto bundle = read_record<CatalogBundle>(args);
  if (!bundle.ok()) return fail(bundle.error());
  auto v = bundle->validate();
  if (!v.ok()) return fail(v.error().diagnostic());
  std::cout << canonical_form(*bundle) << '\n';
  return 0;
}

// Has no validate call of its own, unlike canonical: a refusal comes from seal_catalog as its
// diagnostic. Without an --origin= option the origin is embedded.
int seal(Args args) {
  auto bundle = read_record<CatalogBundle>(args);
  if (!bundle.ok()) return fail(bundle.error());
  CatalogOrigin origin = CatalogOrigin::embedded;
  for (const auto& a : args) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (a.rfind("--origin=", 0) == 0) {
      // The prefix is nine characters long, so substr(9) leaves the bare word. It goes through the
      // JSON codec as a string value, so the accepted names are the ones the codec knows. With
      // several --origin= options each must be valid and the last one counts.
      auto o = json::from_value<CatalogOrigin>(json::Value(a.substr(9)));
      if (!o.ok()) return fail(o.error().to_string());
      origin = *o;
    }
  }
  // The bundle is moved into the pin here and must not be read afterwards.
  auto pin = seal_catalog(std::move(bundle).value(), origin);
  if (!pin.ok()) return fail(pin.error().diagnostic());
  std::string out;
  pin->serialize(out);
  std::cout << out << '\n';
  return 0;
}

int verify(Args args) {
  auto pin = read_record<CatalogPin>(args);
  if (!pin.ok()) return fail(pin.error());
  auto v = pin->verify();
  if (!v.ok()) return fail(v.error().diagnostic());
  // Version and digest are the pin's own fields, printed only once verify has accepted them.
  std::cout << "verified " << pin->version << ' ' << pin->digest << '\n';
  return 0;
}

const Registrar kValidate{{"catalog validate", "<bundle.json>",
                           "validate a catalogue bundle; prints valid or the first broken rule", &validate}};
const Registrar kCanonical{{"catalog canonical", "<bundle.json>",
                            "print the canonical form of a valid catalogue bundle", &canonical}};
const Registrar kSeal{{"catalog seal", "[--origin=<origin>] <bundle.json>",
                       "seal a catalogue bundle into a pin (compact JSON)", &seal}};
const Registrar kVerify{{"catalog verify", "<pin.json>",
                         "verify a pin: valid bundle, matching version and digest", &verify}};


int equipment_findings_of(Args args) {
  auto record = read_record<records::Record>(args);
  if (!record.ok()) return fail(record.error());
  const auto pin = equipment::embedded_catalog_pin();
  const auto findings = equipment::evaluate_equipment(pin, *record);
  // Having no findings is a normal result: it gets its own line, so that the output is not empty,
  // and exit code 0.
  if (findings.empty()) {
    std::cout << "no equipment findings\n";
    return 0;
  }
  for (const auto& f : findings) {
    std::cout << equipment::format_equipment_finding(f) << '\n'
              << "  " << equipment::equipment_findings_text(f) << '\n';
  }
  return 0;
}

const Registrar kEquipment{{"equipment", "<record.json>",
                            "device findings of one admission against the built-in catalogue",
                            &equipment_findings_of}};

}  // namespace
}  // namespace kavrin::dev
