/*
 * Opens a zip archive through libzip and also reads its records directly to find where an entry's
 * bytes start. Both routes work on the same open file: libzip has a duplicated descriptor, and the
 * direct reads use positions of their own. A caller locates an entry, takes its ZipEntryInfo from
 * stat, and passes that to open_entry for its content or to data_offset for its place in the file.
 * Failures of the system, of libzip and of the record walk all end as CoreError.
 */
#include "kvx_format/zip_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>
#include <vector>

#include "core_error/core_error.hpp"
#include "kvx_format/zip_layout.hpp"

namespace quill::core::kvx {

namespace {

CoreError os_error(int code) {
  return CoreError::io(std::error_code(code, std::system_category()));
}

CoreError zip_failure(zip_error_t* error) {
  return CoreError::message(std::string("kvx: ") + zip_error_strerror(error));
}

CoreError zip_failure_code(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text must be copied into the CoreError before the fini call, which may release the string
  // it comes from.
  CoreError result = zip_failure(&error);
  zip_error_fini(&error);
  return result;
}

// A zip_error_t that is released whatever happens.
class ZipError {
 public:
  ZipError() { zip_error_init(&error_); }
  ~ZipError() { zip_error_fini(&error_); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
  zip_error_t* get() { return &error_; }

 private:
  zip_error_t error_;
};

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
struct SourceFree {
  void operator()(zip_source_t* source) const noexcept { zip_source_free(source); }
};

// Values are put together byte by byte, so neither the host's byte order nor the alignment of `p`
// matters: the bytes 34 12 (hex) give 0x1234.
std::uint16_t le16(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                    (std::to_integer<unsigned>(p[1]) << 8));
}
std::uint32_t le32(const std::byte* p) {
  return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}
std::uint64_t le64(const std::byte* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Record signatures and sizes of the zip format (APPNOTE 4.3).
constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndOfCentralDirSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::size_t kEndOfCentralDirSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;

CoreError inconsistent() {
  return zip_failure_code(ZIP_ER_INCONS);
}

struct CentralDirectory {
  std::uint64_t offset = 0;
  std::uint64_t entries = 0;
};

// Searches backwards from the end of the file, since the end record is followed by a comment of
// variable length. The tail covers the longest possible comment, so a record further back cannot
// be a valid one. When a ZIP64 locator sits directly before the record, the 64-bit offset and
// count replace the short ones.
CentralDirectory find_central_directory(const ReadOnlyFile& file, std::uint64_t file_size) {
  const std::size_t tail_size = static_cast<std::size_t>(
      std::min<std::uint64_t>(file_size, kEndOfCentralDirSize + kMaxCommentSize));
  if (tail_size < kEndOfCentralDirSize) throw inconsistent();
  std::vector<std::byte> tail(tail_size);
  const std::uint64_t tail_start = file_size - tail_size;
  if (!file.read_exact_at(tail_start, tail)) throw inconsistent();

  // The last end record whose comment fits into the file.
  std::size_t at = tail_size - kEndOfCentralDirSize;
  while (true) {
    // A signature match alone is not enough, as the same four bytes can occur by chance. With a
    // 5-byte comment the match is at tail_size - 27, and 27 + 22 + 5 style sums are avoided by
    // testing that `at` + 22 + 5 does not exceed tail_size.
    if (le32(&tail[at]) == kEndOfCentralDirSig &&
        at + kEndOfCentralDirSize + le16(&tail[at + 20]) <= tail_size) {
      break;
    }
    // Tested before the decrement, because `at` is unsigned and would wrap around below zero.
    if (at == 0) throw inconsistent();
    --at;
  }
  CentralDirectory cd{le32(&tail[at + 16]), le16(&tail[at + 10])};

  const std::uint64_t end_record = tail_start + at;
  // Without this test the subtraction below would wrap for an end record within the first 20
  // bytes.
  if (end_record < kZip64LocatorSize) return cd;
  std::array<std::byte, kZip64LocatorSize> locator;
  if (!file.read_exact_at(end_record - kZip64LocatorSize, locator) ||
      le32(locator.data()) != kZip64LocatorSig) {
    return cd;
  }
  std::array<std::byte, kZip64EndSize> zip64_end;
  // Once a locator is present, the record it points to must exist; falling back to the short
  // fields could yield mere markers.
  if (!file.read_exact_at(le64(&locator[8]), zip64_end) || le32(zip64_end.data()) != kZip64EndSig) {
    throw inconsistent();
  }
  return CentralDirectory{le64(&zip64_end[48]), le64(&zip64_end[32])};
}

// The local header offset from an entry's ZIP64 extra field, which holds the 64-bit values of
// exactly those 32-bit fields that are set to the marker, in a fixed order.
std::uint64_t zip64_local_offset(std::span<const std::byte> extra, bool size_in_extra,
                                 bool compressed_size_in_extra) {
  // Each field starts with a 2-byte id and a 2-byte length, and unknown ids are stepped over. With
  // both sizes in the field, 16 bytes are skipped and the length must be at least 24; with
  // neither, the offset comes first and 8 bytes are enough.
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const std::uint16_t id = le16(&extra[at]);
    const std::size_t length = le16(&extra[at + 2]);
    at += 4;
    // A field that claims more bytes than remain ends the search, and so leads to the throw below.
    if (at + length > extra.size()) break;
    if (id == kZip64ExtraId) {
      const std::size_t skip = (size_in_extra ? 8 : 0) + (compressed_size_in_extra ? 8 : 0);
      if (skip + 8 > length) break;
      return le64(&extra[at + skip]);
    }
    at += length;
  }
  throw inconsistent();
}

}  // namespace

// --- ReadOnlyFile ---

ReadOnlyFile ReadOnlyFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw os_error(errno);
  return ReadOnlyFile(fd);
}

// The source is left with -1, which the destructor takes as nothing to close, so the descriptor is
// closed once.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  // Without this test a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t ReadOnlyFile::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw os_error(errno);
  return static_cast<std::uint64_t>(info.st_size);
}

// Loops because pread may deliver fewer bytes than asked for. On false, the front of the caller's
// buffer may already have been overwritten. An empty span succeeds without touching the file.
bool ReadOnlyFile::read_exact_at(std::uint64_t offset, std::span<std::byte> out) const {
  while (!out.empty()) {
    // off_t is signed, so a larger offset taken from a damaged record would turn negative in the
    // cast.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    if (n == 0) return false;
    out = out.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// --- ZipEntryReader ---

std::size_t ZipEntryReader::read(std::span<std::byte> out) {
  const zip_int64_t n = zip_fread(file_.get(), out.data(), out.size());
  if (n >= 0) return static_cast<std::size_t>(n);
  zip_error_t* error = zip_file_get_error(file_.get());
  // A system failure keeps its errno value as the error code; other failures, such as a checksum
  // mismatch, have only libzip's text.
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
    throw os_error(zip_error_code_system(error));
  }
  throw CoreError::io(std::string(zip_error_strerror(error)));
}

// --- ZipReader ---

ZipReader ZipReader::open(const std::filesystem::path& path) {
  ReadOnlyFile file = ReadOnlyFile::open(path);
  // libzip reads through a stdio stream of its own; pread on our descriptor is unaffected by
  // the file position the two share.
  const int libzip_fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (libzip_fd < 0) throw os_error(errno);
  std::unique_ptr<std::FILE, FileCloser> stream(::fdopen(libzip_fd, "rb"));
  if (!stream) {
    // errno is saved first because close may change it. A failed fdopen leaves the descriptor
    // open, so it has to be closed by hand here.
    const int code = errno;
    ::close(libzip_fd);
    throw os_error(code);
  }
  ZipError error;
  // Ownership passes on one step at a time: stream to source, source to archive. Each release
  // comes only after the taking call has succeeded, so on failure the previous owner still frees
  // everything.
  std::unique_ptr<zip_source_t, SourceFree> source(
      zip_source_filep_create(stream.get(), 0, -1, error.get()));
  if (!source) throw zip_failure(error.get());
  stream.release();  // the source owns it now
  zip_t* archive = zip_open_from_source(source.get(), ZIP_RDONLY, error.get());
  if (archive == nullptr) throw zip_failure(error.get());
  source.release();  // the archive owns it now
  return ZipReader(std::move(file), archive);
}

std::uint64_t ZipReader::entry_count() const {
  return static_cast<std::uint64_t>(zip_get_num_entries(archive_.get(), 0));
}

std::optional<std::uint64_t> ZipReader::locate(std::string_view name) const {
  // libzip takes C strings; no recorded name can hold a NUL byte.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  // The copy supplies the terminating NUL that a string_view lacks. Raw matching compares the
  // recorded bytes without converting their encoding.
  const zip_int64_t index =
      zip_name_locate(archive_.get(), std::string(name).c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

ZipEntryInfo ZipReader::stat(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_.get(), index, ZIP_FL_ENC_RAW, &st) != 0) {
    throw zip_failure(zip_get_error(archive_.get()));
  }
  // libzip marks in `valid` which fields it filled in, so these bits are tested before the name,
  // size and method are used.
  constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
  if ((st.valid & kNeeded) != kNeeded) throw inconsistent();
  return ZipEntryInfo{index, st.name, st.size, st.comp_method == ZIP_CM_STORE};
}

std::string ZipReader::display_name(std::uint64_t index) const {
  // The guessed encoding gives readable text; if that fails the raw bytes serve, and then an empty
  // string, so a message can still be built.
  const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_GUESS);
  if (name == nullptr) name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_RAW);
  return name == nullptr ? std::string() : std::string(name);
}

ZipEntryReader ZipReader::open_entry(const ZipEntryInfo& entry) const {
  if (!entry.stored) throw zip_failure_code(ZIP_ER_COMPNOTSUPP);
  zip_file_t* file = zip_fopen_index(archive_.get(), entry.index, 0);
  if (file == nullptr) throw zip_failure(zip_get_error(archive_.get()));
  return ZipEntryReader(file);
}

std::uint64_t ZipReader::data_offset(const ZipEntryInfo& entry) const {
  // libzip does not tell where an entry's bytes lie in the file, so this follows the records
  // itself: end of central directory, the entry's central header, then its local header, whose
  // name and extra field may differ in length from the central ones.
  const CentralDirectory cd = find_central_directory(file_, file_.size());
  // The index comes from libzip while the count comes from our own reading, so a disagreement
  // stops the walk before it starts.
  if (entry.index >= cd.entries) throw inconsistent();

  std::array<std::byte, kCentralHeaderSize> header;
  std::uint64_t at = cd.offset;
  // Central headers have variable length, so all earlier ones must be stepped through. A header
  // with a 9-byte name and no extra field or comment moves `at` on by 46 + 9 = 55. The loop ends
  // only by returning or throwing.
  for (std::uint64_t i = 0;; ++i) {
    if (!file_.read_exact_at(at, header) || le32(header.data()) != kCentralHeaderSig) {
      throw inconsistent();
    }
    const std::size_t name_size = le16(&header[28]);
    const std::size_t extra_size = le16(&header[30]);
    const std::size_t comment_size = le16(&header[32]);
    if (i < entry.index) {
      at += kCentralHeaderSize + name_size + extra_size + comment_size;
      continue;
    }
    std::vector<std::byte> name_and_extra(name_size + extra_size);
    if (!file_.read_exact_at(at + kCentralHeaderSize, name_and_extra)) throw inconsistent();
    const std::string_view name(reinterpret_cast<const char*>(name_and_extra.data()), name_size);
    // Comparing names proves that this walk and libzip mean the same entry by this index.
    if (name != entry.raw_name) throw inconsistent();

    std::uint64_t local = le32(&header[42]);
    if (local == kZip64Marker32) {
      // The two flags tell which sizes precede the offset in the extra field; a size that fits its
      // 32-bit field is absent there.
      local = zip64_local_offset(std::span(name_and_extra).subspan(name_size),
                                 le32(&header[24]) == kZip64Marker32,
                                 le32(&header[20]) == kZip64Marker32);
    }
    std::array<std::byte, kLocalHeaderSize> local_header;
    // For a header at 0 with a 9-byte name and a 20-byte extra field, the content starts at 0 + 30
    // + 9 + 20 = 59.
    if (!file_.read_exact_at(local, local_header) || le32(local_header.data()) != kLocalHeaderSig) {
      throw inconsistent();
    }
    // The local header was read in full, so `local` lies below the file size and this sum
    // cannot overflow.
    return local + kLocalHeaderSize + le16(&local_header[26]) + le16(&local_header[28]);
  }
}

}  // namespace quill::core::kvx
