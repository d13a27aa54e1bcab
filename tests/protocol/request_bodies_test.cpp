// The request bodies, byte for byte: what the journal saves and the service
// receives.
#include <string>

#include <gtest/gtest.h>

#include "evidence/evidence.h"
#include "json/parse.h"
#include "protocol/finalize_request.h"
#include "protocol/request_bodies.h"
#include "protocol/slot.h"
#include "service_testutil.h"

namespace kavrin::protocol {
namespace {

using testing::id;
using testing::kServiceVersions;

// Parsed from the same text that the expected bodies splice in. Writing the versions must
// therefore reproduce kServiceVersions byte for byte, including its member order.
records::Versions versions() { return *json::from_text<records::Versions>(kServiceVersions); }

// A stored evidence text in its own member order and number forms, which a
// pass body must carry unchanged.
const std::string kStoredEvidence = R"({"schema":"stage2-evidence-v1","los":3,"rw":1.50,"note":"ก"})";

// The members are the operation key, slot, versions, recovery generation and payload. It passes as
// it stands, and the refusal cases each spoil one part of a fresh copy.
PassBody proposal_body() {
  return {id("idk_", 1), {SlotKind::base, 0}, versions(), 0, PassPayload::proposal(kStoredEvidence)};
}

// The pair {1, 7} is the origin, slot 1 and ordinal 7. The empty list is the invalid references
// and the last member is the absent current code.
CorrectionRequest correction() {
  return {id("job_", 4), "add_sdx", "N18.3", "N18", {}, {1, 7}, std::nullopt};
}

TEST(PassBodies, ProposalIsByteExact) {
  auto body = proposal_body().serialize();
  ASSERT_TRUE(body.ok()) << body.error().to_string();
  // The evidence is spliced in as text. Its rw of 1.50 would come out as 1.5 if it were parsed and
  // written again, so the trailing zero shows that the stored bytes were used.
  EXPECT_EQ(*body, R"({"operation_key":")" + id("idk_", 1) + R"(","slot":{"kind":"base","index":0},"versions":)" +
                       kServiceVersions + R"(,"recovery_generation":0,"payload":{"operation":"proposal","evidence":)" +
                       kStoredEvidence + "}}");
}

TEST(PassBodies, CorrectionWithEmptyReferencesAndNoCurrentCode) {
  PassBody pass{id("idk_", 2), {SlotKind::correction, 1}, versions(), 3,
                PassPayload::correction_pass(kStoredEvidence, correction())};
  auto body = pass.serialize();
  ASSERT_TRUE(body.ok()) << body.error().to_string();
  // An empty reference list is written as [] and an absent current code as null. Neither member is
  // left out, so the body has the same members whatever they hold.
  EXPECT_EQ(*body, R"({"operation_key":")" + id("idk_", 2) + R"(","slot":{"kind":"correction","index":1},"versions":)" +
                       kServiceVersions +
                       R"(,"recovery_generation":3,"payload":{"operation":"correction","evidence":)" + kStoredEvidence +
                       R"(,"correction":{"origin_job_id":")" + id("job_", 4) +
                       R"(","kind":"add_sdx","proposed_code":"N18.3","source_proposed_code":"N18","invalid_refs":[],)"
                       R"("origin":{"slot":1,"ordinal":7},"current_code":null}}})");

  // The value is E11, a quote, 9, a backslash and a newline. The raw string expected below shows
  // each of the last three as its two-character JSON escape.
  pass.payload.correction->current_code = "E11\"9\\\n";
  pass.payload.correction->invalid_refs = {"row_x"};
  // The same object is serialized a second time, so the result must follow its current members and
  // not an earlier body.
  body = pass.serialize();
  ASSERT_TRUE(body.ok());
  EXPECT_NE(body->find(R"("invalid_refs":["row_x"])"), std::string::npos);
  EXPECT_NE(body->find(R"("current_code":"E11\"9\\\n")"), std::string::npos);
}

TEST(PassBodies, RefusedWhenThePayloadDoesNotHold) {
  // The label and the content must agree in both directions: here the operation says correction
  // but no correction is present, and in the next case a proposal carries one.
  PassBody mislabelled = proposal_body();
  mislabelled.payload.operation = "correction";
  EXPECT_FALSE(mislabelled.serialize().ok());
  PassBody unlabelled = proposal_body();
  unlabelled.payload.correction = correction();
  EXPECT_FALSE(unlabelled.serialize().ok());
  // Stored evidence is copied as text but still has to be one complete JSON value. A text that is
  // cut off is refused, and so are two values in a row, since either would spoil the body around
  // it.
  PassBody broken = proposal_body();
  broken.payload.evidence.text = R"({"schema":)";
  EXPECT_FALSE(broken.serialize().ok());
  broken.payload.evidence.text = "{} {}";
  EXPECT_FALSE(broken.serialize().ok());
}

// A recovery repeats the failed pass under a new key: slot, versions,
// generation and the payload's very bytes.
TEST(RecoverBodies, PayloadKeptByteForByteUnderANewKey) {
  PassBody pass{id("idk_", 2), {SlotKind::correction, 2}, versions(), 1,
                PassPayload::correction_pass(kStoredEvidence, correction())};
  const std::string saved = *pass.serialize();
  // Runs from the payload to the end of the saved body, so it also holds the closing brace of the
  // envelope. The comparison below drops that last character.
  const std::string payload = saved.substr(saved.find(R"({"operation":"correction")"));

  auto recover = Envelope::recover(saved, id("idk_", 9));
  ASSERT_TRUE(recover.ok()) << recover.error().to_string();
  EXPECT_EQ(recover->slot, pass.slot);
  EXPECT_EQ(recover->versions, pass.versions);
  // The generation is carried over as saved and not raised by the recovery.
  EXPECT_EQ(recover->recovery_generation, 1u);
  EXPECT_EQ(recover->payload.text, payload.substr(0, payload.size() - 1));
  auto body = recover->serialize();
  ASSERT_TRUE(body.ok());
  std::string expected = saved;
  // The operation key is the first member, so the first match is the one to replace. Every other
  // byte of the saved body must stay the same.
  expected.replace(expected.find(id("idk_", 2)), id("idk_", 2).size(), id("idk_", 9));
  EXPECT_EQ(*body, expected);

  // Spacing and number forms inside the payload stay as saved.
  const std::string spaced = R"({ "operation_key" : "k", "slot" : ["base", 0], "versions" : )" + kServiceVersions +
                             R"(, "recovery_generation" : 2, "payload" : { "operation" : "proposal", "n" : 1.50e0 } })";
  // The envelope and the payload are treated differently. The slot given as an array and the
  // spaces around the members are read and written back in the usual compact form, while the
  // payload keeps its own spaces and the number 1.50e0.
  auto odd = Envelope::recover(spaced, id("idk_", 3));
  ASSERT_TRUE(odd.ok()) << odd.error().to_string();
  EXPECT_EQ(odd->payload.text, R"({ "operation" : "proposal", "n" : 1.50e0 })");
  EXPECT_EQ(*odd->serialize(), R"({"operation_key":")" + id("idk_", 3) + R"(","slot":{"kind":"base","index":0},)"
                               R"("versions":)" + kServiceVersions +
                                   R"(,"recovery_generation":2,"payload":{ "operation" : "proposal", "n" : 1.50e0 }})");
}

TEST(RecoverBodies, SavedBodyIsReadStrictly) {
  const std::string saved = *proposal_body().serialize();
  // Cuts the two closing braces of the payload and the envelope, adds a second "operation" and
  // closes both again. A repeated member must be refused even inside the payload, although the
  // payload is kept as text.
  const std::string repeated_in_payload = saved.substr(0, saved.size() - 2) + R"(,"operation":"proposal"}})";
  EXPECT_FALSE(Envelope::recover(repeated_in_payload, id("idk_", 9)).ok());
  // Anything after the end of the saved body is refused as well.
  EXPECT_FALSE(Envelope::recover(saved + "x", id("idk_", 9)).ok());
  EXPECT_FALSE(Envelope::recover(testing::without(saved, "payload"), id("idk_", 9)).ok());
}

TEST(SlotBodies, KindThenIndex) {
  json::Writer w;
  Slot{SlotKind::auxiliary, 0}.serialize(w);
  EXPECT_EQ(w.take(), R"({"kind":"auxiliary","index":0})");
  // A slot may be read from an array, where the position decides: kind first, then index. It is
  // always written as an object.
  json::TextReader r(R"(["correction", 2])");
  EXPECT_EQ(*Slot::deserialize(r), (Slot{SlotKind::correction, 2}));
  // In the object form the order of the members is free and an unknown member is skipped whole,
  // here one with a nested value.
  json::TextReader extra(R"({"index":1,"note":[{}],"kind":"base"})");
  EXPECT_EQ(*Slot::deserialize(extra), (Slot{SlotKind::base, 1}));
  // The repeated kind has the same value both times and is still refused, so the check is on the
  // name alone.
  json::TextReader twice(R"({"kind":"base","kind":"base","index":1})");
  EXPECT_EQ(Slot::deserialize(twice).error().message, "duplicate field `kind`");
}

// --- Finalize --------------------------------------------------------------

evidence::Evidence body_evidence() {
  // Age, weight, discharge fields and claim are left unset, and the expected text shows each of
  // them as null.
  evidence::Evidence e;
  e.schema = "stage2-evidence-v1";
  e.sex = evidence::EvidenceSex::Male;
  e.los = 2;
  e.baseline = {"04103", 1.25, 1.5, {0, 1}};
  e.diagnoses = {{id("row_", 1), "J189", 1}};
  return e;
}

TEST(FinalizeBodies, ClaimServicesOnlyWhenThereAreSome) {
  FinalizeRequest request{versions(), body_evidence(), {}};
  // Ends right after "claim":, the last member of the evidence, so that the three bodies below
  // differ only in what follows it.
  const std::string head = R"({"versions":)" + kServiceVersions +
                           R"(,"evidence":{"schema":"stage2-evidence-v1","age":null,"age_days":null,"weight":null,)"
                           R"("sex":"M","los":2,"disch_status":null,"disch_type":null,)"
                           R"("baseline":{"drg":"04103","rw":1.25,"adjrw":1.5,"ladder":[0,1]},)"
                           R"("diagnoses":[{"row_ref":")" + id("row_", 1) +
                           R"(","code":"J189","dtype":1}],"procedures":[],"drugs":[],"charges":[],"claim":)";
  EXPECT_EQ(request.serialize(), head + R"(null},"candidates":[]})");

  // A claim with nothing in its lists writes procedures and drugs as [], but leaves services out
  // altogether.
  request.evidence.claim = evidence::ClaimView{true, false, {}, {}, {}};
  EXPECT_EQ(request.serialize(),
            head + R"({"iop_complete":true,"dru_complete":false,"procedures":[],"drugs":[]}},"candidates":[]})");

  // With one service the member appears after the drugs. The whole quantity 2.0 is written with
  // its decimal point and not as 2.
  request.evidence.claim->services = {{id("row_", 2), "ADP", "7001", 2.0}};
  EXPECT_EQ(request.serialize(), head + R"({"iop_complete":true,"dru_complete":false,"procedures":[],"drugs":[],)"
                                        R"("services":[{"row_ref":")" + id("row_", 2) +
                                        R"(","type":"ADP","code":"7001","quantity":2.0}]}},"candidates":[]})");
}

}  // namespace
}  // namespace kavrin::protocol
