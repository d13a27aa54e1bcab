// kavrin-dev journal list / journal show / journal evidence: the run folders
// of the request journal under the per-user folder. Bodies, results and
// evidence are shown as their length and digest, never in full.
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "command.h"
#include "journal/control_index.h"
#include "journal/evidence_refs.h"
#include "journal/evidence_store.h"
#include "journal/record_file.h"
#include "journal/recovery_chain.h"
#include "journal/run_folders.h"
#include "journal/saved_operations.h"
#include "platform/sha256.h"
#include "storage/journal_dir.h"
#include "storage/journal_lock.h"

namespace kavrin::dev {
namespace {

using storage::JournalError;

// Gives name and explanation, for errors that end a command. Rows of a listing use the bare name,
// so that one bad entry still fits on its line.
std::string journal_failure(JournalError e) {
  return fmt::format("{}: {}", storage::journal_error_name(e), storage::journal_error_text(e));
}

// Overload resolution prefers this plain function to the template below for an optional string,
// which is returned as it is. Other types go through fmt and so must be formattable.
std::string or_dash(const std::optional<std::string>& s) { return s ? *s : "-"; }
template <class T>
std::string or_dash(const std::optional<T>& v) {
  return v ? fmt::format("{}", *v) : "-";
}

// Stands in for the content wherever a body or result would be printed. An empty text still gives
// "0 bytes" and a digest, so it differs from the "-" shown for an absent result.
std::string digest_of(std::string_view bytes) {
  return fmt::format("{} bytes, sha256 {}", bytes.size(), platform::sha256_hex(bytes));
}

// The versions are present or absent as a group, so one dash stands for all six.
std::string versions_text(const std::optional<records::Versions>& v) {
  if (!v) return "-";
  return fmt::format("api={} schema={} config={} rule={} safeguard={} policy={}", v->api, v->schema, v->config,
                     v->rule, v->safeguard, v->policy);
}

// The first match wins, so the order matters: a discovered run is shown as such even when it has a
// run identifier, and a run with both an identifier and sources is "reserved".
std::string run_state(const journal::RunMetadata& meta) {
  if (meta.origin == journal::RunOrigin::Discovered) return "discovered";
  if (meta.run_id) return "reserved";
  if (!meta.sources.empty()) return "sources recorded";
  return "created";
}

// Four outcomes: "-" for a kind that is not a run control, decided without reading any file; the
// error name when the acknowledgement cannot be read; "pending" when the read succeeds but finds
// none; and "acknowledged".
std::string ack_text(const std::filesystem::path& folder, const journal::SavedOperation& op) {
  if (!journal::is_run_control(op.request.kind)) return "-";
  auto ack = journal::read_ack(folder, op.request.operation_key);
  if (!ack) return "ack " + std::string(storage::journal_error_name(ack.error()));
  // The first dereference has already passed the error test above; what it yields is tested here
  // for presence.
  return *ack ? "acknowledged" : "pending";
}

int list(Args args) {
  if (!positional(args).empty()) return fail("usage: journal list");
  auto dir = storage::request_journals_dir();
  if (!dir) return fail(journal_failure(dir.error()));
  auto runs = journal::list_runs(*dir);
  if (!runs) return fail(journal_failure(runs.error()));
  for (const journal::RunListEntry& entry : *runs) {
    std::string state;
    // run and meta are declared in the if conditions, so they stay in scope in the else branches:
    // the metadata is read from the folder just opened. Failing to open a run or to read its
    // metadata only changes the state column, and the listing goes on.
    if (auto run = journal::open_run(*dir, entry.creation_key); !run) {
      state = fmt::format("unreadable ({})", storage::journal_error_name(run.error()));
    } else if (auto meta = journal::read_run_metadata(run->folder); !meta) {
      state = fmt::format("unreadable ({})", storage::journal_error_name(meta.error()));
    } else {
      state = run_state(*meta);
    }
    // Key and run identifier come from the list entry, not from the metadata, so an unreadable run
    // can still be told by its key.
    std::cout << entry.creation_key << '\t' << or_dash(entry.run_id) << '\t' << state << '\n';
  }
  return 0;
}

// Fails only when the operation itself cannot be read. Trouble with its recovery chain or its
// acknowledgement is printed in the place of the value, and the command still succeeds.
int show_operation(const std::filesystem::path& folder, const std::string& key) {
  auto op = journal::read_saved_operation(folder, key);
  if (!op) return fail(journal_failure(op.error()));
  const journal::SavedRequest& r = op->request;
  std::cout << "operation_key: " << r.operation_key << '\n'
            << "kind: " << journal::operation_kind_name(r.kind) << '\n'
            << "path: " << r.path << '\n'
            << "body: " << digest_of(r.body) << '\n'
            << "versions: " << versions_text(r.versions) << '\n'
            << "analysis_id: " << or_dash(r.analysis_id) << '\n'
            << "slot: " << or_dash(r.slot_kind) << ' ' << or_dash(r.slot_index) << '\n'
            << "recovery_generation: " << or_dash(r.recovery_generation) << '\n'
            << "job_id: " << or_dash(op->job_id) << '\n'
            << "result: " << (op->result ? digest_of(*op->result) : "-") << '\n'
            << "recovery_of: " << or_dash(op->recovery_of) << '\n'
            << "next_recovery: " << or_dash(op->next_recovery) << '\n';
  // The chain is resolved for these two kinds only; for others the chain_end line is left out
  // altogether, not printed as a dash.
  if (r.kind == journal::OperationKind::Pass || r.kind == journal::OperationKind::Recovery) {
    auto end = journal::resolve_recovery_chain(folder, key);
    std::cout << "chain_end: "
              << (end ? end->request.operation_key
                      : "unreadable (" + std::string(storage::journal_error_name(end.error())) + ")")
              << '\n';
  }
  std::cout << "acknowledgement: " << ack_text(folder, *op) << '\n';
  return 0;
}

int show(Args args) {
  auto pos = positional(args);
  if (pos.empty() || pos.size() > 2) return fail("usage: journal show <creation key> [<operation key>]");
  auto dir = storage::request_journals_dir();
  if (!dir) return fail(journal_failure(dir.error()));
  auto run = journal::open_run(*dir, pos[0]);
  if (!run) return fail(journal_failure(run.error()));
  // Branches off before the metadata is read here, so a single operation can be shown without
  // read_run_metadata having to succeed.
  if (pos.size() == 2) return show_operation(run->folder, pos[1]);
  auto meta = journal::read_run_metadata(run->folder);
  if (!meta) return fail(journal_failure(meta.error()));
  std::cout << "creation_key: " << meta->creation_key << '\n'
            << "state: " << run_state(*meta) << '\n'
            << "created_at: " << meta->created_at << '\n'
            << "absolute_until: " << or_dash(meta->absolute_until) << '\n'
            << "run_id: " << or_dash(meta->run_id) << '\n'
            << "versions: " << versions_text(meta->versions) << '\n'
            << "recovery_generation: " << or_dash(meta->recovery_generation) << '\n'
            << "restart_parent: " << or_dash(meta->restart_parent) << '\n'
            << "equipment: "
            << (meta->equipment ? fmt::format("{} {}", meta->equipment->version, meta->equipment->digest) : "-")
            << (meta->equipment_required ? " (required)" : "") << '\n'
            << "analyses: " << meta->analysis_ids.size() << '\n'
            << "sources: " << meta->sources.size() << '\n';
  // The metadata is already printed by now, so a failure here leaves that part on standard output
  // and then ends with an error.
  auto keys = journal::list_saved_requests(run->folder);
  if (!keys) return fail(journal_failure(keys.error()));
  std::cout << "operations: " << keys->size() << '\n';
  for (const std::string& key : *keys) {
    auto op = journal::read_saved_operation(run->folder, key);
    // An operation that cannot be read keeps its row and is included in the count above, so the
    // number of rows matches the "operations" line.
    if (!op) {
      std::cout << key << "\tunreadable (" << storage::journal_error_name(op.error()) << ")\n";
      continue;
    }
    std::cout << key << '\t' << journal::operation_kind_name(op->request.kind) << '\t' << op->request.path
              << "\tbody " << digest_of(op->request.body) << "\tjob " << or_dash(op->job_id) << '\t'
              << ack_text(run->folder, *op) << '\n';
  }
  return 0;
}

// One client reference's evidence as stored: whether its file exists and
// its binding verifies, read without the checks of the store's reader so
// that a damaged file can be told apart from a missing one.
std::string evidence_state(const std::filesystem::path& folder, const std::string& ref) {
  const std::filesystem::path path = journal::evidence_file_path(folder, ref);
  // Tested before reading, so that a missing file gets its own text and does not appear as a read
  // error.
  if (!std::filesystem::exists(path)) return "no evidence file";
  auto file = journal::read_record_file<journal::EvidenceFile>(path, 3);
  if (!file) return fmt::format("unreadable ({})", storage::journal_error_name(file.error()));
  // Must come before the binding is reported: a file that belongs to another reference could hold
  // a binding that verifies, and the row would then vouch for the wrong reference.
  if (file->client_ref != ref) return "names another client reference";
  // Two hex digits make one byte, so 128 characters are shown as 64 bytes.
  return fmt::format("{} bytes, {}", file->binding.canonical_hex.size() / 2,
                     file->binding.verify() ? "verifies" : "does not verify");
}

int evidence(Args args) {
  auto pos = positional(args);
  if (pos.size() != 1) return fail("usage: journal evidence <creation key>");
  auto dir = storage::request_journals_dir();
  if (!dir) return fail(journal_failure(dir.error()));
  auto run = journal::open_run(*dir, pos[0]);
  if (!run) return fail(journal_failure(run.error()));
  // Under the run's lock, so that a store in progress is not seen halfway.
  auto lock = storage::lock_journal(run->folder);
  // The lock is on the run's folder, so it can be taken only after open_run has found it. The
  // variable stays in scope until the function returns and thus spans the index, the references
  // and all their files.
  if (!lock) return fail(journal_failure(lock.error()));
  auto index = journal::read_evidence_index(run->folder);
  // An unreadable index is reported but does not stop the command: the references below come from
  // list_evidence_refs, so their files can still be examined.
  if (index) {
    std::cout << "index: " << index->refs.size() << " rows, " << index->owners.size() << " client references\n";
  } else {
    std::cout << "index: unreadable (" << storage::journal_error_name(index.error()) << ")\n";
  }
  auto refs = journal::list_evidence_refs(run->folder);
  if (!refs) return fail(journal_failure(refs.error()));
  for (const std::string& ref : *refs) {
    auto commitment = journal::read_evidence_commitment(run->folder, ref);
    // Two cases share this branch: the read failed, or it succeeded and found no commitment. The
    // order of the test matters, since the result may be dereferenced only after it is known to
    // hold a value. The evidence file is examined all the same, which shows whether only the
    // commitment is affected.
    if (!commitment || !*commitment) {
      std::cout << ref << "\tcommitment unreadable ("
                << (commitment ? "missing" : storage::journal_error_name(commitment.error())) << ")\t"
                << evidence_state(run->folder, ref) << '\n';
      continue;
    }
    // The first dereference unwraps the result, the second the optional inside it; the branch
    // above has ruled out that either is empty.
    const journal::EvidenceCommitmentFile& c = **commitment;
    std::cout << ref << '\t' << c.rows.size() << " rows\tsha256 " << c.sha256 << '\t'
              << evidence_state(run->folder, ref) << '\n';
  }
  return 0;
}

const Registrar kJournalList{{"journal list", "",
                              "the runs of the request journal: creation key, run identifier, state", &list}};
const Registrar kJournalShow{{"journal show", "<creation key> [<operation key>]",
                              "a run's metadata and operations, or one saved operation", &show}};
const Registrar kJournalEvidence{{"journal evidence", "<creation key>",
                                  "a run's evidence index, each binding's digest and whether it verifies",
                                  &evidence}};

}  // namespace
}  // namespace kavrin::dev
