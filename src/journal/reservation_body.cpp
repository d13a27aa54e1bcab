/*
 * Parses a reservation body's text with its typed codec, which refuses undeclared members.
 */
#include "journal/reservation_body.h"

namespace kavrin::journal {

Result<ReservationBody, json::Error> ReservationBody::deserialize(std::string_view text) {
  return json::from_text<ReservationBody>(text);
}

}  // namespace kavrin::journal
