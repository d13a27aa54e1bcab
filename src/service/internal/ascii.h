// ASCII character tests of the service's own text formats (URLs, HTTP
// header values): never locale-dependent.
#pragma once

namespace kavrin::service::internal {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace kavrin::service::internal
