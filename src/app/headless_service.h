// The headless run's service stage: the option checks, the quote, the
// consent to charges, the reservation or the resumed saved run, and the
// start of the billed analysis. Every client comes from one factory, so the
// product and the test host differ only in what their transport trusts.
//
// Options read from the argument list (whole elements, exact bytes):
//   --accept-charges     consent to the charge of a fresh run; without it
//                        the quote is shown and nothing is reserved
//   --resume-run KEY     continue the saved run of creation key KEY (an
//                        "idk_" identifier), at most once
//   --resume-released    with --resume-run and --accept-charges: reserve
//                        again the admissions the service released undebited
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "app/command_line.h"
#include "app/headless_run.h"
#include "app/service_events.h"
#include "grouper/grouper_pack.h"
#include "grouper/grouper_tables.h"
#include "platform/result.h"
#include "records/record.h"

namespace kavrin::app {

// Turns the admission records into a running billed analysis, or refuses.
// Lines go to `err`, each flushed as it is written; the creation key line of
// a fresh run is written before its reservation is sent. A refusal with a
// message is printed by the caller as "service: <message>"; the one without
// ("No reservation made. ...") has printed its own line. Nothing is
// reserved without --accept-charges, and nothing is read from or written to
// the per-user folder before the options passed their checks.
Result<ServiceRunStart, ServiceRefusal> prepare_headless_service_run(
    const ClientFactory& clients, const ArgList& args, const ClaimSources& sources,
    std::vector<records::Record> records,
    std::uint64_t requested_workers, std::shared_ptr<const grouper::GrouperTables> tables,
    std::shared_ptr<const grouper::CodeTable> codes, std::ostream& err);

// The service stage of the headless run over the clients `clients` makes.
HeadlessServiceStage headless_service_stage(ClientFactory clients);

}  // namespace kavrin::app
