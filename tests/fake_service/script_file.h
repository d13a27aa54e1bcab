// Scripts for the fake-analysis-service binary, read from a JSON file:
//
//   {"replies": [{"method": "POST", "path": "/v1/quote", "status": 503,
//                 "content_type": "text/html", "body": "<html>busy</html>",
//                 "headers": {"Retry-After": "2"}, "delay_ms": 0,
//                 "stall": false, "drop_after": 10, "envelope": true}]}
//
// Only "method" and "path" are required; the rest default as in
// ScriptedReply. "content_type": null sends no Content-Type header. Replies
// of one route are queued in file order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fake_service/fake_service.h"
#include "platform/result.h"

namespace kavrin::fake_service {

// Fails with a short English reason naming the first bad entry.
Result<std::vector<ScriptEntry>, std::string> parse_script(std::string_view json_text);

}  // namespace kavrin::fake_service
