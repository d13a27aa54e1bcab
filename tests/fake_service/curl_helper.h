// A small blocking libcurl client for the fake service's own tests. The
// authority's certificate is handed over in memory (CURLOPT_CAINFO_BLOB);
// redirects are never followed.
#pragma once

#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

namespace kavrin::fake_service::testing {

// Sends one HTTP request through libcurl and gathers the outcome in a plain struct. `curl_send`
// turns a `CurlRequest` into options on a fresh handle, blocks until the transfer ends, and fills
// a `CurlReply` through two callbacks that write straight into its body and header lines.
// Transport failures appear in `code`, while an HTTP error such as 503 leaves `code` at CURLE_OK
// and shows only in `status`.
struct CurlReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::string> header_lines;

  // Header names ignore case, so "retry-after:" finds "Retry-After: 5". The casts matter because
  // `tolower` is undefined for negative char values.
  bool has_header_line(std::string_view prefix) const {
    for (const auto& line : header_lines)
      if (line.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), line.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        return true;
    return false;
  }
};

struct CurlRequest {
  std::string method = "GET";
  std::string url;
  std::string ca_pem;  // empty: no trust anchor given (verification stays on)
  std::vector<std::string> headers;
  // Sent only when the method is "POST"; other methods ignore it.
  std::string body;
  long timeout_ms = 10000;
};

inline CurlReply curl_send(const CurlRequest& request) {
  CurlReply reply;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    reply.code = CURLE_FAILED_INIT;
    return reply;
  }
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // `curl_easy_setopt` needs. Returning anything but the full byte count would make libcurl abort
  // the transfer.
  auto write_body = +[](char* data, size_t size, size_t n, void* out) -> size_t {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  };
  auto write_header = +[](char* data, size_t size, size_t n, void* out) -> size_t {
    // The line end is cut off and the blank line that closes the headers is skipped. The status
    // line arrives here too and is kept as an entry.
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) static_cast<std::vector<std::string>*>(out)->push_back(line);
    return size * n;
  };
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.header_lines);
  if (!request.ca_pem.empty()) {
    // The copy flag makes libcurl keep its own bytes, since `blob` is gone before the transfer
    // starts.
    curl_blob blob{const_cast<char*>(request.ca_pem.data()), request.ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy these bytes; `request` outlives the transfer. The explicit size lets a
    // body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // libcurl only borrows the header list, so it is freed after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace kavrin::fake_service::testing
