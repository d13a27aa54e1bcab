// The JSON codecs of this library's records, compiled once for all their
// users (the records' headers declare them extern).
#include "sessions/audit_history.h"
#include "sessions/saved_session.h"

template struct kavrin::json::Codec<kavrin::sessions::AuditHistory>;
template struct kavrin::json::Codec<kavrin::sessions::ArchivedSession>;
template struct kavrin::json::Codec<kavrin::sessions::SavedSession>;
