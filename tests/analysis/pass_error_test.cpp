/*
 * Checks the sentence that pass_error_text gives for a failed pass. Errors that arise locally have
 * one fixed sentence per kind, while an error wrapped from the service layer must read exactly as
 * service_error_text renders it, with no added words.
 */
#include "analysis/pass_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/user_message.h"

namespace kavrin::analysis {
namespace {

using service::ServiceError;

TEST(PassErrorText, EachLocalKindRendersExactlyItsSentence) {
  struct Case {
    PassError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {PassError::Kind::Cancelled, "the analysis was cancelled before this request was sent"},
      {PassError::Kind::PollLimit, "the service did not finish this pass within the local polling limit"},
      {PassError::Kind::NoUsableResult, "this pass has no usable result; an explicit recovery is required"},
      {PassError::Kind::NotInRun, "this admission is not part of the opened analysis run"},
      {PassError::Kind::RecordChanged, "the record changed after it was bound to this analysis run"},
      {PassError::Kind::AmbiguousSlot, "the saved requests for this slot are ambiguous; use explicit recovery review"},
      {PassError::Kind::BookkeepingUnavailable, "local request bookkeeping is unavailable"},
  };
  for (const Case& c : cases) {
    // The kind is added as a number so that a failure tells which case of the table broke.
    EXPECT_EQ(pass_error_text(PassError::of(c.kind)), c.text) << static_cast<int>(c.kind);
  }
}

TEST(PassErrorText, AWrappedServiceErrorRendersAsItselfForEveryKind) {
  std::vector<ServiceError> errors;
  // The loop relies on the kinds being numbered from 0 without gaps and on Journal being the last;
  // a kind added after it would not be covered.
  for (int k = 0; k <= static_cast<int>(ServiceError::Kind::Journal); ++k) {
    errors.push_back(ServiceError::of(static_cast<ServiceError::Kind>(k)));
  }
  // These errors carry data that the bare kinds above lack, so they show that wrapping loses none
  // of what the text uses.
  errors.push_back(ServiceError::api(protocol::ServiceErrorCode::unauthorized, 401, 0));
  errors.push_back(ServiceError::restored(7));
  errors.push_back(ServiceError::from_journal(storage::JournalError::Damaged));
  for (const ServiceError& e : errors) {
    std::string own = service::service_error_text(e);
    // Without this check, two empty texts would count as a match.
    EXPECT_FALSE(own.empty());
    EXPECT_EQ(pass_error_text(PassError::from_service(e)), own) << service::describe_service_error(e);
  }
  // The API refusal keeps its code in the text.
  EXPECT_NE(pass_error_text(PassError::from_service(ServiceError::api(protocol::ServiceErrorCode::unauthorized, 401, 0))),
            pass_error_text(PassError::from_service(ServiceError::of(ServiceError::Kind::Api))));
}

}  // namespace
}  // namespace kavrin::analysis
