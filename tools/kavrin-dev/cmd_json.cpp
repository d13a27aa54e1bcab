// kavrin-dev json value: JSON text through the reader and back out through
// the writer, to check the number layout and the error texts by hand.
#include <iostream>

#include "command.h"
#include "json/parse.h"
#include "json/writer.h"

namespace kavrin::dev {
namespace {

int json_value(Args args) {
  std::string text = read_stdin();
  auto v = json::parse_value(text);
  if (!v.ok()) return fail(v.error().to_string());
  std::cout << (has_flag(args, "--pretty") ? json::write_pretty(*v) : json::write_compact(*v)) << '\n';
  return 0;
}

const Registrar kValue{{"json value", "[--pretty]",
                        "read JSON from standard input and write it back (compact, or pretty)", &json_value}};

}  // namespace
}  // namespace kavrin::dev
