/*
 * Maps a PassError to one display sentence: a Service failure takes its text from
 * service_error_text, while the other kinds have constant texts and leave the `service` member
 * unread.
 */
#include "analysis/pass_error.h"

#include "service/user_message.h"

namespace kavrin::analysis {

std::string pass_error_text(const PassError& error) {
  switch (error.kind) {
    case PassError::Kind::Service:
      return service::service_error_text(error.service);
    case PassError::Kind::Cancelled:
      return "the analysis was cancelled before this request was sent";
    case PassError::Kind::PollLimit:
      return "the service did not finish this pass within the local polling limit";
    case PassError::Kind::NoUsableResult:
      return "this pass has no usable result; an explicit recovery is required";
    case PassError::Kind::NotInRun:
      return "this admission is not part of the opened analysis run";
    case PassError::Kind::RecordChanged:
      return "the record changed after it was bound to this analysis run";
    case PassError::Kind::AmbiguousSlot:
      return "the saved requests for this slot are ambiguous; use explicit recovery review";
    case PassError::Kind::BookkeepingUnavailable:
      return "local request bookkeeping is unavailable";
  }
  // Reached only when `kind` holds a value that is no enumerator, such as 8 cast to Kind; without
  // this return the function would then end without a value.
  return "local request bookkeeping is unavailable";
}

}  // namespace kavrin::analysis
