/*
 * Maps journal error kinds to display text and log names, and sorts failed writes into kinds. Both
 * lookups are switches without a default, ending in an empty view for a value that matches no
 * case. The two write classifiers form a chain: the one taking an FsError checks that the system
 * reported the failure, then hands the errno to the other.
 */
#include "storage/journal_error.h"

#include <cerrno>

namespace kavrin::storage {

std::string_view journal_error_text(JournalError e) {
  switch (e) {
    case JournalError::NotFound: return "ไม่พบข้อมูลงานเดิมในเครื่อง";
    case JournalError::Damaged: return "ข้อมูลงานในเครื่องเสียหาย";
    case JournalError::UnsupportedVersion: return "โปรแกรมรุ่นนี้เปิดงานนี้ไม่ได้";
    case JournalError::StoreUnavailable: return "เปิดที่เก็บข้อมูลในเครื่องไม่ได้";
    case JournalError::SaveFailed: return "บันทึกข้อมูลงานในเครื่องไม่ได้ จึงยังไม่ได้ส่งคำขอ";
    // ProtectedStoreUnavailable has the same value and lands here too; a label of its own would be
    // a duplicate case and not compile.
    case JournalError::ProtectionUnavailable: return "เปิดที่เก็บข้อมูลแบบป้องกันในเครื่องไม่ได้";
    case JournalError::Mismatch: return "ข้อมูลงานในเครื่องไม่ตรงกับที่บันทึกไว้";
    case JournalError::Invalid: return "รหัสงานหรือขนาดข้อมูลไม่ถูกต้อง";
    case JournalError::RecoveryMismatch: return "ข้อมูลงานในเครื่องไม่ตรงกับเซิร์ฟเวอร์หลังการกู้คืน";
    case JournalError::NoSpace: return "พื้นที่ในเครื่องเต็ม บันทึกข้อมูลงานไม่ได้";
  }
  return {};
}

std::string_view journal_error_name(JournalError e) {
  switch (e) {
    case JournalError::NotFound: return "NotFound";
    case JournalError::Damaged: return "Damaged";
    case JournalError::UnsupportedVersion: return "UnsupportedVersion";
    case JournalError::StoreUnavailable: return "StoreUnavailable";
    case JournalError::SaveFailed: return "SaveFailed";
    case JournalError::ProtectionUnavailable: return "ProtectionUnavailable";
    case JournalError::Mismatch: return "Mismatch";
    case JournalError::Invalid: return "Invalid";
    case JournalError::RecoveryMismatch: return "RecoveryMismatch";
    case JournalError::NoSpace: return "NoSpace";
  }
  return {};
}

JournalError write_failure_errno(int code) {
  return code == ENOSPC || code == EDQUOT ? JournalError::NoSpace : JournalError::SaveFailed;
}

JournalError write_failure(const platform::FsError& e) {
  // The code counts only for kind System: ENOSPC there gives NoSpace, while another kind gives
  // SaveFailed whatever its code holds.
  return e.kind == platform::FsError::Kind::System ? write_failure_errno(e.code) : JournalError::SaveFailed;
}

}  // namespace kavrin::storage
