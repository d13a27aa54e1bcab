// kavrin-dev service close / resume / reconcile / recover: closing and
// resuming a stored run, taking over a run the service knows into a
// discovered folder, and the start-up recovery of unacknowledged closes.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "journal/run_folders.h"
#include "json/codec.h"
#include "json/writer.h"
#include "service/reconcile.h"
#include "service/run_control.h"
#include "service/startup_recovery.h"
#include "service/user_message.h"
#include "service_connect.h"
#include "storage/journal_dir.h"

namespace kavrin::dev {
namespace {

// The stored run named by its creation key in the per-user journal folder;
// prints why not.
std::optional<journal::RunJournal> stored_run(const std::string& creation_key) {
  // Finding the folder and opening the run can each fail with a journal error; both are wrapped as
  // service errors so that they print in the same form as failures of the service calls.
  auto dir = storage::request_journals_dir();
  if (!dir) {
    service_failure(service::ServiceError::from_journal(dir.error()));
    return std::nullopt;
  }
  auto run = journal::open_run(*dir, creation_key);
  if (!run) {
    service_failure(service::ServiceError::from_journal(run.error()));
    return std::nullopt;
  }
  return std::move(run).value();
}

// Closing takes two steps: the request is prepared in the run folder, then sent by its operation
// key. The stored run is opened before connecting, so a wrong creation key is refused without a
// connection.
int close(Args args) {
  auto pos = positional(args);
  if (pos.size() != 1) return fail("usage: service close <creation key> [--cancel]");
  auto run = stored_run(pos[0]);
  // stored_run has already printed the reason; only the exit status is left to give.
  if (!run) return 1;
  auto client = connect();
  if (!client) return 1;
  auto saved = service::prepare_close_request(run->folder, has_flag(args, "--cancel"));
  if (!saved) return service_failure(saved.error());
  // Printed and flushed before sending, so the key of the prepared request is known even when the
  // send fails or the process is stopped during it.
  std::cout << "operation key: " << saved->request.operation_key << '\n' << std::flush;
  auto closed = service::send_close(*client, *run, saved->request.operation_key);
  if (!closed) return service_failure(closed.error());
  std::cout << json::to_pretty(*closed) << '\n';
  return 0;
}

// Follows the same prepare, print, send order as close.
int resume(Args args) {
  auto pos = positional(args);
  if (pos.size() < 2) return fail("usage: service resume <creation key> <client refs...>");
  auto run = stored_run(pos[0]);
  if (!run) return 1;
  auto client = connect();
  if (!client) return 1;
  // The first word is the creation key and the rest are the refs: "K A B" resumes A and B of run
  // K. The size check above guarantees at least one ref.
  auto saved = service::prepare_resume_request(run->folder, std::vector<std::string>(pos.begin() + 1, pos.end()));
  if (!saved) return service_failure(saved.error());
  std::cout << "operation key: " << saved->request.operation_key << '\n' << std::flush;
  auto resumed = service::send_resume(*client, *run, saved->request.operation_key);
  if (!resumed) return service_failure(resumed.error());
  std::cout << json::write_pretty(resumed->to_value()) << '\n';
  return 0;
}

// Takes the service's run id, not a creation key, so it cannot use stored_run; it needs only the
// journal folder, where reconcile_run finds or makes the run's folder.
int reconcile(Args args) {
  auto pos = positional(args);
  if (pos.size() != 1) return fail("usage: service reconcile <run_id>");
  auto dir = storage::request_journals_dir();
  if (!dir) return service_failure(service::ServiceError::from_journal(dir.error()));
  auto client = connect();
  if (!client) return 1;
  auto run = service::reconcile_run(*client, *dir, pos[0]);
  if (!run) return service_failure(run.error());
  // The folder's name is the creation key, so this output can be passed to the commands that take
  // one.
  std::cout << "creation key: " << run->folder.filename().string() << '\n';
  return 0;
}

int recover(Args args) {
  if (!positional(args).empty()) return fail("usage: service recover");
  auto client = connect();
  if (!client) return 1;
  // The callback prints each mark as it is reported and flushes it, so progress shows while the
  // recovery is still running.
  auto recovered = service::recover_and_refresh_account(
      *client, [](std::string_view label) { std::cout << "mark: " << label << '\n' << std::flush; });
  if (!recovered) return service_failure(recovered.error());
  std::cout << json::to_pretty(recovered->account) << '\n';
  // A message does not make the command fail: the account has been printed and the exit status
  // stays 0. Only an error of the whole call, handled above, ends in a failure.
  if (recovered->message) {
    std::cout << "message: " << recovered->message->title << ' ' << recovered->message->advice << '\n';
  } else {
    std::cout << "message: none\n";
  }
  return 0;
}

const Registrar kClose{{"service close", "<creation key> [--cancel]",
                        "journal a close of the stored run (complete, or cancel) and send it", &close}};
const Registrar kResume{{"service resume", "<creation key> <client refs...>",
                         "journal a resume of these admissions of the stored run and send it", &resume}};
const Registrar kReconcile{{"service reconcile", "<run_id>",
                            "find or make the discovered run folder of a run the service knows; print its key",
                            &reconcile}};
const Registrar kRecover{{"service recover", "",
                          "resend the unacknowledged closes of this account's runs, refetch the account; print "
                          "the timing marks, the account and the first failure's message",
                          &recover}};

}  // namespace
}  // namespace kavrin::dev
