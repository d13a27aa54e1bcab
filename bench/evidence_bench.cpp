// bench-libraries: evidence
// Evidence building on one thread: build_case_evidence (field checks, row
// references, bounds with their identifier patterns, canonical bytes, the
// outbound guard and the SHA-256 digest) over generated admissions that were
// grouped beforehand with the built-in pack.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tests/grouper/random_admissions.h"
#include "evidence/build_evidence.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"

namespace {

using namespace kavrin;

struct Case {
  records::Record record;
  grouper::GroupOutcome outcome;
};

struct Fixture {
  grouper::CodeTable codes;
  std::vector<Case> cases;
};

// Realistic admissions with drugs, charges and claim rows added, as a claim
// set has them: a few drugs and charges each, a claim view for most.
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    auto tables = grouper::load_grouper_pack();
    if (!tables.ok()) return out;
    out.codes = grouper::collect_pack_codes(*tables);
    grouper::testing::RandomAdmissions gen(*tables, 42, true);
    std::uint64_t n = 0;
    while (out.cases.size() < 2000) {
      records::Record r = gen.next();
      r.an = "67" + std::to_string(10000000 + n++);
      r.hn = "HN" + std::to_string(500000 + n);
      for (int i = 0; i < 6; ++i) {
        r.drugs.push_back({"D" + std::to_string(100 + i), i % 2 ? "Ceftriaxone 1 g IV" : "Paracetamol 500 mg PO",
                           12.5 * (i + 1)});
        r.charges.push_back({"C" + std::to_string(10 + i), 150.0 * (i + 1), std::nullopt});
      }
      if (n % 4 != 0) {
        records::ClaimEvidence& ce = r.claim_evidence.emplace();
        ce.iop_complete = true;
        ce.dru_complete = true;
        for (const auto& p : r.procedures) ce.procedures.push_back({p.code, "", "", "", "", true, ""});
        for (const auto& d : r.drugs) {
          records::ClaimDrug cd;
          cd.code = d.code;
          cd.name = d.name;
          cd.amount = d.amount;
          cd.sig_text = "1 tab oral twice daily";
          ce.drugs.push_back(cd);
        }
        r.services.push_back({"2", "1001", 1.0, 250.0, std::nullopt});
      }
      auto outcome = grouper::group_record(*tables, r);
      if (!outcome.ok() || !outcome->valid) continue;
      out.cases.push_back({std::move(r), std::move(outcome).value()});
    }
    return out;
  }();
  return f;
}

void BM_BuildCaseEvidence(benchmark::State& state) {
  const Fixture& f = fixture();
  if (f.cases.empty()) {
    state.SkipWithError("the grouper pack did not load");
    return;
  }
  std::size_t i = 0, bytes = 0, refused = 0;
  for (auto _ : state) {
    const Case& c = f.cases[i++ % f.cases.size()];
    evidence::RowRefTable table;
    auto built = evidence::build_case_evidence(c.record, c.outcome, f.codes, table);
    if (built.ok()) {
      bytes += built->canonical_bytes.size();
      benchmark::DoNotOptimize(built->digest.data());
    } else {
      ++refused;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_BuildCaseEvidence)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
