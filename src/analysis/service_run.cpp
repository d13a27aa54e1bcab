#include "analysis/service_run.h"

#include <utility>

namespace kavrin::analysis {

Result<ServiceRunStart, std::string> start_analysis_run(service::PreparedRun prepared,
                                                        std::vector<records::Record> admissions,
                                                        std::uint32_t requested,
                                                        std::shared_ptr<const AdmissionGrouper> grouper,
                                                        std::shared_ptr<const grouper::CodeTable> codes,
                                                        std::shared_ptr<RepaintHandle> repaint,
                                                        bool continues_saved_run) {
  // Not built yet: the engine refuses every run, so nothing is started.
  (void)admissions;
  (void)requested;
  (void)grouper;
  (void)codes;
  (void)repaint;
  auto engine = open_remote_engine(std::move(prepared), std::make_shared<std::atomic<bool>>(false),
                                   continues_saved_run);
  if (!engine) return err(pass_error_text(engine.error()));
  return err(std::string("the service run is not part of this build"));
}

Result<ServiceRunStart, std::string> start_analysis_run(service::PreparedRun prepared,
                                                        std::vector<records::Record> admissions,
                                                        std::uint32_t requested,
                                                        std::shared_ptr<const grouper::GrouperTables> tables,
                                                        std::shared_ptr<const grouper::CodeTable> codes,
                                                        std::shared_ptr<RepaintHandle> repaint,
                                                        bool continues_saved_run) {
  return start_analysis_run(std::move(prepared), std::move(admissions), requested,
                            std::make_shared<const TablesGrouper>(std::move(tables)), std::move(codes),
                            std::move(repaint), continues_saved_run);
}

}  // namespace kavrin::analysis
