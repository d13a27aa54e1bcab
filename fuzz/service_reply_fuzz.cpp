// fuzz-libraries: protocol
// The service's reply readers over arbitrary bytes: whatever the strict
// parser accepts goes through the envelope check, the error reading and every
// reply reader; a downloaded result that reads is written as its stored copy
// and must read back as the same record and the same bytes; read as a stored
// copy, the bytes give the record their tree gives. The same bytes
// are tried as a saved pass body for a recovery, whose payload must be the
// bytes it spanned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/parse.h"
#include "protocol/account_replies.h"
#include "protocol/content_replies.h"
#include "protocol/control_replies.h"
#include "protocol/downloaded_result.h"
#include "protocol/equipment_reply.h"
#include "protocol/job_replies.h"
#include "protocol/reply_envelope.h"
#include "protocol/request_bodies.h"
#include "protocol/run_replies.h"
#include "protocol/service_error_code.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavrin;
  using namespace kavrin::protocol;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto tree = json::parse_json_strict(text);
  if (tree.ok()) {
    const json::Value& v = *tree;
    (void)check_reply_envelope(v);
    (void)read_service_error(v);
    if (auto q = Quote::from_value(v); q.ok()) (void)q->accept(q->eligible_count, {"v1", "s", "g"}, std::nullopt);
    if (auto a = Account::from_value(v); a.ok()) (void)a->accept(std::nullopt);
    if (auto e = EquipmentEnvelope::from_value(v); e.ok()) (void)e->seal();
    if (auto r = ReservedRun::from_value(v); r.ok()) {
      journal::ReservationBody sent;
      for (const ReservedAnalysis& a : r->analyses) sent.client_refs.push_back(a.client_ref);
      sent.versions = r->versions;
      (void)r->accept(sent);
    }
    if (auto d = RunDetails::from_value(v); d.ok()) (void)d->accept(d->run_id);
    journal::RunMetadata meta;
    if (auto l = LeaseUpdated::from_value(v); l.ok()) {
      meta.run_id = l->run_id;
      meta.absolute_until = reply_seconds(l->absolute_until);
      (void)l->accept(meta);
    }
    if (auto c = ClosedRun::from_value(v); c.ok()) (void)c->accept(meta);
    if (auto r = ResumedRun::from_value(v); r.ok()) {
      std::vector<std::string> asked;
      for (const ResumedAnalysis& a : r->resumed) {
        asked.push_back(a.client_ref);
        meta.analysis_ids[a.client_ref] = a.analysis_id;
      }
      (void)r->accept(meta, asked);
    }
    journal::SavedOperation op;
    if (auto j = AcceptedJob::from_value(v); j.ok()) {
      op.request.analysis_id = j->analysis_id;
      op.request.slot_kind = std::string(spelling(j->slot.kind));
      op.request.slot_index = j->slot.index;
      op.job_id = j->job_id;
      (void)j->accept(op.request);
    }
    if (auto s = JobStatus::from_value(v); s.ok()) (void)s->accept(op);
    (void)TreatmentReply::from_value(v);
    (void)FinalizeEnvelope::from_value(v);
    if (auto d = DownloadedResult::from_value(v); d.ok()) {
      (void)d->accept(op);
      const std::string copy = d->serialize();
      auto back = DownloadedResult::deserialize(copy);
      if (!back.ok() || !(*back == *d) || back->serialize() != copy) std::abort();
    }
  }

  if (auto copy = DownloadedResult::deserialize(text); copy.ok() && tree.ok()) {
    // Read from its text or from its tree, a stored copy is the same record.
    // (Undeclared members are skipped unparsed in text, so only a document
    // that parses strictly is compared.)
    auto same = DownloadedResult::from_value(*tree);
    if (!same.ok() || !(*same == *copy)) std::abort();
  }

  if (auto recover = Envelope::recover(text, "idk_00000000000000000000000000"); recover.ok()) {
    if (!tree.ok() || text.find(recover->payload.text) == std::string_view::npos) std::abort();
    if (!recover->serialize().ok()) std::abort();
  }
  return 0;
}
