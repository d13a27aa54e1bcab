// kavrin-dev journal slots: the saved pass-request index of a run folder,
// as the remote engine builds it: which saved request each pass slot
// continues, which slots need an explicit recovery review, and whether a
// saved request file could not be read.
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "analysis/saved_slot_index.h"
#include "command.h"
#include "journal/run_folders.h"
#include "service/service_error.h"
#include "storage/journal_dir.h"

namespace kavrin::dev {
namespace {

std::string slot_text(const analysis::SlotKey& slot) {
  return fmt::format("{} {} {}", slot.analysis_id, slot.slot_kind, slot.slot_index);
}

int slots(Args args) {
  auto pos = positional(args);
  if (pos.size() != 1) return fail("usage: journal slots <creation key>");
  auto dir = storage::request_journals_dir();
  if (!dir) return fail(fmt::format("{}: {}", storage::journal_error_name(dir.error()), storage::journal_error_text(dir.error())));
  auto run = journal::open_run(*dir, pos[0]);
  if (!run) return fail(fmt::format("{}: {}", storage::journal_error_name(run.error()), storage::journal_error_text(run.error())));
  auto index = analysis::index_saved_slot_requests(run->folder);
  if (!index) return fail(service::describe_service_error(index.error()));
  std::cout << "resume_keys: " << index->resume_keys.size() << '\n';
  for (const auto& [slot, key] : index->resume_keys) std::cout << slot_text(slot) << '\t' << key << '\n';
  std::cout << "review_slots: " << index->review_slots.size() << '\n';
  for (const auto& slot : index->review_slots) std::cout << slot_text(slot) << '\n';
  std::cout << "saw_unreadable: " << (index->saw_unreadable ? "yes" : "no") << '\n';
  return 0;
}

const Registrar kJournalSlots{{"journal slots", "<creation key>",
                               "a run's saved pass-request index: resume keys, review slots, unreadable files",
                               &slots}};

}  // namespace
}  // namespace kavrin::dev
