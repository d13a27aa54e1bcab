/*
 * Turns the two price lists held in the program into one validated catalogue bundle and hands out
 * sealed copies of it. The bytes pass through parsing, count checks, sorting and validation once,
 * and the result stays in a function-level static that later calls share. Pins are sealed from
 * clones of that static. A saved session gets either its own stored pin, once verified, or a
 * freshly sealed built-in one.
 */
#include "equipment/embedded_catalog.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "equipment/catalog_seal.h"
#include "equipment/catalog_tsv.h"
#include "equipment/catalog_validation.h"

extern const unsigned char* const kavrin_equipment_uc_tsv;
extern const std::size_t kavrin_equipment_uc_tsv_size;
extern const unsigned char* const kavrin_equipment_cgd_tsv;
extern const std::size_t kavrin_equipment_cgd_tsv_size;

namespace kavrin::equipment {

namespace {

[[noreturn]] void stop(std::string_view what, const CatalogError& e) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), e.diagnostic().c_str());
  std::abort();
}

// Seals a clone, so the shared bundle stays as built and each pin owns its data.
CatalogPin seal_builtin(CatalogOrigin origin) {
  auto pin = seal_catalog(build_embedded_catalog().clone(), origin);
  if (!pin.ok()) stop("the embedded equipment catalogue must seal", pin.error());
  return std::move(pin).value();
}

}  // namespace

std::string_view embedded_uc_tsv() {
  return {reinterpret_cast<const char*>(kavrin_equipment_uc_tsv), kavrin_equipment_uc_tsv_size};
}

std::string_view embedded_cgd_tsv() {
  return {reinterpret_cast<const char*>(kavrin_equipment_cgd_tsv), kavrin_equipment_cgd_tsv_size};
}

Result<CatalogBundle, CatalogError> build_catalog_from_tsv(std::string_view uc_tsv,
                                                           std::string_view cgd_tsv) {
  // The sources are taken from the texts as passed in, before parsing and sorting.
  SourceRef uc_source = SourceRef::from_bytes("UC/FS68 runtime catalogue",
                                              "desktop/assets/equipment/uc_2569.tsv", uc_tsv);
  SourceRef cgd_source = SourceRef::from_bytes("CGD runtime catalogue",
                                               "desktop/assets/equipment/cgd_2567.tsv", cgd_tsv);
  std::vector<CatalogRow> uc_rows = KAVRIN_TRY(parse_catalog_tsv(uc_tsv));
  std::vector<CatalogRow> cgd_rows = KAVRIN_TRY(parse_catalog_tsv(cgd_tsv));
  // Both counts are compared because either alone can miss a change: replacing a repeated code's
  // row with a new code keeps 538 rows but gives 485 codes.
  if (uc_rows.size() != 538 || count_distinct_codes(uc_rows) != 484) {
    return Err{CatalogError::invalid("UC catalogue row or code count drifted from the adopted baseline")};
  }
  if (cgd_rows.size() != 563 || count_distinct_codes(cgd_rows) != 550) {
    return Err{CatalogError::invalid("CGD catalogue row or code count drifted from the adopted baseline")};
  }
  // Lookups by date scan the rows relying on their order by code, then from, so sorting must come
  // before the rows are moved into the lists.
  sort_catalog_rows(uc_rows);
  sort_catalog_rows(cgd_rows);

  CatalogBundle b;
  b.schema = std::string(kCatalogSchema);
  b.version = std::string(kEmbeddedCatalogVersion);
  b.effective_from = "20260501";
  b.operations = supported_operations();
  b.device_adp_type = 2;
  b.price_tolerance = 0.005;
  b.date_precedence = {DateSource::service, DateSource::discharge, DateSource::admission,
                       DateSource::latest};
  b.payers = {{"UCS", "uc"}, {"WEL", "uc"}, {"OFC", "cgd"}, {"LGO", "cgd"}};

  ListCatalog uc;
  uc.id = "uc";
  uc.cross_check = "cgd";
  uc.source_label = "UC (UCS/WEL)";
  uc.coverage_start = "20250609";
  const std::string uc_base =
      "บัญชีอัตราค่าบริการสาธารณสุขตามรายการ ปี 2568 ฉบับที่ 2 หมวดอุปกรณ์และอวัยวะเทียม และประกาศ สปสช. "
      "อุปกรณ์และอวัยวะเทียม พ.ศ. 2568";
  // Entries run in ascending from order, and the empty from sorts before every date, so some
  // document always applies. A case dated 20260315 gets the 20260101 text.
  uc.documents = {{"", uc_base},
                  {"20260101", uc_base + " (แก้ไขฉบับที่ 3, 28 ตุลาคม 2568)"},
                  {"20260501", uc_base + " (แก้ไขฉบับล่าสุด 24 เมษายน 2569)"},
                  {"20261001", "รายการอุปกรณ์และอวัยวะเทียม ปีงบประมาณ 2570 สิทธิ UCS (มีผล 1 ตุลาคม 2569)"}};
  uc.rows = std::move(uc_rows);

  ListCatalog cgd;
  cgd.id = "cgd";
  cgd.cross_check = "uc";
  cgd.source_label = "CGD (OFC/LGO)";
  cgd.coverage_start = "20241216";
  cgd.documents = {{"", "หนังสือกรมบัญชีกลาง ว 751 (28 พฤศจิกายน 2567)"},
                   {"20261001", "รายการอุปกรณ์และอวัยวะเทียม ปีงบประมาณ 2570 สิทธิ OFC/LGO (มีผล 1 ตุลาคม 2569)"}};
  cgd.rows = std::move(cgd_rows);

  b.lists = {std::move(uc), std::move(cgd)};
  b.sources = {std::move(uc_source), std::move(cgd_source)};
  // Validation has to wait until both lists are in the bundle, because each names the other as its
  // cross_check.
  KAVRIN_TRY(b.validate());
  return b;
}

const CatalogBundle& build_embedded_catalog() {
  static std::once_flag once;
  static std::optional<CatalogBundle> bundle;
  // A failed build aborts inside the guard, so the dereference below always finds a bundle.
  std::call_once(once, [] {
    auto built = build_catalog_from_tsv(embedded_uc_tsv(), embedded_cgd_tsv());
    if (!built.ok()) stop("the embedded equipment catalogue must build", built.error());
    bundle = std::move(built).value();
  });
  return *bundle;
}

CatalogPin embedded_catalog_pin() { return seal_builtin(CatalogOrigin::embedded); }

std::optional<CatalogPin> catalog_for_saved_result(const SavedCatalogInfo& session) {
  if (session.equipment_format == EquipmentFormat::unrecognized) return std::nullopt;
  // Only a legacy session of version 1 falls back to the built-in catalogue; a missing pin under
  // any other format or version yields none.
  if (!session.equipment || session.equipment->is_null()) {
    if (session.equipment_format == EquipmentFormat::legacy && session.version == 1) {
      return seal_builtin(CatalogOrigin::legacy_embedded);
    }
    return std::nullopt;
  }
  json::Value stored = *session.equipment;
  auto pin = CatalogPin::from_value(stored);
  // A stored pin that cannot be read or verified gives none, never the built-in catalogue, so
  // results are not shown against different prices.
  if (!pin.ok()) return std::nullopt;
  if (!pin->verify().ok()) return std::nullopt;
  return std::move(pin).value();
}

}  // namespace kavrin::equipment
