// Code page 874 fields decoded straight into a row: every form of the
// decoder gives exactly the code page's own UTF-8, whatever the mix of
// ASCII, Thai letters and other bytes, and reads and writes only what its
// contract allows (the buffers below are sized exactly, so the sanitizer
// catches a step past them).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/internal/cp874_field.h"
#include "platform/cp874.h"

namespace kavrin::ingest::internal {
namespace {

using Decode = char* (*)(char*, const char*, const char*, const char*, const Cp874Utf8Table&);

struct Decoder {
  const char* name;
  Decode decode;
};

// The chosen form and each form it chooses from that this processor runs.
std::vector<Decoder> decoders() {
  std::vector<Decoder> all{{"chosen", decode_cp874_field}, {"portable", decode_cp874_field_portable}};
#if defined(KAVRIN_CP874_SHUFFLE)
  if (cpu_has_ssse3()) all.push_back({"ssse3", decode_cp874_field_ssse3});
#endif
  return all;
}

// `field` decoded from a buffer that holds it and then `readable_after`
// copies of `after` and nothing more, into exactly the room the decoder may
// use.
std::string decode_field(Decode decode, std::string_view field, std::size_t readable_after, char after) {
  const std::size_t readable = field.size() + readable_after;
  auto in = std::make_unique<char[]>(readable);
  std::memcpy(in.get(), field.data(), field.size());
  std::memset(in.get() + field.size(), after, readable_after);
  const std::size_t room = platform::kMaxCp874Utf8Bytes * field.size() + kCp874FieldSlack;
  auto out = std::make_unique<char[]>(room);
  const char* const end =
      decode(out.get(), in.get(), in.get() + field.size(), in.get() + readable, cp874_utf8_table());
  return std::string(out.get(), static_cast<std::size_t>(end - out.get()));
}

// A Thai drug line: letters decoding to E0 B8 .. and E0 B9 .., blanks,
// digits and punctuation.
const std::string kThaiLine = platform::encode_cp874("เซฟไตรอะโซน 1 กรัม ฉีด/มก.");

TEST(Cp874Field, EveryByteInEveryPositionDecodesAsTheCodePage) {
  for (const Decoder& d : decoders()) {
    for (std::size_t len = 1; len <= 40; ++len) {
      std::string field;
      for (std::size_t i = 0; i < len; ++i) field.push_back(kThaiLine[i % kThaiLine.size()]);
      for (std::size_t at = 0; at < len; ++at) {
        std::string bytes = field;
        for (unsigned b = 0; b < 256; ++b) {
          bytes[at] = static_cast<char>(b);
          ASSERT_EQ(decode_field(d.decode, bytes, 16, '\xA1'), platform::decode_cp874(bytes))
              << d.name << ": byte " << b << " at " << at << " of " << len;
        }
      }
    }
  }
}

TEST(Cp874Field, RandomMixesDecodeAsTheCodePage) {
  // Bytes drawn from three kinds: ASCII, Thai letters, and the high bytes
  // that are not letters (punctuation of the code page, the no-break space,
  // unassigned bytes), in proportions from all of one kind to an even mix.
  std::vector<char> ascii, letters, others;
  for (unsigned b = 0; b < 256; ++b) {
    const bool letter = (b >= 0xA1 && b <= 0xDA) || (b >= 0xDF && b <= 0xFB);
    (b < 0x80 ? ascii : letter ? letters : others).push_back(static_cast<char>(b));
  }
  struct Mix {
    int ascii, letters, others;
  };
  const Mix mixes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 3, 0}, {3, 1, 0}, {10, 30, 1}, {1, 1, 1}};
  std::mt19937 random(874);
  for (const Decoder& d : decoders()) {
    for (const Mix& mix : mixes) {
      std::discrete_distribution<int> kind({double(mix.ascii), double(mix.letters), double(mix.others)});
      for (int n = 0; n < 2000; ++n) {
        std::string field(random() % 100, '\0');
        for (char& c : field) {
          const int k = kind(random);
          const std::vector<char>& from = k == 0 ? ascii : k == 1 ? letters : others;
          c = from[random() % from.size()];
        }
        ASSERT_EQ(decode_field(d.decode, field, 16 + random() % 8, static_cast<char>(random())),
                  platform::decode_cp874(field))
            << d.name;
      }
    }
  }
}

TEST(Cp874Field, FieldsEndingAtEveryOffsetBeforeTheReadableEndDecodeWithin) {
  // The decoders read sixteen bytes at a time only where sixteen are
  // readable: the buffer ends `after` bytes past the field, for every field
  // length around one and two such steps.
  std::mt19937 random(8740);
  for (const Decoder& d : decoders()) {
    for (std::size_t len = 0; len <= 40; ++len) {
      for (std::size_t after = 0; after <= 20; ++after) {
        for (const char fill : {'\xFF', '\xA1', ' '}) {
          std::string field;
          for (std::size_t i = 0; i < len; ++i) field.push_back(kThaiLine[(i + random()) % kThaiLine.size()]);
          if (len > 0 && random() % 4 == 0) field[random() % len] = '\xA0';
          ASSERT_EQ(decode_field(d.decode, field, after, fill), platform::decode_cp874(field))
              << d.name << ": " << len << " bytes, " << after << " readable after";
        }
      }
    }
  }
}

}  // namespace
}  // namespace kavrin::ingest::internal
