// thai-forms <out>: writes the private-use forms of the Thai shaping tables,
// one per line, for the font generator (derive_font.py), so that the fonts
// and the shaping share one definition of what each form is:
//   mark <form> <class> <lower> <previous> <mark>
//   nikhahit <form> <class> <lower> <tone>
//   base <form> <base> <flags>
// Code points are 4 upper-case hexadecimal digits; the rest is decimal.
#include <cstdio>

#include "exports/thai_shaping.h"

int main(int argc, char** argv) {
  using namespace kavrin::exports;
  if (argc != 2) {
    std::fprintf(stderr, "usage: thai-forms <out>\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  for (const MarkForm& r : mark_forms())
    std::fprintf(out, "mark %04X %u %d %04X %04X\n", static_cast<unsigned>(r.form), r.cls, r.lower ? 1 : 0,
                static_cast<unsigned>(r.previous), static_cast<unsigned>(r.mark));
  for (const NikhahitToneForm& r : nikhahit_tone_forms())
    std::fprintf(out, "nikhahit %04X %u %d %04X\n", static_cast<unsigned>(r.form), r.cls, r.lower ? 1 : 0,
                static_cast<unsigned>(r.tone));
  for (const BaseForm& r : base_forms())
    std::fprintf(out, "base %04X %04X %u\n", static_cast<unsigned>(r.form), static_cast<unsigned>(r.base), r.flags);
  return std::fclose(out) == 0 ? 0 : 1;
}
