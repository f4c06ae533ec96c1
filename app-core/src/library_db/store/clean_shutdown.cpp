#include "library_db/store/clean_shutdown.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_io.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

fs::path note_path(const fs::path& file) {
  return file.string() + "-clean";
}

fs::path menu_path(const fs::path& file) {
  return file.string() + "-menu";
}

fs::path taken_menu_path(const fs::path& file) {
  return file.string() + "-menu-taken";
}

// The note's line for the kept menu, and the start of the kept text's last line. The tag changes
// whenever the menu's entries, their text or the kept file's form do, so that a text kept by an
// older program is not shown; the text names it too, as a text taken by a run that did not end
// cleanly is read without a note.
constexpr std::string_view kMenuTag = "menu 5 ";

// The kept text ends with a line of its own that holds the tag, the library's generation it shows
// and whether it may be brought up to date from the log of changes (1) or not (0):
// "<menu JSON>\n<tag><generation> <0 or 1>\n". At most this many bytes.
constexpr std::size_t kGenerationLineMax = 26 + kMenuTag.size();

// The generation in the last line of `tail`, the end of a kept text, and its flag; none when
// there is no well-formed one.
std::optional<std::int64_t> generation_line(std::string_view tail, std::size_t* text_size,
                                            bool* updatable = nullptr) {
  if (tail.size() < 5 || tail.back() != '\n') return std::nullopt;
  const std::size_t start = tail.rfind('\n', tail.size() - 2);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view line = tail.substr(start + 1, tail.size() - start - 2);
  if (!line.starts_with(kMenuTag)) return std::nullopt;
  line.remove_prefix(kMenuTag.size());
  if (line.size() < 3 || line[line.size() - 2] != ' ') return std::nullopt;
  const char flag = line.back();
  if (flag != '0' && flag != '1') return std::nullopt;
  line.remove_suffix(2);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
  if (text_size != nullptr) *text_size = start;
  if (updatable != nullptr) *updatable = flag == '1';
  return value;
}

// The file's size, modification time and identity, as the note holds them.
std::optional<std::string> file_state(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(info.st_dev) + ":" +
         std::to_string(info.st_ino) + "\n";
}

bool log_is_empty(const fs::path& file) {
  struct stat info {};
  const fs::path log = file.string() + "-wal";
  if (::stat(log.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode) && info.st_size == 0;
}

std::uint32_t big_endian(const unsigned char* bytes, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

void write_clean_shutdown_note(const fs::path& file, bool menu_kept) {
  std::optional<std::string> note = file_state(file);
  if (!note) return;
  if (menu_kept) {
    const std::optional<std::string> menu = file_state(menu_path(file));
    if (menu) *note += std::string(kMenuTag) + *menu;
  }
  write_file_atomically(note_path(file), *note, 0644, ExistingMode::Reset);
}

CleanShutdownNote take_clean_shutdown_note(const fs::path& file) {
  std::error_code ignored;
  const fs::path note = note_path(file);
  const std::optional<std::string> noted = read_file(note);
  fs::remove(note, ignored);
  CleanShutdownNote taken;
  if (noted) {
    const std::optional<std::string> state = file_state(file);
    const std::string_view text = *noted;
    const std::size_t end = text.find('\n');
    taken.valid = state && end != std::string_view::npos && text.substr(0, end + 1) == *state &&
                  log_is_empty(file);
    const std::string_view menu =
        text.substr(end == std::string_view::npos ? text.size() : end + 1);
    // The kept menu names the library generation it shows, which decides whether it is answered:
    // it is taken also when the file changed since, by a write the menu may not count.
    if (menu.starts_with(kMenuTag)) {
      const std::optional<std::string> menu_state = file_state(menu_path(file));
      taken.menu_taken = menu_state && menu.substr(kMenuTag.size()) == *menu_state &&
                         ::rename(menu_path(file).c_str(), taken_menu_path(file).c_str()) == 0;
    }
  } else {
    // No note: the last run did not end cleanly. The text it took at its open still shows the
    // generation it names, and the log of changes, which only a clean end empties, leads on from
    // there: kept, so that the start need not count the menu again.
    taken.menu_taken = taken_menu_generation(file).has_value();
  }
  if (!taken.menu_taken) {
    fs::remove(menu_path(file), ignored);
    fs::remove(taken_menu_path(file), ignored);
  }
  return taken;
}

std::optional<std::int64_t> taken_menu_generation(const fs::path& file) {
  const int fd = ::open(taken_menu_path(file).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::array<char, kGenerationLineMax + 1> tail{};
  ssize_t read = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const off_t size = info.st_size;
    const off_t from =
        size > static_cast<off_t>(tail.size()) ? size - static_cast<off_t>(tail.size()) : 0;
    read = ::pread(fd, tail.data(), static_cast<std::size_t>(size - from), from);
  }
  ::close(fd);
  if (read <= 0) return std::nullopt;
  return generation_line(std::string_view(tail.data(), static_cast<std::size_t>(read)), nullptr);
}

std::optional<KeptMenuText> read_taken_menu(const fs::path& file) {
  std::optional<std::string> text = read_file(taken_menu_path(file));
  if (!text) return std::nullopt;
  std::size_t size = 0;
  bool updatable = false;
  const std::optional<std::int64_t> generation = generation_line(*text, &size, &updatable);
  if (!generation) return std::nullopt;
  text->resize(size);
  return KeptMenuText{std::move(*text), *generation, updatable};
}

bool restore_taken_menu(const fs::path& file) {
  return ::rename(taken_menu_path(file).c_str(), menu_path(file).c_str()) == 0;
}

void keep_menu_text(const fs::path& file, std::string_view text, std::int64_t generation,
                    bool updatable) {
  const std::string line =
      "\n" + std::string(kMenuTag) + std::to_string(generation) + (updatable ? " 1" : " 0") + "\n";
  const std::string_view parts[] = {text, line};
  write_file_atomically(menu_path(file), parts, 0644, ExistingMode::Reset);
  std::error_code ignored;
  fs::remove(taken_menu_path(file), ignored);
}

void drop_kept_menu(const fs::path& file) {
  std::error_code ignored;
  fs::remove(menu_path(file), ignored);
  fs::remove(taken_menu_path(file), ignored);
}

bool header_out_of_range(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<unsigned char, 100> header{};
  const ssize_t read = ::pread(fd, header.data(), header.size(), 0);
  struct stat info {};
  const bool stated = ::fstat(fd, &info) == 0;
  ::close(fd);
  if (read == 0) return false;
  if (read < 0 || !stated || static_cast<std::size_t>(read) < header.size() ||
      std::memcmp(header.data(), "SQLite format 3", 16) != 0) {
    return true;
  }
  // The page size: a power of two from 512 to 32768, or 1 for 65536.
  const std::uint32_t size_field = big_endian(&header[16], 2);
  const std::uint64_t page_size = size_field == 1 ? 65536 : size_field;
  if (page_size < 512 || (page_size & (page_size - 1)) != 0) return true;
  // The page count is current when the change counter equals the version-valid-for number. A
  // log still to be folded in may hold the pages the file lacks.
  const std::uint32_t pages = big_endian(&header[28], 4);
  const bool current = pages != 0 && big_endian(&header[24], 4) == big_endian(&header[92], 4);
  return current && log_is_empty(file) &&
         static_cast<std::uint64_t>(info.st_size) < pages * page_size;
}

}  // namespace quill::core
