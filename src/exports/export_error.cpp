/*
 * Flattens an error's chain of sentences into one line, outermost first; for example "reading a"
 * over "denied" becomes "reading a: denied".
 */
#include "exports/export_error.h"

namespace kavrin::exports {
namespace {

std::string joined(const std::vector<std::string>& chain) {
  std::string out;
  for (const std::string& link : chain) {
    if (!out.empty()) out += ": ";
    out += link;
  }
  return out;
}

}  // namespace

std::string ExportError::alternate() const { return joined(chain); }

std::string ExportError::thai_alternate() const { return joined(thai_chain.empty() ? chain : thai_chain); }

}  // namespace kavrin::exports
