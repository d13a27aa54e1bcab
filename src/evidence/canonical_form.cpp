// The canonical JSON form of the evidence record. json::Writer already
// writes texts and numbers exactly as the form requires (escapes of the
// quotation mark, the backslash and U+0000 to U+001F only; shortest
// round-trip digits, positional from 1e-5 to below 1e16, "1.0" for whole
// values); this file fixes the members and their order.
#include "evidence/evidence_view.h"

namespace kavrin::evidence {
namespace {

void write_route(json::Writer& w, const EvidenceView::Route& r) {
  w.begin_object();
  w.key("iv_route");
  w.boolean(r.iv_route);
  w.key("not_iv_route");
  w.boolean(r.not_iv_route);
  w.end_object();
}

void write_drugs(json::Writer& w, const std::vector<EvidenceView::Drug>& drugs) {
  w.begin_array();
  for (const auto& d : drugs) {
    w.begin_object();
    w.key("row_ref");
    w.string(d.row_ref);
    w.key("code");
    w.string(d.code);
    w.key("name");
    w.string(d.name);
    w.key("amount");
    w.f64(d.amount);
    w.key("route");
    write_route(w, d.route);
    w.end_object();
  }
  w.end_array();
}

template <class T>
void write_optional_label(json::Writer& w, const std::optional<T>& band) {
  if (band) {
    w.string(band->label());
  } else {
    w.null();
  }
}

void write_optional_text(json::Writer& w, const std::optional<std::string_view>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

}  // namespace

void write_claim_view(json::Writer& w, const EvidenceView& view) {
  w.key("claim");
  if (!view.claim) {
    w.null();
    return;
  }
  const EvidenceView::Claim& c = *view.claim;
  w.begin_object();
  w.key("iop_complete");
  w.boolean(c.iop_complete);
  w.key("dru_complete");
  w.boolean(c.dru_complete);
  w.key("procedures");
  w.begin_array();
  for (const auto& p : c.procedures) {
    w.begin_object();
    w.key("row_ref");
    w.string(p.row_ref);
    w.key("code");
    w.string(p.code);
    w.key("recognized");
    w.boolean(p.recognized);
    w.end_object();
  }
  w.end_array();
  w.key("drugs");
  write_drugs(w, c.drugs);
  // Left out when empty, so that canonical bytes read back (an absent list
  // reads as empty) and written again are the same bytes.
  if (!c.services.empty()) {
    w.key("services");
    w.begin_array();
    for (const auto& s : c.services) {
      w.begin_object();
      w.key("row_ref");
      w.string(s.row_ref);
      w.key("type");
      w.string(s.type);
      w.key("code");
      w.string(s.code);
      w.key("quantity");
      w.f64(s.quantity);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

void write_evidence_view(json::Writer& w, const EvidenceView& view) {
  w.begin_object();
  w.key("schema");
  w.string(view.schema);
  w.key("age");
  write_optional_label(w, view.age);
  w.key("age_days");
  write_optional_label(w, view.age_days);
  w.key("weight");
  write_optional_label(w, view.weight);
  w.key("sex");
  w.string(label(view.sex));
  w.key("los");
  w.i64(view.los);
  w.key("disch_status");
  write_optional_text(w, view.disch_status);
  w.key("disch_type");
  write_optional_text(w, view.disch_type);

  w.key("baseline");
  w.begin_object();
  w.key("drg");
  w.string(view.drg);
  w.key("rw");
  w.f64(view.rw);
  w.key("adjrw");
  w.f64(view.adjrw);
  w.key("ladder");
  w.begin_array();
  for (std::int32_t digit : view.ladder) w.i64(digit);
  w.end_array();
  w.end_object();

  w.key("diagnoses");
  w.begin_array();
  for (const auto& d : view.diagnoses) {
    w.begin_object();
    w.key("row_ref");
    w.string(d.row_ref);
    w.key("code");
    w.string(d.code);
    w.key("dtype");
    w.i64(d.dtype);
    w.end_object();
  }
  w.end_array();

  w.key("procedures");
  w.begin_array();
  for (const auto& p : view.procedures) {
    w.begin_object();
    w.key("row_ref");
    w.string(p.row_ref);
    w.key("code");
    w.string(p.code);
    w.end_object();
  }
  w.end_array();

  w.key("drugs");
  write_drugs(w, view.drugs);

  w.key("charges");
  w.begin_array();
  for (const auto& c : view.charges) {
    w.begin_object();
    w.key("row_ref");
    w.string(c.row_ref);
    w.key("code");
    w.string(c.code);
    w.key("amount");
    w.f64(c.amount);
    w.end_object();
  }
  w.end_array();

  write_claim_view(w, view);
  w.end_object();
}

}  // namespace kavrin::evidence
