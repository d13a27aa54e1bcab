/*
 * Turns a JSON script into the list of replies the fake service is to give, refusing the whole
 * script at the first mistake. The outer function checks the frame and the number of replies, then
 * hands each element to a reader that fills one entry. The reader reports only the end of a
 * sentence, and the caller puts the reply's position in front of it.
 */
#include "fake_service/script_file.h"

#include "json/parse.h"

namespace kavrin::fake_service {
namespace {

constexpr std::size_t kMaxScriptEntries = 10000;

std::optional<std::uint64_t> read_u64(const json::Value& v) {
  if (!v.is_number() || !v.as_number().is_u64()) return std::nullopt;
  return v.as_number().u64();
}

// Error texts lack a subject on purpose: a status of 99 in the second reply becomes: reply 2 has a
// bad "status".
Result<ScriptEntry, std::string> read_entry(const json::Value& v) {
  if (!v.is_object()) return err(std::string("is not an object"));
  const json::Value* method = v.find("method");
  const json::Value* path = v.find("path");
  if (method == nullptr || !method->is_string() || path == nullptr || !path->is_string())
    return err(std::string("needs a text \"method\" and \"path\""));
  // The empty braces leave the reply at its defaults, and the loop below overwrites only the
  // members that are present.
  ScriptEntry entry{std::string(method->as_string()), std::string(path->as_string()), {}};
  ScriptedReply& r = entry.reply;
  for (const auto& [key, value] : v.as_object()) {
    if (key == "method" || key == "path") continue;
    if (key == "status") {
      auto n = read_u64(value);
      // The range is tested on the 64-bit value, so the cast to int cannot cut it short.
      if (!n || *n < 100 || *n > 599) return err(std::string("has a bad \"status\""));
      r.status = static_cast<int>(*n);
    } else if (key == "content_type") {
      // An explicit null clears the type, which differs from leaving the member out and keeping
      // the default.
      if (value.is_null()) r.content_type.reset();
      else if (value.is_string()) r.content_type = value.as_string();
      else return err(std::string("has a bad \"content_type\""));
    } else if (key == "body") {
      if (!value.is_string()) return err(std::string("has a bad \"body\""));
      r.body = value.as_string();
    } else if (key == "headers") {
      if (!value.is_object()) return err(std::string("has bad \"headers\""));
      for (const auto& [name, text] : value.as_object()) {
        if (!text.is_string()) return err(std::string("has a header that is not text"));
        r.headers.emplace_back(std::string(name), std::string(text.as_string()));
      }
    } else if (key == "delay_ms") {
      auto n = read_u64(value);
      // At most 600000 ms, which is ten minutes.
      if (!n || *n > 600000) return err(std::string("has a bad \"delay_ms\""));
      r.delay = std::chrono::milliseconds(*n);
    } else if (key == "stall" || key == "envelope") {
      if (!value.is_bool()) return err("has a bad \"" + std::string(key) + "\"");
      (key == "stall" ? r.stall : r.add_envelope) = value.as_bool();
    } else if (key == "drop_after") {
      auto n = read_u64(value);
      if (!n) return err(std::string("has a bad \"drop_after\""));
      r.drop_after = static_cast<std::size_t>(*n);
    } else {
      // Refusing unknown members makes a misspelt name an error instead of a silently kept
      // default.
      return err("has an unknown member \"" + std::string(key) + "\"");
    }
  }
  return entry;
}

}  // namespace

Result<std::vector<ScriptEntry>, std::string> parse_script(std::string_view json_text) {
  auto parsed = json::parse_json_strict(json_text);
  if (!parsed) return err(std::string("the script is not strict JSON"));
  const json::Value* replies = parsed->find("replies");
  if (replies == nullptr || !replies->is_array()) return err(std::string("the script needs a \"replies\" list"));
  // Checked before any entry is read; exactly 10000 replies still pass, and an empty list gives an
  // empty result.
  if (replies->as_array().size() > kMaxScriptEntries) return err(std::string("the script has too many replies"));
  std::vector<ScriptEntry> out;
  for (std::size_t i = 0; i < replies->as_array().size(); ++i) {
    auto entry = read_entry(replies->as_array()[i]);
    // Positions in messages count from 1.
    if (!entry) return err("reply " + std::to_string(i + 1) + " " + entry.error());
    out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace kavrin::fake_service
