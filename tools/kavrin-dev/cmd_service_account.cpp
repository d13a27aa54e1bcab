// kavrin-dev service account / scope / error-text / message: the account,
// the scope check of a run folder and the Thai failure texts from the shell.
// No command ever prints the token.
#include <charconv>
#include <iostream>
#include <optional>
#include <string>

#include "command.h"
#include "journal/run_folders.h"
#include "json/codec.h"
#include "service/account_scope.h"
#include "service/user_message.h"
#include "storage/journal_dir.h"

namespace kavrin::dev {
namespace {

// Runs two commands that talk to the service and two that only render error texts. The first two
// check their arguments and then go through connect_and, which makes the client and hands it, with
// the positional arguments, to the command's callback. The other two build an error value from the
// command line and need no connection. Both numbers in that error are read by the parser here,
// which accepts a text only when from_chars uses it to the end: "8" gives 8, while "8x", "-1" and
// an empty text give none.
std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The error named on the command line: a kind 0 to 9, then for kind 8 a
// service code ("insufficient_credits"; anything else is the catch-all) and
// for kind 9 a journal kind ("SaveFailed" or its number).
std::optional<service::ServiceError> error_from_args(const std::vector<std::string>& pos) {
  if (pos.empty() || pos.size() > 2) return std::nullopt;
  auto kind = number(pos[0]);
  // The bound is checked before the cast, so "10" ends in the caller's usage text and not in an
  // enum value made from it.
  if (!kind || *kind > 9) return std::nullopt;
  auto e = service::ServiceError::of(static_cast<service::ServiceError::Kind>(*kind));
  if (e.kind == service::ServiceError::Kind::Api) {
    // Set before the search, so a code that is missing or matches no name still gives a valid
    // error: "8" alone and "8 nonsense" give the same one.
    e.code = protocol::ServiceErrorCode::Unrecognized;
    if (pos.size() == 2) {
      // The position in the name table is cast to the code, so the table has to keep the order of
      // the enumerators.
      for (std::size_t i = 0; i < protocol::kServiceErrorCodeNames.size(); ++i) {
        if (protocol::kServiceErrorCodeNames[i] == pos[1]) e.code = static_cast<protocol::ServiceErrorCode>(i);
      }
    }
  } else if (e.kind == service::ServiceError::Kind::Journal) {
    // Unlike a service code, the journal kind has no catch-all: without it the arguments are
    // refused.
    if (pos.size() != 2) return std::nullopt;
    // The text is tried as a number first, then against the nine names. "SaveFailed" gives no
    // number and is found by the loop; "3" stays 3; "12" matches no name and is refused by the
    // bound below.
    std::optional<std::uint32_t> sub = number(pos[1]);
    for (std::uint8_t i = 0; i <= 8; ++i) {
      if (storage::journal_error_name(static_cast<storage::JournalError>(i)) == pos[1]) sub = i;
    }
    if (!sub || *sub > 8) return std::nullopt;
    e.journal = static_cast<storage::JournalError>(*sub);
  }
  return e;
}

// The callback is a plain function pointer, so the lambdas given to it cannot capture; what they
// need has to come through the two parameters.
int connect_and(Args args, int (*then)(const service::ServiceClient&, const std::vector<std::string>&)) {
  auto client = service::connect_service();
  if (!client) return fail(client.error().title + " " + client.error().advice);
  return then(*client, positional(args));
}

int account(Args args) {
  if (!positional(args).empty()) return fail("usage: service account");
  return connect_and(args, [](const service::ServiceClient& client, const std::vector<std::string>&) {
    auto account = service::fetch_account(client);
    if (!account) return fail(service::service_error_line(account.error()));
    std::cout << json::to_pretty(*account) << '\n';
    return 0;
  });
}

int scope(Args args) {
  // Checked before connecting, and it is what makes pos[0] in the callback valid.
  if (positional(args).size() != 1) return fail("usage: service scope <creation key>");
  return connect_and(args, [](const service::ServiceClient& client, const std::vector<std::string>& pos) {
    // This runs after the connection is made, so an unknown creation key is reported only once
    // connecting has worked.
    auto dir = storage::request_journals_dir();
    if (!dir) return fail(service::service_error_line(service::ServiceError::from_journal(dir.error())));
    auto run = journal::open_run(*dir, pos[0]);
    if (!run) return fail(service::service_error_line(service::ServiceError::from_journal(run.error())));
    auto checked = service::check_run_scope(client, run->folder);
    if (!checked) return fail(service::service_error_line(checked.error()));
    std::cout << "ok\n";
    return 0;
  });
}

int error_text(Args args) {
  auto e = error_from_args(positional(args));
  if (!e) return fail("usage: service error-text <kind 0-9> [code | journal-kind]");
  std::cout << service::service_error_text(*e) << '\n';
  return 0;
}

// Prints three lines: title, advice, then the one-line form that failing commands give to fail.
// Describing an error is the purpose here, so the exit status is 0.
int message(Args args) {
  auto e = error_from_args(positional(args));
  if (!e) return fail("usage: service message <kind 0-9> [code | journal-kind]");
  service::UserMessage m = service::service_error_message(*e);
  std::cout << m.title << '\n' << m.advice << '\n' << service::service_error_line(*e) << '\n';
  return 0;
}

const Registrar kServiceAccount{{"service account", "",
                          "fetch the account (environment, else the stored file) and print it as JSON", &account}};
const Registrar kScope{{"service scope", "<creation key>",
                        "check that the run belongs to this endpoint, account and recovery generation", &scope}};
const Registrar kErrorText{{"service error-text", "<kind> [code | journal-kind]",
                            "print the short Thai display text of a service error", &error_text}};
const Registrar kMessage{{"service message", "<kind> [code | journal-kind]",
                          "print the Thai title, advice and one-line form of a service error", &message}};

}  // namespace
}  // namespace kavrin::dev
