/*
 * Writes an archive of uncompressed entries front to back, going back only to fill in each
 * checksum. Calls must follow the order create, then begin_entry, write and end_entry for each
 * entry, then finish. The running file offset links the parts: begin_entry records it for its
 * header, and finish uses the recorded offsets, lengths and checksums to build the central
 * directory. The ZIP64 choice is fixed at creation and decides the layout of all the records.
 */
#include "kvx_format/zip_writer.hpp"

#include <zlib.h>

#include <limits>
#include <utility>

#include "core_error/core_error.hpp"
#include "kvx_format/zip_layout.hpp"

namespace quill::core::kvx {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEnd = 0x06054b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;
constexpr std::uint16_t kMarker16 = 0xFFFF;
// Version 2.0 reads stored entries; 4.5 is needed for ZIP64.
constexpr std::uint16_t kVersionPlain = 20;
constexpr std::uint16_t kVersionZip64 = 45;
// 1980-01-01 00:00:00 in MS-DOS form.
constexpr std::uint16_t kDosTime = 0x0000;
constexpr std::uint16_t kDosDate = 0x0021;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCrcOffset = 14;  // within a local header

// The zip format stores numbers with the low byte first, so 0x1234 is appended as 34 12.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Stays at the maximum instead of wrapping, since a wrapped total would look like a small archive.
// The comparison itself cannot overflow, because `a` is subtracted from the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

// `names` must have at least as many elements as `lengths`, as both are read by the same index. A
// name counts twice because it stands in the local and the central header. Two entries with 9-byte
// names and 1000 bytes each give 22 + 2 * (30 + 46 + 18 + 1000) = 2210.
bool ZipWriter::needs_zip64(std::span<const std::string> names,
                            std::span<const std::uint64_t> lengths) {
  std::uint64_t size = kEndSize;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    // The marker value itself is excluded too, since a reader would take it as a sign to look in
    // the extra field.
    if (lengths[i] >= kMarker32) return true;
    const std::uint64_t headers = kLocalHeaderSize + kCentralHeaderSize + 2 * names[i].size();
    size = saturating_add(size, saturating_add(headers, lengths[i]));
  }
  return size >= kMarker32;
}

ZipWriter ZipWriter::create(const std::filesystem::path& path, bool zip64) {
  return ZipWriter(OutputFile::create(path), zip64);
}

// Content and records both advance `offset_`, which must match the file's length for later header
// offsets to be right.
void ZipWriter::put(const std::string& bytes) {
  file_.write(std::as_bytes(std::span(bytes)));
  offset_ += bytes.size();
}

void ZipWriter::begin_entry(std::string_view name, std::uint64_t length) {
  // The offset is taken before the header is written, so it points at the header's first byte.
  Entry entry{std::string(name), length, 0, offset_};
  std::string header;
  put32(header, kLocalHeader);
  put16(header, zip64_ ? kVersionZip64 : kVersionPlain);
  put16(header, 0);  // flags
  put16(header, 0);  // stored
  put16(header, kDosTime);
  put16(header, kDosDate);
  put32(header, 0);  // CRC-32, filled in by end_entry
  put32(header, zip64_ ? kMarker32 : static_cast<std::uint32_t>(length));
  put32(header, zip64_ ? kMarker32 : static_cast<std::uint32_t>(length));
  put16(header, static_cast<std::uint16_t>(name.size()));
  // The extra field is 4 bytes of id and length plus two 8-byte sizes, 20 in all; the 16 written
  // below counts only the sizes.
  put16(header, zip64_ ? 20 : 0);
  header += name;
  if (zip64_) {
    put16(header, kZip64ExtraId);
    put16(header, 16);
    put64(header, length);
    put64(header, length);
  }
  put(header);
  entries_.push_back(std::move(entry));
  written_ = 0;
}

void ZipWriter::write(std::span<const std::byte> bytes) {
  Entry& entry = entries_.back();
  // `written_` never exceeds the announced length, so the subtraction cannot wrap. With 8 of 10
  // bytes written, 2 more are accepted and 3 are refused before any of them reaches the file.
  if (bytes.size() > entry.length - written_) {
    throw CoreError::message("kvx: " + entry.name + " is longer than announced");
  }
  // zlib takes at most 4 GiB - 1 per call; chunks of a copy loop are far smaller.
  entry.crc = static_cast<std::uint32_t>(::crc32(
      entry.crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  file_.write(bytes);
  offset_ += bytes.size();
  written_ += bytes.size();
}

void ZipWriter::end_entry() {
  const Entry& entry = entries_.back();
  if (written_ != entry.length) {
    throw CoreError::message("kvx: " + entry.name + " is shorter than announced");
  }
  std::string crc;
  put32(crc, entry.crc);
  // This overwrites the zero placeholder in the local header, so `offset_` does not move.
  file_.write_at(entry.header_offset + kCrcOffset, std::as_bytes(std::span(crc)));
}

void ZipWriter::finish() {
  const std::uint64_t directory_offset = offset_;
  for (const Entry& entry : entries_) {
    std::string header;
    put32(header, kCentralHeader);
    put16(header, zip64_ ? kVersionZip64 : kVersionPlain);  // made by: MS-DOS host
    put16(header, zip64_ ? kVersionZip64 : kVersionPlain);
    put16(header, 0);
    put16(header, 0);
    put16(header, kDosTime);
    put16(header, kDosDate);
    put32(header, entry.crc);
    put32(header, zip64_ ? kMarker32 : static_cast<std::uint32_t>(entry.length));
    put32(header, zip64_ ? kMarker32 : static_cast<std::uint32_t>(entry.length));
    put16(header, static_cast<std::uint16_t>(entry.name.size()));
    // Here the field is 4 + 24 = 28 bytes, as it also holds the header offset. The offset must
    // come after both sizes, where zip64_local_offset skips 16 bytes to find it.
    put16(header, zip64_ ? 28 : 0);
    put16(header, 0);  // comment
    put16(header, 0);  // disk
    put16(header, 0);  // internal attributes
    put32(header, 0);  // external attributes
    put32(header, zip64_ ? kMarker32 : static_cast<std::uint32_t>(entry.header_offset));
    header += entry.name;
    if (zip64_) {
      put16(header, kZip64ExtraId);
      put16(header, 24);
      put64(header, entry.length);
      put64(header, entry.length);
      put64(header, entry.header_offset);
    }
    put(header);
  }
  const std::uint64_t directory_size = offset_ - directory_offset;
  const std::uint64_t count = entries_.size();

  std::string end;
  if (zip64_) {
    // Nothing of `end` has been written yet, so `offset_` is where the ZIP64 record will start;
    // the locator behind it needs this position.
    const std::uint64_t zip64_end_offset = offset_;
    put32(end, kZip64End);
    // The record is 56 bytes, less the 4-byte signature and this 8-byte field.
    put64(end, 44);  // size of the rest of this record
    put16(end, kVersionZip64);
    put16(end, kVersionZip64);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, directory_size);
    put64(end, directory_offset);
    put32(end, kZip64Locator);
    put32(end, 0);
    put64(end, zip64_end_offset);
    put32(end, 1);  // disks
  }
  put32(end, kEnd);
  put16(end, 0);
  put16(end, 0);
  // The markers send a reader to the ZIP64 record for the real values.
  put16(end, zip64_ ? kMarker16 : static_cast<std::uint16_t>(count));
  put16(end, zip64_ ? kMarker16 : static_cast<std::uint16_t>(count));
  put32(end, zip64_ ? kMarker32 : static_cast<std::uint32_t>(directory_size));
  put32(end, zip64_ ? kMarker32 : static_cast<std::uint32_t>(directory_offset));
  put16(end, 0);  // comment
  put(end);
  file_.sync();
  file_.close();
}

}  // namespace quill::core::kvx
