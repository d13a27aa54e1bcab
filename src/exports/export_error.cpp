#include "exports/export_error.h"

namespace kavrin::exports {

std::string ExportError::alternate() const {
  std::string out;
  for (const std::string& link : chain) {
    if (!out.empty()) out += ": ";
    out += link;
  }
  return out;
}

}  // namespace kavrin::exports
