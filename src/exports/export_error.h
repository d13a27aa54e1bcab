// The error of an export: a chain of sentences, outermost first. The context
// sentences of the export ("reading {path}", "staging {path}", ...) stand
// above the cause (a system error, a ZIP writer error or an error of another
// step).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/fs_error.h"

namespace kavrin::exports {

struct ExportError {
  // Never empty.
  std::vector<std::string> chain;
  // The chain as the window says it, when a sentence of it has a Thai text
  // of its own (`chain` then says it in English, as the headless run does);
  // empty: `chain` serves both.
  std::vector<std::string> thai_chain;

  // An error of one sentence.
  static ExportError of(std::string text) { return ExportError{{std::move(text)}, {}}; }
  // `context` above `cause`.
  static ExportError with_context(std::string context, std::string cause) {
    return ExportError{{std::move(context), std::move(cause)}, {}};
  }
  static ExportError with_context(std::string context, const platform::FsError& cause) {
    return with_context(std::move(context), cause.to_string());
  }

  // Shown plainly: the outermost sentence.
  const std::string& text() const { return chain.front(); }
  // The alternate form: every link joined with ": ".
  std::string alternate() const;
  // The alternate form of the Thai chain, or of `chain` when it has none.
  std::string thai_alternate() const;

  friend bool operator==(const ExportError&, const ExportError&) = default;
};

}  // namespace kavrin::exports
