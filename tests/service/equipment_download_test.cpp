// The service's current equipment catalogue: accepted only when the
// envelope agrees with the bundle it carries.
#include "service/equipment_download.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "equipment/embedded_catalog.h"
#include "json/codec.h"
#include "json/parse.h"
#include "json/writer.h"
#include "protocol/equipment_reply.h"
#include "run_flow_testutil.h"

namespace kavrin::service {
namespace {

using namespace testing;
using fake_service::ScriptedReply;

// The envelope the service publishes for the built-in catalogue, as a value
// a case can change.
json::Value envelope_value() {
  // A fresh copy on every call, so one case's change cannot reach the next.
  equipment::CatalogPin pin = equipment::embedded_catalog_pin();
  protocol::EquipmentEnvelope e;
  e.version = pin.version;
  e.schema = std::string(equipment::kCatalogSchema);
  e.effective_from = pin.bundle.effective_from;
  e.digest = pin.digest;
  // Moved last, because effective_from is read from the same bundle above.
  e.equipment = std::move(pin.bundle);
  // Going through text turns the typed envelope into a generic value, in which a case can alter,
  // add or remove a member that the type would keep fixed.
  auto v = json::parse_value(json::to_compact(e));
  EXPECT_TRUE(v.ok());
  return v ? *v : json::Value();
}

// Overwrites the member or adds it when absent, as the "mirror" case needs.
void set_text(json::Value& v, std::string_view key, std::string text) { v.as_object()[std::string(key)] = json::Value(text); }
// The member must exist and hold a string, since the result of find is dereferenced unchecked.
std::string text_of(const json::Value& v, std::string_view key) { return std::string(v.find(key)->as_string()); }

TEST(FetchEquipmentCatalog, EnvelopeMustAgreeWithTheSealedBundle) {
  struct Case {
    std::string name;
    std::function<void(json::Value&)> change;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"AsPublished", [](json::Value&) {}, true},
      {"ExtraMemberIgnored", [](json::Value& v) { set_text(v, "mirror", "eu-1"); }, true},
      {"DigestInUpperCase",
       [](json::Value& v) {
         // The hexadecimal value stays the same and only its spelling changes, so refusing it
         // shows that digests are compared as exact text.
         std::string d = text_of(v, "digest");
         for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         set_text(v, "digest", d);
       },
       false},
      {"DigestOfAnotherBundle", [](json::Value& v) { set_text(v, "digest", std::string(64, '0')); }, false},
      {"VersionOtherThanTheBundles", [](json::Value& v) { set_text(v, "version", text_of(v, "version") + "x"); },
       false},
      {"OtherSchema", [](json::Value& v) { set_text(v, "schema", "equipment-catalog-v2"); }, false},
      {"OtherEffectiveFrom", [](json::Value& v) { set_text(v, "effective_from", "1999-01-01"); }, false},
      {"BundleThatFailsValidation",
       [](json::Value& v) { v.as_object()["equipment"].as_object()["schema"] = json::Value("other"); }, false},
      {"NoDigest", [](json::Value& v) { v.as_object().erase("digest"); }, false},
  };
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  for (const Case& c : cases) {
    json::Value v = envelope_value();
    c.change(v);
    // The reply is scripted anew before each fetch, as all cases share one fake service.
    flow.fake().script("GET", "/v1/equipment/current", ScriptedReply::json(200, json::write_compact(v)));
    auto pin = fetch_equipment_catalog(flow.client());
    if (!c.accepted) {
      ASSERT_FALSE(pin.ok()) << c.name;
      // Every kind of disagreement gives the same error, so a caller cannot tell from it which
      // member was wrong.
      EXPECT_EQ(pin.error(), ServiceError::of(ServiceError::Kind::Malformed)) << c.name;
      continue;
    }
    ASSERT_TRUE(pin.ok()) << c.name << ": " << describe_service_error(pin.error());
    EXPECT_TRUE(pin->verify().ok()) << c.name;
    // The content equals the built-in catalogue, so the origin is what records that this pin came
    // from the service.
    EXPECT_EQ(pin->origin, equipment::CatalogOrigin::proxy_current) << c.name;
    EXPECT_EQ(pin->digest, equipment::embedded_catalog_pin().digest) << c.name;
  }
}

// No reply is scripted here, so the fake answers with its own catalogue.
TEST(FetchEquipmentCatalog, TheFakesCurrentCatalogueSealsAndVerifies) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  auto pin = fetch_equipment_catalog(flow.client());
  ASSERT_TRUE(pin.ok()) << describe_service_error(pin.error());
  EXPECT_TRUE(pin->verify().ok());
  // The whole list is compared, so a second request or a retry would fail the test.
  EXPECT_EQ(flow.requests(), std::vector<std::string>{"GET /v1/equipment/current"});
}

}  // namespace
}  // namespace kavrin::service
