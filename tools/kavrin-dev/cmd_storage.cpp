// kavrin-dev id / protect / unprotect / journal-read: identifiers, data
// protection and the journal's record files from the shell.
#include <filesystem>
#include <iostream>
#include <string>

#include "command.h"
#include "platform/plain_file.h"
#include "platform/utf8.h"
#include "storage/dpapi_transform.h"
#include "storage/identifier.h"
#include "storage/journal_file.h"
#include "storage/journal_file_format.h"
#include "storage/protected_file.h"
#include "storage/protected_file_format.h"

namespace kavrin::dev {
namespace {

// Joins the error's name and its text as "<name>: <text>", so each command here that gets a
// JournalError can pass one uniform line to fail.
std::string journal_failure(storage::JournalError e) {
  std::string out(storage::journal_error_name(e));
  out += ": ";
  out += storage::journal_error_text(e);
  return out;
}

int id_new(Args args) {
  auto pos = positional(args);
  if (pos.size() != 1) return fail("usage: id new <prefix>");
  auto id = storage::new_id(pos[0]);
  if (!id) return fail(journal_failure(id.error()));
  std::cout << *id << '\n';
  return 0;
}

// The prefix is the text's first four characters when they end in "_",
// otherwise the text is checked as a bare body.
int id_check(Args args) {
  auto pos = positional(args);
  if (pos.size() != 1) return fail("usage: id check <text>");
  const std::string& text = pos[0];
  // The size test comes first, so text[3] is read only when it exists. "idk_7f" gives the prefix
  // "idk_", while "abc" or "idk7f" leaves it empty.
  std::string prefix = text.size() >= 4 && text[3] == '_' ? text.substr(0, 4) : "";
  if (!storage::is_valid_id(text, prefix)) return fail("invalid identifier");
  std::cout << "valid" << (prefix.empty() ? " body" : " " + prefix) << '\n';
  return 0;
}

// The destination is checked before the input is read, so a bad output path ends the command
// before any work is done. One cap, kSessionsLimit, is passed both to the read and to the writer.
int protect(Args args) {
  auto pos = positional(args);
  if (pos.size() != 2) return fail("usage: protect <in> <out>");
  // The protected store creates missing folders for its own files; an
  // output named here must go where the user said, or nowhere.
  if (auto out = check_output_file(pos[1]); !out) return fail(out.error());
  auto bytes = platform::read_plain_file(pos[0], storage::kSessionsLimit, platform::FollowLinks::Yes);
  if (!bytes) return fail(file_error(pos[0], bytes.error()));
  // A bare file name means the current folder.
  std::filesystem::path out(pos[1]);
  // "notes.bin" becomes "./notes.bin" and "dir/notes.bin" stays as it is, so the writer is handed
  // a path whose parent is not empty.
  if (out.parent_path().empty()) out = std::filesystem::path(".") / out;
  auto r = storage::write_protected_file_locked(out, *bytes, storage::kSessionsLimit);
  if (!r) return fail(platform::display_path(out) + ": " + r.error().message());
  return 0;
}

// Chooses the decoder from the leading bytes, not from the file name: the protected tag first,
// then the journal magic, and whatever matches neither is unwrapped as a bare blob. No newline is
// added after the content, so the output can be redirected or piped without an extra byte.
int unprotect(Args args) {
  auto pos = positional(args);
  if (pos.size() != 1) return fail("usage: unprotect <in>");
  auto head = platform::read_plain_file(pos[0], storage::kSessionsLimit + storage::kProtectedSlack,
                                        platform::FollowLinks::Yes);
  if (!head) return fail(file_error(pos[0], head.error()));
  // A view into head, which has to stay alive until the last branch has used it.
  std::string_view bytes = *head;
  // Taking substr from 0 shortens instead of throwing when the file is smaller than the tag, and
  // the shorter piece compares unequal.
  if (bytes.substr(0, storage::kProtectedTag.size()) == storage::kProtectedTag) {
    // This reader takes a path, so the file is opened a second time; the bytes in head serve only
    // to pick the branch.
    auto r = storage::read_protected_file(pos[0], storage::kSessionsLimit);
    if (!r) return fail(r.error().message());
    std::cout << r->bytes;
    return 0;
  }
  if (bytes.substr(0, 4) == storage::kJournalMagic) {
    auto r = storage::read_journal_file(pos[0]);
    if (!r) return fail(journal_failure(r.error()));
    std::cout << r->json;
    return 0;
  }
  // A bare protection blob, as in an interrupted-run marker.
  auto r = storage::dpapi_transform(bytes, storage::ProtectDirection::Unprotect,
                                    storage::kJournalProtectionCap);
  if (!r) return fail(journal_failure(r.error()));
  std::cout << *r;
  return 0;
}

// Unlike unprotect, it does not look at the leading bytes first but leaves the verdict on the file
// to the journal reader, and it ends the JSON with a newline.
int journal_read(Args args) {
  auto pos = positional(args);
  if (pos.size() != 1) return fail("usage: journal-read <file>");
  auto r = storage::read_journal_file(pos[0]);
  if (!r) return fail(journal_failure(r.error()));
  std::cout << r->json << '\n';
  return 0;
}

// Registrars add their entries during static initialization, before main searches the registry.
// The name is matched against "id" and "new" joined by a blank, so id_new receives only the
// arguments after them.
const Registrar kIdNew{{"id new", "<prefix>", "make a new identifier (idk_, ref_ or row_)", &id_new}};
const Registrar kIdCheck{{"id check", "<text>", "check an identifier (prefix taken from the text)", &id_check}};
const Registrar kProtect{{"protect", "<in> <out>",
                          "write the bytes of <in> to <out> as a tagged protected file", &protect}};
const Registrar kUnprotect{{"unprotect", "<in>",
                            "print the plain content of a protected file, record file or bare blob",
                            &unprotect}};
const Registrar kJournalRead{{"journal-read", "<file>",
                              "print the JSON of a journal record file, or its error kind", &journal_read}};

}  // namespace
}  // namespace kavrin::dev
