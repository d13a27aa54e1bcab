/*
 * Runs the background steps from preparing the grouper, through reading dropped files and building
 * records, to starting a run. Each task begins with a failure or default message, replaces it as
 * the work succeeds, turns exceptions into a result, and sends once before asking for a repaint.
 * Results travel as shared read-only objects or moved values, so the tasks share no mutable state
 * of their own. The tasks that serve a particular data set or job also return the caller's
 * generation in their message.
 */
#include "app/tasks.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>
#include <utility>
#include <variant>

#include "app/local_storage.h"
#include "app/run_rules.h"
#include "app/startup_timing.h"
#include "ingest/record_builder.h"
#include "app/paid_run.h"
#include "ingest/source_fingerprint.h"
#include "ingest/zip_import.h"

namespace kavrin::app {

std::string count_line(std::string_view label, std::uint64_t count) {
  return fmt::format("{} {} ราย", label, count);
}

// The storage check comes first: a refusal ends the task before the sweep or the pack is touched.
// Both the tables and the code table must exist before a Ready is built, and the storage notes
// travel only with a Ready.
void prepare_grouper_task(analysis::Sender<GrouperReady> tx, Repaint repaint, Env env) {
  GrouperReady message{GrouperReady::Failed{}};
  try {
    const LocalStorageCheck storage_check = check_local_storage();
    if (storage_check.refusal) {
      message.value = GrouperReady::Failed{storage_check.refusal->thai};
    } else {
      (void)sweep_unreserved_runs();
      // An empty `env` or an unset variable passes null to the loader instead of a path.
      std::optional<std::string> pack_path = env ? env("KAVRIN_PACK") : std::nullopt;
      auto tables = grouper::load_grouper_pack_from(pack_path ? pack_path->c_str() : nullptr);
      if (!tables) {
        // A pack error carries its causes inside its one message.
        message.value = GrouperReady::Failed{tables.error().message};
      } else {
        // The tables are moved into shared ownership first, because the codes are then collected
        // from that shared copy; `tables` must not be read afterwards.
        auto shared = std::make_shared<const grouper::GrouperTables>(std::move(*tables));
        auto codes = std::make_shared<const grouper::CodeTable>(grouper::collect_pack_codes(*shared));
        std::vector<std::string> notes;
        for (const LocalStorageNote& note : storage_check.notes) notes.push_back(note.thai);
        message.value = GrouperReady::Ready{std::move(shared), std::move(codes), std::move(notes)};
        startup_timing_mark("grouper prepared");
      }
    }
  } catch (const std::exception& e) {
    message.value = GrouperReady::Failed{e.what()};
  } catch (...) {
    message.value = GrouperReady::Failed{"grouper preparation failed"};
  }
  // Sent before the repaint is requested, so the frame it causes can already find the message.
  tx.send(std::move(message));
  request_repaint(repaint);
}

void audit_encounters_task(analysis::Sender<AuditEncounters> tx, Repaint repaint,
                           std::shared_ptr<const ingest::FileSet> files, std::uint64_t generation) {
  AuditEncounters message;
  message.generation = generation;
  try {
    // No files means an empty list of findings, which differs from the absent list sent when the
    // check throws.
    message.findings = files ? checks::check_encounters(*files) : std::vector<checks::EncounterFinding>{};
  } catch (...) {
    message.findings.reset();
  }
  tx.send(std::move(message));
  request_repaint(repaint);
}

namespace {

// The drop read into a set, merged into a copy of `previous` when the drop
// alone misses required tables. Nothing when no table was recognised.
std::optional<ingest::FileSet> read_drop(const std::vector<std::filesystem::path>& paths,
                                         const ingest::FileSet& previous) {
  // Takes over the previous set's limits, so a merged set is held to the same bounds as the one it
  // extends.
  ingest::FileSet set(previous.limits);
  // Refuses an oversized drop before any path is opened. The message goes into the set's error, so
  // the caller still gets a set and not an empty result.
  if (paths.size() > previous.limits.max_entries) {
    set.error = std::string(ingest::kMsgTooManyEntries);
    return set;
  }
  std::uint64_t budget = previous.limits.max_entries;
  for (const auto& path : paths) {
    set.add_path(path, budget);
    if (set.error) break;
  }
  // Tested before the empty check, so a drop that failed before finding a table reports its own
  // error and not that no table was recognised.
  if (set.error) return set;
  if (set.sources.empty()) return std::nullopt;
  // A drop with all required tables stands alone and replaces the previous set entirely; nothing
  // old is mixed into it.
  if (set.missing_required().empty()) return set;
  // Without a usable earlier set there is nothing to complete the drop with, so it is returned
  // with its gaps.
  if (previous.sources.empty() || previous.error) return set;

  // Built as a copy because other holders may still be reading the previous set.
  ingest::FileSet merged(previous.limits);
  merged.sources = previous.sources;
  merged.tables = previous.tables;
  merged.notes = previous.notes;
  merged.thai_texts = previous.thai_texts;
  merged.thai_texts.insert(set.thai_texts.begin(), set.thai_texts.end());
  // Clears the path, table and notes of a kind together, so a replaced table cannot leave its old
  // notes beside the new file. Kinds that should not be replaced keep all three.
  for (const auto& [kind, path] : set.sources) {
    if (merged.should_replace(kind, path)) {
      merged.sources.erase(kind);
      merged.tables.erase(kind);
      merged.notes.erase(kind);
    }
  }
  for (const auto& [kind, path] : set.sources) {
    auto it = set.tables.find(kind);
    // A recognised file without a load result is stored as a failed load, so the kind is not left
    // without one. Moving from `set` is fine here because only `merged` is returned from this
    // point on.
    ingest::TableLoad loaded = it != set.tables.end() ? std::move(it->second)
                                                      : ingest::TableLoad(Err{std::string(kMsgNotRead)});
    merged.insert_table(kind, path, std::move(loaded));
    // A table of the drop that took its kind keeps what was said about it.
    if (merged.sources.at(kind) == path)
      if (auto notes = set.notes.find(kind); notes != set.notes.end()) merged.notes[kind] = std::move(notes->second);
  }
  return merged;
}

}  // namespace

// Reads the drop against the current set, or against an empty one with default limits when there
// is none. A set that carries an error is still sent as Loaded, with the error inside; Failed is
// kept for exceptions.
void ingest_dropped_task(analysis::Sender<IngestOutcome> tx, Repaint repaint,
                         std::vector<std::filesystem::path> paths,
                         std::shared_ptr<const ingest::FileSet> current, std::uint64_t generation) {
  IngestOutcome message{IngestOutcome::Failed{generation}};
  try {
    const ingest::FileSet empty;
    std::optional<ingest::FileSet> set = read_drop(paths, current ? *current : empty);
    if (!set) {
      message.value = IngestOutcome::NoTables{generation};
    } else {
      // Said of the set as the coder will run it, merged drops and all.
      set->note_unjoined_rows();
      // Must run before the set is moved into the message below.
      ingest::DatasetSummary summary = ingest::build_records_for_drop(*set);
      message.value = IngestOutcome::Loaded{std::move(summary),
                                            std::make_shared<const ingest::FileSet>(std::move(*set)), generation};
    }
  } catch (...) {
    message.value = IngestOutcome::Failed{generation};
  }
  tx.send(std::move(message));
  request_repaint(repaint);
}

std::string run_too_large_text(std::uint64_t eligible, std::uint64_t limit) {
  return fmt::format("ข้อมูลชุดนี้มีผู้ป่วยในที่ส่งวิเคราะห์ได้ {} ราย เกินจำนวนที่วิเคราะห์ได้ในครั้งเดียว ({} ราย) "
                     "กรุณาแบ่งข้อมูลเป็นชุดละไม่เกิน {} ราย แล้ววิเคราะห์ทีละชุด",
                     eligible, limit, limit);
}

// Fingerprints the sources, claims that fingerprint, builds the records and, for a fresh job,
// selects the run; a later step is reached only if the earlier ones allow it. `files` and `codes`
// must not be null, while null `tables` merely skips the selection.
void prepare_records_task(analysis::Sender<JobEvent> tx, Repaint repaint, SourceMap sources,
                          std::shared_ptr<const ingest::FileSet> files,
                          std::shared_ptr<const grouper::GrouperTables> tables,
                          std::shared_ptr<const grouper::CodeTable> codes, std::uint64_t generation,
                          RecordsMode mode) {
  JobEvent message{JobEvent::Failed{generation, std::string(kMsgNoAdmissions)}};
  try {
    auto fingerprint = ingest::fingerprint_source_files(sources);
    // Before anything of the job is sent: another process working on this
    // claim set stops it here.
    auto claims = fingerprint ? claim_paid_set(*fingerprint) : Result<std::shared_ptr<PaidRunClaims>, PaidRunRefusal>(
                                                                    err(PaidRunRefusal{}));
    if (!fingerprint) {
      message.value = JobEvent::Failed{generation, fingerprint.error()};
    } else if (!claims) {
      const service::UserMessage refused = refusal_message(claims.error());
      message.value = JobEvent::Failed{generation, refused.title + " " + refused.advice};
    } else {
      ingest::RecordSet built = ingest::build_records(*files, *codes);
      std::vector<std::string> lines;
      if (!built.duplicate_ans.empty()) lines.push_back(count_line(kLabelDuplicateAns, built.duplicate_ans.size()));
      if (auto skipped = ingest::skipped_records_notice(built.skipped.size())) lines.push_back(std::move(*skipped));
      // Stays empty when there are neither duplicates nor skipped records; otherwise it holds one
      // line for each, duplicates first.
      std::optional<std::string> notice;
      if (!lines.empty()) notice = fmt::format("{}", fmt::join(lines, "\n"));
      std::shared_ptr<journal::PreparedEvidenceMap> evidence;
      std::optional<std::string> refusal;
      // A continued job skips the selection, so it carries no evidence and is not held to the size
      // limit here.
      if (!built.records.empty() && mode == RecordsMode::Fresh && tables) {
        auto selection = prepare_run_selection(built.records, *tables, *codes);
        if (selection) {
          evidence = std::make_shared<journal::PreparedEvidenceMap>(std::move(selection).value());
        } else if (const auto* large = std::get_if<RunTooLarge>(&selection.error())) {
          refusal = run_too_large_text(large->eligible, large->limit);
        }
      }
      if (built.records.empty()) {
        // When every record was dropped, the notice says why; the general text is used only if
        // there is no notice.
        message.value = JobEvent::Failed{generation, notice.value_or(std::string(kMsgNoAdmissions))};
      } else if (refusal) {
        // The refusal comes first and the notice follows on its own line, so the reason for
        // stopping is read before the side remarks.
        message.value = JobEvent::Failed{generation, notice ? *refusal + "\n" + *notice : *refusal};
      } else {
        // The claim moves into the message along with the records, so it stays held for the next
        // step. On the failure paths above, this task's hold on it ends when the local goes out of
        // scope.
        PreparedRecords prepared{generation,
                                 std::move(notice),
                                 std::move(built.records),
                                 std::move(*fingerprint),
                                 std::move(sources),
                                 built.skipped.size(),
                                 std::move(evidence),
                                 std::move(claims).value()};
        if (mode == RecordsMode::Fresh) {
          message.value = JobEvent::RecordsReady{std::move(prepared)};
        } else {
          message.value = JobEvent::ContinueReady{std::move(prepared)};
        }
      }
    }
  } catch (const std::exception& e) {
    message.value = JobEvent::Failed{generation, e.what()};
  } catch (...) {
    message.value = JobEvent::Failed{generation, std::string(kMsgNoAdmissions)};
  }
  tx.send(std::move(message));
  request_repaint(repaint);
}

// Fingerprints the sources again, since the files may have changed after the records were built
// from them. The run starts only if the result equals the recorded fingerprint and both the run
// and the starter are present. In all other cases, including a starter that fails or throws, the
// message keeps its empty run.
void start_run_task(analysis::Sender<JobEvent> tx, Repaint repaint, RunStartInputs inputs, RunStarter starter) {
  JobEvent message{JobEvent::RunStarted{inputs.generation, std::nullopt}};
  try {
    std::optional<std::string> now;
    if (auto fp = ingest::fingerprint_source_files(inputs.sources)) now = std::move(*fp);
    if (now == inputs.fingerprint && inputs.run && starter) {
      // Moves the run, records, tables and codes out of `inputs`; only the generation is read from
      // it afterwards.
      auto started = starter(std::move(*inputs.run), std::move(inputs.records), inputs.worker_count,
                             std::move(inputs.tables), std::move(inputs.codes), inputs.worker_repaint,
                             inputs.continued);
      if (started) message.value = JobEvent::RunStarted{inputs.generation, std::move(*started)};
    }
  } catch (...) {
    message.value = JobEvent::RunStarted{inputs.generation, std::nullopt};
  }
  tx.send(std::move(message));
  request_repaint(repaint);
}

}  // namespace kavrin::app
