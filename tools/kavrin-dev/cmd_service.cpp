// kavrin-dev service credentials check / save / show: the service
// credentials from the shell. No command ever prints the token.
#include <iostream>
#include <string>

#include "command.h"
#include "service/credentials.h"

namespace kavrin::dev {
namespace {

// Wraps the credentials module in three shell commands: one validates a pair, one validates and
// stores it, and one loads the pair in use. Each checks its argument count before calling the
// module. A failed module call becomes one text here, the error's name, a colon and its
// explanation, which the command hands to fail for the exit status.
std::string credentials_failure(service::CredentialsError e) {
  std::string out(service::credentials_error_name(e));
  out += ": ";
  out += service::credentials_error_text(e);
  return out;
}

// Stores nothing: the pair only passes through validation.
int credentials_check(Args args) {
  auto pos = positional(args);
  if (pos.size() != 2) return fail("usage: service credentials check <url> <token>");
  auto c = service::validate_service_credentials(pos[0], pos[1]);
  if (!c) return fail(credentials_failure(c.error()));
  // Printed from the validated value, not from pos[0], so the user sees the endpoint as the
  // credentials hold it.
  std::cout << c->endpoint.text() << '\n';
  return 0;
}

int credentials_save(Args args) {
  auto pos = positional(args);
  if (pos.size() != 2) return fail("usage: service credentials save <url> <token>");
  auto c = service::validate_service_credentials(pos[0], pos[1]);
  if (!c) return fail(credentials_failure(c.error()));
  // The store is given the validated value, so a pair that fails validation leaves the stored
  // credentials as they were.
  if (auto r = service::store_service_credentials(*c); !r) return fail(credentials_failure(r.error()));
  std::cout << "saved " << c->endpoint.text() << '\n';
  return 0;
}

int credentials_show(Args args) {
  if (!positional(args).empty()) return fail("usage: service credentials show");
  auto c = service::load_service_credentials();
  if (!c) return fail(credentials_failure(c.error()));
  // The token line is a fixed text, reached only when loading succeeded; the token itself is not
  // read here.
  std::cout << "endpoint: " << c->endpoint.text() << "\ntoken: set\n";
  return 0;
}

const Registrar kCheck{{"service credentials check", "<url> <token>",
                        "validate an endpoint and token; print the normalised endpoint", &credentials_check}};
const Registrar kSave{{"service credentials save", "<url> <token>",
                       "validate and store the credentials in the per-user file", &credentials_save}};
const Registrar kShow{{"service credentials show", "",
                       "print the endpoint in use (environment, else the file) and whether a token is set",
                       &credentials_show}};

}  // namespace
}  // namespace kavrin::dev
