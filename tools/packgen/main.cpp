// packgen: writes a grouper pack from a folder of Thai DRG tables.
//
//   packgen <tables-folder> <output-pack> [--nonce <32 hex digits>] [--demo]
//
// --demo marks the pack as made from the synthetic demo tables, so that every
// grouping shown from it can say it is not a real Thai DRG result; without
// it the pack says it was made from the Thai DRG 6.3 tables.
// The output is deterministic: the same tables and nonce give the same bytes.
// The pack is loaded back and built before it is written; the file appears
// under its final name only when complete.
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "grouper/pack_loader.h"
#include "tables.h"

namespace {

// Used when no --nonce is given: a fixed value keeps builds reproducible.
constexpr const char* kDefaultNonce = "4b617672696e2d6275696c742d696e31";

bool parse_nonce(const std::string& hex, kavrin::grouper::PackNonce& nonce) {
  if (hex.size() != 2 * nonce.size()) return false;
  for (std::size_t i = 0; i < nonce.size(); ++i) {
    unsigned v = 0;
    if (std::sscanf(hex.substr(2 * i, 2).c_str(), "%2x", &v) != 1 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return false;
    }
    nonce[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}

int usage() {
  std::fputs("usage: packgen <tables-folder> <output-pack> [--nonce <32 hex digits>] [--demo]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string nonce_hex = kDefaultNonce;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--nonce" && i + 1 < argc) {
      nonce_hex = argv[++i];
    } else if (a == "--demo") {
      demo = true;
    } else if (a.rfind("--", 0) == 0) {
      return usage();
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return usage();
  kavrin::grouper::PackNonce nonce{};
  if (!parse_nonce(nonce_hex, nonce)) {
    std::fputs("packgen: the nonce must be 32 hex digits\n", stderr);
    return 2;
  }
  try {
    auto stream = kavrin::packgen::build_section_stream(
        positional[0], demo ? kavrin::grouper::kDemoTablesLabel : kavrin::grouper::kThaiDrgTablesLabel);
    auto pack = kavrin::grouper::seal_pack(stream, nonce);
    auto check = kavrin::grouper::load_pack(pack);
    if (!check) {
      throw kavrin::packgen::PackgenError("the written pack does not load: " +
                                          check.error().message);
    }
    const std::string& out = positional[1];
    std::string tmp = out + ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(pack.data()), static_cast<std::streamsize>(pack.size()));
      f.close();
      if (!f) throw kavrin::packgen::PackgenError("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
      std::remove(tmp.c_str());
      throw kavrin::packgen::PackgenError("cannot rename " + tmp + " to " + out);
    }
    fmt::print("packgen: wrote {} ({} bytes, {} bytes of sections)\n", out, pack.size(),
               stream.size());
  } catch (const std::exception& e) {
    fmt::print(stderr, "packgen: {}\n", e.what());
    return 1;
  }
  return 0;
}
