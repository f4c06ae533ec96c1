/*
 * Builds song bundles as ZIP files for tests, with control over details that a reader has to cope
 * with. A BundleDraft holds the content files; manifest() derives their sizes and digests,
 * archive() puts the manifest entry in front of them, and the resulting items go to one of two
 * writers. write_zip() leaves the format to libzip, while write_zip64() lays out every record by
 * hand so that even tiny files use the ZIP64 fields.
 */
#include "support/bundle_builder.hpp"

#include <zip.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "blake3/blake3.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"

namespace quill::test {

namespace {

// Drops an archive that was not closed, so an exception during building frees the handle without
// writing the pending changes.
struct Discard {
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct SourceFree {
  void operator()(zip_source_t* source) const noexcept { zip_source_free(source); }
};

// The message is built before the throw unwinds the caller, while the archive that owns the error
// text still exists.
[[noreturn]] void fail(zip_t* archive, const std::string& what) {
  throw std::runtime_error(what + ": " + zip_strerror(archive));
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    // The subtraction turns the low bit into a mask: 1 gives all ones and applies the polynomial,
    // 0 gives zero and leaves only the shift. Empty input ends as 0.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Writes the low two bytes, least significant first, as ZIP requires: 0x0102 becomes 02 01. Higher
// bits are dropped, here and in the wider variants.
void put16(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put32(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
  int code = 0;
  std::unique_ptr<zip_t, Discard> archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!archive) throw std::runtime_error("zip_open failed: " + std::to_string(code));
  for (const ZipItem& item : items) {
    // The last argument 0 leaves the buffer with the caller and libzip reads it only in zip_close,
    // so `items` must stay unchanged until then.
    std::unique_ptr<zip_source_t, SourceFree> source(
        zip_source_buffer(archive.get(), item.content.data(), item.content.size(), 0));
    if (!source) fail(archive.get(), "zip_source_buffer");
    const zip_int64_t index = zip_file_add(archive.get(), item.name.c_str(), source.get(), 0);
    if (index < 0) fail(archive.get(), "zip_file_add " + item.name);
    // A successful zip_file_add takes over the source, so freeing it here as well would be a
    // double free; after a failure it is still ours.
    source.release();
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), i, item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 0) != 0) {
      fail(archive.get(), "zip_set_file_compression");
    }
    if (item.local_extra > 0) {
      const std::string data(item.local_extra, 'x');
      // ZIP_FL_LOCAL puts the field in the local header only. With local_extra 100 that header
      // grows by 104 bytes, counting the field's own id and length, so a reader cannot find the
      // data from the central directory's extra length. libzip copies `data`, which ends with this
      // block.
      if (zip_file_extra_field_set(archive.get(), i, 0xCAFE, ZIP_EXTRA_FIELD_NEW,
                                   reinterpret_cast<const zip_uint8_t*>(data.data()),
                                   item.local_extra, ZIP_FL_LOCAL) != 0) {
        fail(archive.get(), "zip_file_extra_field_set");
      }
    }
  }
  // A failed close leaves the archive allocated, so its error can still be read and Discard then
  // frees it.
  if (zip_close(archive.get()) != 0) fail(archive.get(), "zip_close");
  archive.release();  // zip_close freed it
}

// Stores each item uncompressed; `deflate` and `local_extra` have no effect here. Local headers
// and data go straight to `out`, while the matching directory records gather in `central` until
// all offsets are known.
void write_zip64(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
  std::string out;
  std::string central;
  for (const ZipItem& item : items) {
    // Taken before the header is written. A first item "a" holding "hi" takes 30 + 1 + 20 + 2
    // bytes, so the second starts at 53.
    const std::uint64_t local_offset = out.size();
    const std::uint64_t size = item.content.size();
    const std::uint32_t crc = crc32(item.content);
    put32(out, 0x04034b50);
    put16(out, 45);  // version needed: ZIP64
    put16(out, 0);
    put16(out, 0);  // stored
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    // All ones in both 32-bit sizes sends the reader to the ZIP64 extra field for the real values.
    put32(out, 0xFFFFFFFF);
    put32(out, 0xFFFFFFFF);
    put16(out, item.name.size());
    // Extra field length: 4 bytes of id and length, then two 8-byte sizes.
    put16(out, 20);
    out += item.name;
    put16(out, 0x0001);
    put16(out, 16);
    put64(out, size);
    put64(out, size);
    out += item.content;

    put32(central, 0x02014b50);
    put16(central, 45);
    put16(central, 45);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, 0xFFFFFFFF);
    put32(central, 0xFFFFFFFF);
    put16(central, item.name.size());
    // 4 + 24 bytes, as the directory's field also carries the local header offset. The order must
    // be size, stored size, offset.
    put16(central, 28);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, 0xFFFFFFFF);
    central += item.name;
    put16(central, 0x0001);
    put16(central, 24);
    put64(central, size);
    put64(central, size);
    put64(central, local_offset);
  }
  const std::uint64_t cd_offset = out.size();
  out += central;
  const std::uint64_t zip64_end = out.size();
  put32(out, 0x06064b50);
  // Counts the bytes of this record after the length field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44.
  // Adding a field means changing it.
  put64(out, 44);
  put16(out, 45);
  put16(out, 45);
  put32(out, 0);
  put32(out, 0);
  put64(out, items.size());
  put64(out, items.size());
  put64(out, central.size());
  put64(out, cd_offset);
  // The locator points back to the ZIP64 end record. It must come directly before the classic end
  // record, which is where readers look for it.
  put32(out, 0x07064b50);
  put32(out, 0);
  put64(out, zip64_end);
  put32(out, 1);
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Counts, directory size and offset are all ones, so they must be read from the ZIP64 end
  // record.
  put16(out, 0xFFFF);
  put16(out, 0xFFFF);
  put32(out, 0xFFFFFFFF);
  put32(out, 0xFFFFFFFF);
  put16(out, 0);
  write_file(path, out);
}

std::string digest32(std::string_view content) {
  return core::hex_prefix_32(core::blake3_hash(content));
}

// Size and digest describe the uncompressed content, whichever way the item is later stored.
core::ManifestEntry entry_for(const ZipItem& item) {
  return core::ManifestEntry{item.name, item.content.size(), digest32(item.content)};
}

ZipItem manifest_item(const core::Manifest& manifest) {
  return manifest_item(json::encode_text(
      [&](json::Encoder& e) { core::encode_manifest(e, manifest); }, json::Layout::Pretty));
}

// Takes the text as it is, so a manifest that encode_manifest would not produce can be packed too.
ZipItem manifest_item(std::string text) {
  return ZipItem{std::string(core::kManifestEntryName), std::move(text)};
}

// Computed afresh on each call, with entries in the order of `files`; a manifest taken earlier
// does not follow later changes to the draft.
core::Manifest BundleDraft::manifest() const {
  core::Manifest m;
  m.file_hash = file_hash;
  m.metadata = metadata;
  for (const ZipItem& item : files) m.entries.push_back(entry_for(item));
  return m;
}

// Packs the manifest it is given without comparing it to `files`, so a caller may alter one first
// to make the two disagree.
std::vector<ZipItem> BundleDraft::archive(const core::Manifest& m) const {
  std::vector<ZipItem> items{manifest_item(m)};
  items.insert(items.end(), files.begin(), files.end());
  return items;
}

BundleDraft importable_draft() {
  BundleDraft draft;
  draft.metadata = json::parse(R"({"title":"T","artist":"A","album":"B","duration_secs":1.5})");
  draft.files = {
      {"instrumental.mp3", std::string(40'000, 'i')},
      {"vocals.mp3", "vocal bytes", false, 100},
      {"transcript.json", R"({"segments":[]})"},
  };
  return draft;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open too, since writing to an unopened stream leaves it in a failed state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string as_text(const std::vector<std::byte>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace quill::test
