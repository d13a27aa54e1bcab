/*
 * Holds the list of commands and the helpers their handlers share for arguments, input and error
 * lines. Registrars fill the list during static initialization and main reads it afterwards.
 * Handlers return the value of fail, so the message and the exit code travel together.
 */
#include "command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>

#include "platform/utf8.h"

namespace kavrin::dev {

namespace {
// A function-local static is built on the first call, so a Registrar in another source file can
// add to it whatever order the files are initialized in.
std::vector<Command>& registry() {
  static std::vector<Command> list;
  return list;
}
}  // namespace

void register_command(const Command& command) { registry().push_back(command); }

const std::vector<Command>& commands() { return registry(); }

int fail(std::string_view message) {
  std::cerr << "error: " << message << '\n';
  return 1;
}

Result<void, std::string> check_output_file(const std::string& path) {
  const std::filesystem::path out(path);
  const std::string shown = platform::display_path(out);
  // An empty path, or one ending in a slash such as "out/", has no file name.
  if (out.filename().empty()) return Err{shown + " is not a regular file"};
  std::filesystem::path folder = out.parent_path();
  if (folder.empty()) folder = ".";
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0)
    return Err{"cannot write " + shown + ": folder " + platform::display_path(folder) + ": " + std::strerror(errno)};
  if (!S_ISDIR(st.st_mode))
    return Err{"cannot write " + shown + ": " + platform::display_path(folder) + " is not a folder"};
  // lstat looks at the link itself, so a link passes whatever it points to. Where nothing exists
  // at the path lstat fails, and the path passes as a new file.
  if (::lstat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return Err{shown + " is not a regular file"};
  return {};
}

std::string file_error(const std::string& path, const platform::FsError& error) {
  const std::string shown = platform::display_path(path);
  switch (error.kind) {
    case platform::FsError::Kind::NotPlainFile: return shown + " is not a regular file";
    case platform::FsError::Kind::TooLarge: return shown + " is too large";
    case platform::FsError::Kind::System: break;
  }
  return shown + ": " + error.to_string();
}

std::string read_stdin() {
  // Large reads straight into one string: a byte-wise stream copy and the
  // copy out of a string stream would double the time and the memory of a
  // large document. A file on standard input gives its size up front.
  std::string out;
  struct stat st {};
  if (fstat(fileno(stdin), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) out.append(chunk, n);
  return out;
}

bool has_flag(Args args, std::string_view flag) {
  for (const auto& a : args) {
    if (a == flag) return true;
  }
  return false;
}

// An option's separate value is kept: "a --n 5" gives "a" and "5".
std::vector<std::string> positional(Args args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (a.rfind("--", 0) != 0) out.push_back(a);
  }
  return out;
}

}  // namespace kavrin::dev
