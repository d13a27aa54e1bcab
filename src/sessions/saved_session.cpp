/*
 * Turns saved-session JSON text into a SavedSession and a session being saved back into text.
 * Reading goes through the record's field table, which hands the results to ResultListCodec and
 * the catalogue format to EquipmentFormatCodec. In the consuming form, a thread-local view tells
 * the results reader that it may give back the text's memory as it goes. Writing spells the
 * members out by hand, so its keys and their order have to be kept in step with
 * SavedSession::json_fields.
 */
#include "sessions/saved_session.h"

#include <algorithm>
#include <iterator>

#include "platform/memory_advice.h"
#include "platform/utf8.h"

namespace kavrin::sessions {

namespace {

// Never fails: an unknown format leaves the rest of the session readable, and the caller decides
// what to do with it.
equipment::EquipmentFormat format_of(const json::Value& v) {
  if (v.is_string()) {
    if (v.as_string() == "legacy") return equipment::EquipmentFormat::legacy;
    if (v.as_string() == "pinned_v1") return equipment::EquipmentFormat::pinned_v1;
  }
  return equipment::EquipmentFormat::unrecognized;
}

// The text that SavedSession::deserialize_consuming is reading on this
// thread: its memory may be handed back as the results are read past it.
thread_local std::string_view t_consumed_text;

}  // namespace

Result<void, json::Error> EquipmentFormatCodec::read_text(json::TextReader& r, equipment::EquipmentFormat& out) {
  json::Value v;
  KAVRIN_TRY(json::Codec<json::Value>::read_text(r, v));
  out = format_of(v);
  return {};
}

Result<void, json::Error> EquipmentFormatCodec::read_value(const json::Value& v, equipment::EquipmentFormat& out) {
  out = format_of(v);
  return {};
}

Result<void, json::Error> ResultListCodec::read_text(json::TextReader& r, List& out) {
  int c = r.parse_whitespace();
  if (c == -1) return err(r.peek_error(json::SyntaxCode::kEofWhileParsingValue));
  if (c != '[') return err(r.peek_invalid_type("a sequence"));
  KAVRIN_TRY(r.enter());
  r.eat();
  out.clear();
  const std::size_t start = r.index();
  // Comparing the start addresses keeps any other text read on this thread, such as one given to
  // plain deserialize, from losing its memory.
  const bool consuming = !t_consumed_text.empty() && t_consumed_text.data() == r.text().data();
  std::size_t released = 0;
  bool predicted = false;
  bool first = true;
  // The loop runs in a lambda so that a failing KAVRIN_TRY leaves only the loop, and the leave()
  // that pairs with enter() still runs.
  Result<void, json::Error> body = [&]() -> Result<void, json::Error> {
    for (;;) {
      if (!KAVRIN_TRY(r.has_next_element(first))) return {};
      KAVRIN_TRY(json::Codec<records::AnalysisResult>::read_text(r, out.emplace_back()));
      // The count advances by what release_pages returns, so bytes it did not hand back are
      // offered again at the next step.
      if (consuming && r.index() - released >= kReleaseStep) {
        // Reading only ever moves forward; the text behind is not read again.
        released += platform::release_pages(r.text().data() + released, r.index() - released);
      }
      const std::size_t used = r.index() - start;
      if (!predicted && used >= kSampleBytes) {
        // The rest of the text holds at most this many more results of the
        // average size so far; a little more room spares one move when the
        // later results are somewhat larger.
        predicted = true;
        // For example, 4,194,304 bytes used by 1,000 results give 4,195 per result; with
        // 41,950,000 bytes left, that is 10,000 more, plus an eighth (1,250) and 16, so room for
        // 12,266. The added 1 rounds the average up. At least one result has been read here, so
        // the division is never by zero.
        const std::size_t left = r.text().size() - r.index();
        const std::size_t per_result = used / out.size() + 1;
        const std::size_t expected = out.size() + left / per_result + left / per_result / 8 + 16;
        if (expected > out.capacity() && expected <= out.max_size()) {
          List sized;
          sized.reserve(expected);
          platform::advise_large_pages(sized.data(), expected * sizeof(records::AnalysisResult));
          // The results are moved before the swap, so the list keeps its order and the reader goes
          // on appending to the larger block.
          std::move(out.begin(), out.end(), std::back_inserter(sized));
          out.swap(sized);
        }
      }
    }
  }();
  r.leave();
  auto end = r.end_seq();
  // An error inside an element comes before one from the closing bracket, as it happened earlier
  // in the text.
  if (!body.ok()) return err(r.fix_position(std::move(body).error()));
  if (!end.ok()) return err(r.fix_position(std::move(end).error()));
  return {};
}

Result<SavedSession, json::Error> SavedSession::deserialize(std::string_view bytes) {
  return json::from_text<SavedSession>(bytes);
}

Result<SavedSession, json::Error> SavedSession::deserialize_consuming(std::string bytes) {
  // Clears the view on every way out, exceptions included; otherwise a later text placed at the
  // same address would be taken for a consumed one. As a local it is destroyed before the
  // parameter `bytes`, so the view never outlives its text.
  struct Consuming {
    explicit Consuming(std::string_view text) { t_consumed_text = text; }
    ~Consuming() { t_consumed_text = {}; }
    Consuming(const Consuming&) = delete;
    Consuming& operator=(const Consuming&) = delete;
  } consuming(bytes);
  return json::from_text<SavedSession>(bytes);
}

equipment::SavedCatalogInfo SavedSession::catalog_info() const {
  return {version, equipment, equipment_format};
}

void drop_stray_ticks(SavedSession& session) {
  const auto& results = session.results;
  // The first test guards the index in the second. With two results, (2, 0) goes at once; (1, 3)
  // goes if result 1 has three suggestions, whose last index is 2.
  std::erase_if(session.ticks, [&](const Tick& t) {
    return t.first >= results.size() || t.second >= results[t.first].suggestions.size();
  });
}

Result<std::string, std::string> write_session_text(const SessionHeader& header, const SessionContent& content,
                                                    std::string room) {
  // Checked before any text is produced, so a bad name or path gives the error and no partial
  // document.
  for (const auto& [name, path] : header.source_files) {
    if (!platform::is_valid_utf8(name) || !platform::is_valid_utf8(path))
      return err(std::string(kInvalidUtf8PathText));
  }
  json::Writer w;
  w.reuse(std::move(room));
  w.begin_object();
  w.plain_key("version");
  w.u64(header.version);
  w.plain_key("analysis_rule_version");
  w.string(header.analysis_rule_version);
  w.plain_key("local_safeguard_version");
  w.string(header.local_safeguard_version);
  w.plain_key("source_files");
  json::write(w, header.source_files);
  w.plain_key("mock");
  w.boolean(content.mock);
  w.plain_key("partial");
  w.boolean(content.partial);
  w.plain_key("batch_total");
  w.u64(content.batch_total);
  w.plain_key("saved_at");
  w.string(header.saved_at);
  w.plain_key("results");
  w.begin_array();
  const std::size_t start = w.size();
  for (std::size_t i = 0; i < content.results.size(); ++i) {
    json::write(w, content.results[i]);
    w.list_progress(start, i + 1, content.results.size());
  }
  w.end_array();
  w.plain_key("ticks");
  w.begin_array();
  for (const Tick& t : content.ticks) json::write(w, t);
  w.end_array();
  w.plain_key("stay_fixes");
  w.begin_array();
  for (const std::string& s : content.stay_fixes) w.string(s);
  w.end_array();
  // A stored null is treated like no catalogue, so both give the same text without the key.
  if (header.equipment && !header.equipment->is_null()) {
    w.plain_key("equipment");
    w.value(*header.equipment);
  }
  w.plain_key("equipment_format");
  EquipmentFormatCodec::write(w, header.equipment_format);
  if (!header.dataset_key.empty()) {
    w.plain_key("dataset_key");
    w.string(header.dataset_key);
  }
  w.end_object();
  return w.take();
}

}  // namespace kavrin::sessions
