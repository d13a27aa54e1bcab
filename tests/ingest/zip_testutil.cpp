/*
 * Builds ZIP archives in memory. make_zip walks the entries once and grows two strings side by
 * side, local headers with their data in one and the central directory in the other, then joins
 * them and adds the end records. Offsets are string lengths taken before the part they point at is
 * appended, so the order of the appends matters. deflate_raw supplies the packed bytes, and put
 * writes the integer fields.
 */
#include "ingest/zip_testutil.h"

#include <zlib.h>

#include <stdexcept>

namespace kavrin::ingest::testing {
namespace {

// Writes the low bytes of v, least significant first: 0x04034b50 in width 4 becomes 50 4b 03 04.
// Higher bits are dropped without an error.
void put(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string deflate_raw(const std::string& data) {
  z_stream zs{};
  // Negative window bits give a bare deflate stream with no zlib header or checksum, which is what
  // a ZIP entry holds.
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound covers the worst case, so one Z_FINISH call is enough; the string is cut to
  // total_out afterwards.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string make_zip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& options) {
  std::string body;
  std::string central;
  for (const auto& e : entries) {
    const std::string packed = e.method == 8 ? deflate_raw(e.data) : e.data;
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    // Only the size field lies: with data "abc" and a declared size of 10, the CRC and the packed
    // size still describe the three bytes.
    const std::uint64_t usize = e.declared_size.value_or(e.data.size());
    const std::uint64_t csize = packed.size();
    std::string extra;
    if (e.zip64_sizes) {
      put(extra, 0x0001, 2);
      put(extra, 16, 2);
      put(extra, usize, 8);
      put(extra, csize, 8);
    }
    const std::uint64_t u32 = e.zip64_sizes ? 0xFFFFFFFF : usize;
    const std::uint64_t c32 = e.zip64_sizes ? 0xFFFFFFFF : csize;
    const std::uint64_t offset = body.size();

    put(body, 0x04034b50, 4);
    put(body, e.zip64_sizes ? 45 : 20, 2);
    put(body, e.flags, 2);
    put(body, e.method, 2);
    put(body, 0, 4);  // time, date
    put(body, crc, 4);
    put(body, c32, 4);
    put(body, u32, 4);
    put(body, e.name.size(), 2);
    put(body, extra.size(), 2);
    body += e.name;
    body += extra;
    body += packed;

    put(central, 0x02014b50, 4);
    put(central, e.symlink ? 0x0314 : 0x0014, 2);  // made by (host in the high byte)
    put(central, e.zip64_sizes ? 45 : 20, 2);
    put(central, e.flags, 2);
    put(central, e.method, 2);
    put(central, 0, 4);
    put(central, crc, 4);
    put(central, c32, 4);
    put(central, u32, 4);
    put(central, e.name.size(), 2);
    put(central, extra.size(), 2);
    put(central, 0, 2);  // comment
    put(central, 0, 2);  // disk
    put(central, 0, 2);  // internal attributes
    put(central, e.symlink ? (0120777u << 16) : (0100644u << 16), 4);
    put(central, offset, 4);
    central += e.name;
    central += extra;
  }
  const std::uint64_t n = options.announced_entries.value_or(entries.size());
  std::string out = body;
  const std::uint64_t cd_offset = out.size();
  out += central;
  if (options.zip64_end) {
    const std::uint64_t z = out.size();
    put(out, 0x06064b50, 4);
    // Counts the bytes of the record after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put(out, 44, 8);
    put(out, 45, 2);
    put(out, 45, 2);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, n, 8);
    put(out, n, 8);
    put(out, central.size(), 8);
    put(out, cd_offset, 8);
    put(out, 0x07064b50, 4);
    put(out, 0, 4);
    put(out, z, 8);
    put(out, 1, 4);
  }
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  // Without zip64_end the count keeps 16 bits, so an announced 70000 is written as 4464.
  put(out, options.zip64_end ? 0xFFFF : n, 2);
  put(out, options.zip64_end ? 0xFFFF : n, 2);
  put(out, options.zip64_end ? 0xFFFFFFFF : central.size(), 4);
  put(out, options.zip64_end ? 0xFFFFFFFF : cd_offset, 4);
  put(out, options.comment.size(), 2);
  out += options.comment;
  return out;
}

}  // namespace kavrin::ingest::testing
