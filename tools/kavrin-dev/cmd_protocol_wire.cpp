// kavrin-dev wire read <Type>: one reply record of the analysis service read
// from a file or standard input, strictly parsed and read from the value tree
// as the service client reads it (the default, also named --from-value; or
// with --text from the JSON text, as the built-in examples are read), then
// written back as pretty JSON; a refusal prints the reader's error text.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "cmd_protocol_wire.h"
#include "command.h"
#include "json/parse.h"
#include "json/text_reader.h"

namespace kavrin::dev {

namespace {

std::vector<WireType>& registry() {
  static std::vector<WireType> list;
  return list;
}

const WireType* find_wire_type(std::string_view name) {
  for (const auto& t : registry()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::string known_types() {
  std::string out;
  for (const auto& t : registry()) {
    if (!out.empty()) out += ", ";
    out += t.name;
  }
  return out;
}

int wire_read(Args args) {
  std::vector<std::string> pos = positional(args);
  if (pos.empty() || pos.size() > 2) {
    return fail("usage: kavrin-dev wire read <Type> [--list] [--text | --from-value] [file]");
  }
  const WireType* type = find_wire_type(pos[0]);
  if (!type) return fail("unknown wire type " + pos[0] + " (known: " + known_types() + ")");

  bool list = has_flag(args, "--list");
  bool text_form = has_flag(args, "--text");
  if (text_form && has_flag(args, "--from-value")) return fail("--text and --from-value exclude each other");
  bool has_one = type->one.from_value || type->one.from_text;
  if (list && !(type->list.from_value || type->list.from_text)) {
    return fail(std::string(type->name) + " has no list reader");
  }
  const WireReaders& readers = (list || !has_one) ? type->list : type->one;
  if (text_form && !readers.from_text) {
    return fail(std::string(type->name) + " is read from parsed replies only");
  }
  if (!text_form && !readers.from_value) {
    return fail(std::string(type->name) + " is read from JSON text only");
  }

  std::string input;
  if (pos.size() == 2) {
    std::ifstream in(pos[1], std::ios::binary);
    if (!in) return fail("cannot read " + pos[1]);
    input.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    input = read_stdin();
  }

  WireOutput out = [&]() -> WireOutput {
    if (text_form) {
      json::TextReader reader(input);
      std::string written = KAVRIN_TRY(readers.from_text(reader));
      KAVRIN_TRY(reader.end());
      return written;
    }
    json::Value v = KAVRIN_TRY(json::parse_json_strict(input));
    return readers.from_value(v);
  }();
  if (!out.ok()) return fail(out.error().to_string());
  std::cout << *out << '\n';
  return 0;
}

const Registrar kWireRead{{"wire read", "<Type> [--list] [--text | --from-value] [file]",
                           "read a reply record of the analysis service (strictly parsed and read from the value "
                           "tree, or --text) and write it back as pretty JSON; an unknown type lists the known ones",
                           &wire_read}};

}  // namespace

void register_wire_type(const WireType& type) { registry().push_back(type); }

const std::vector<WireType>& wire_types() { return registry(); }

}  // namespace kavrin::dev
