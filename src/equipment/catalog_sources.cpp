/*
 * Builds a source reference whose digest, for text files, does not depend on the line-end style.
 */
#include "equipment/catalog_members.h"

#include "platform/sha256.h"

namespace kavrin::equipment {

SourceRef SourceRef::from_bytes(std::string_view name, std::string_view locator,
                                std::string_view content) {
  std::size_t dot = locator.rfind('.');
  // Letter case counts and folders are not split off: "a.TSV" and "v1.2/list" (extension "2/list")
  // are both hashed as raw bytes.
  std::string_view ext = dot == std::string_view::npos ? locator : locator.substr(dot + 1);
  bool text = ext == "tsv" || ext == "csv" || ext == "txt" || ext == "md" || ext == "py" || ext == "json";
  SourceRef ref;
  ref.name = std::string(name);
  ref.locator = std::string(locator);
  ref.hash_policy = text ? HashPolicy::text_lf : HashPolicy::raw_bytes;
  if (text) {
    std::string normalized;
    normalized.reserve(content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
      if (content[i] == '\r') {
        normalized += '\n';
        // Skips the LF of a CR LF pair so that the pair yields one LF: "a\r\nb\rc" becomes
        // "a\nb\nc".
        if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
      } else {
        normalized += content[i];
      }
    }
    ref.digest = platform::sha256_hex(normalized);
  } else {
    ref.digest = platform::sha256_hex(content);
  }
  return ref;
}

}  // namespace kavrin::equipment
