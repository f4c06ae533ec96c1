/*
 * Imports, links, resolves and removes the user's own backgrounds, whose list lives in the
 * settings. An import checks the source, copies it under a fresh id through a temporary file, and
 * only then adds the entry; a guard deletes the copy if saving the settings throws. A linked
 * address is parsed and stored without being fetched. Lookups load the settings afresh and turn an
 * entry into an existing file, and the shader loader builds on that. Changes to the list run
 * inside the callback given to update_app_config.
 */
#include "backgrounds/custom/custom_backgrounds.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "backgrounds/custom/background_files.hpp"
#include "common/utf8.hpp"
#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "platform/file_io.hpp"
#include "platform/held_temporary.hpp"
#include "platform/unique_fd.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "url/whatwg_url.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

// Applies to the trimmed text as typed. The stored address may be longer, since serialising
// percent-encodes: "é" in a path becomes "%C3%A9".
constexpr std::size_t kUrlMaxChars = 2048;

[[noreturn]] void fail(std::string text) {
  throw CoreError::message(std::move(text));
}

// Borrows the wording CoreError gives to I/O errors, so that the texts built here read alike. The
// result is a string of its own and outlives the temporary error object.
std::string system_text(int error) {
  return CoreError::io(std::error_code(error, std::system_category())).what();
}

std::string system_text(const std::error_code& error) {
  return CoreError::io(error).what();
}

// Reads up to `limit` bytes; fewer only at the end of the file. Returns the errno of a failed
// read.
std::variant<std::string, int> read_up_to(int fd, std::size_t limit) {
  std::string out;
  out.resize(limit);
  std::size_t filled = 0;
  // One read may deliver less than was asked for, so the loop runs until the limit or a read of 0.
  // copy_checked relies on this: it takes a result shorter than the limit to be the whole file.
  while (filled < limit) {
    const ssize_t n = ::read(fd, out.data() + filled, limit - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  out.resize(filled);
  return out;
}

// Carries on after partial writes and interrupted calls. On false, errno still holds the cause,
// which the caller puts into its message.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A file being written in the backgrounds folder; removed unless kept.
class PendingFile {
 public:
  explicit PendingFile(fs::path path) : path_(std::move(path)) {}
  // Not copyable: two guards for one path would each unlink it, even after the other was told to
  // keep it.
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    // Also runs while an exception unwinds, which is how a failed settings save takes the copy
    // away. The result is ignored, as a destructor has nobody to report to.
    if (!kept_) ::unlink(path_.c_str());
  }
  void keep() { kept_ = true; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool kept_ = false;
};

// ".<file name>.XXXXXX", the temporary of an import, held while it is written.
bool is_import_temporary(std::string_view name) {
  // Must stay in step with the prefix and suffix copy_checked gives to create_unique. Finished
  // files are named "<id>.<extension>", so the leading dot keeps them out.
  return name.starts_with('.') && is_unique_temporary_name(name, ".", "", 2);
}

// Copies the checked head and then the rest of `source` into `target` through a temporary file
// beside it. A source that grows past `limit` meanwhile fails with `too_large`.
void copy_checked(int source, std::string_view head, std::uint64_t limit,
                  const std::string& too_large, const fs::path& target) {
  // Optional so that creation can sit inside the try block, where its error gets the import's
  // wording, while the object lives on to the end of the function.
  std::optional<HeldTemporary> temporary;
  try {
    temporary.emplace(HeldTemporary::create_unique(target.parent_path(),
                                                   "." + target.filename().string() + ".", ""));
  } catch (const CoreError& error) {
    fail("failed importing background: " + std::string(error.what()));
  }
  const int out = temporary->fd();
  // Reads errno when it is called, so it has to follow the failed call directly, with nothing in
  // between that could change errno.
  const auto write_failed = [] { fail("failed importing background: " + system_text(errno)); };

  if (!write_all(out, head)) write_failed();
  std::uint64_t total = head.size();
  // A head shorter than its buffer was the whole file.
  if (head.size() == kBackgroundHeadBytes) {
    // The descriptor already stands behind the head, because read_up_to used the same one; the
    // first read here continues at offset 262145. Shaders do not get this far, since a head of
    // that size is over their limit.
    std::vector<char> buffer(std::size_t{1} << 20);
    while (true) {
      const ssize_t n = ::read(source, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("failed importing background: " + system_text(errno));
      }
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      // Tested before the chunk is written, so the temporary never grows past the limit. The total
      // includes the head: an image is refused as soon as it passes 26214400 bytes.
      if (total > limit) fail(too_large);
      if (!write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
        write_failed();
      }
    }
  }
  ::fchmod(out, 0644);
  // The data goes to disk before the rename, so that after a power loss the final name does not
  // stand for content that was never written.
  if (::fsync(out) != 0) write_failed();
  try {
    temporary->rename_to(target);
  } catch (const CoreError& error) {
    fail("failed importing background: " + std::string(error.what()));
  }
}

// The first entry with this id; ids are compared byte for byte.
std::vector<CustomBackground>::iterator find_background(std::vector<CustomBackground>& list,
                                                        std::string_view id) {
  return std::find_if(list.begin(), list.end(),
                      [&](const CustomBackground& entry) { return entry.id == id; });
}

// The reference points into `config`, so the caller must keep that object alive while using the
// entry; a temporary would leave it dangling.
const CustomBackground& find_background_or_fail(const AppConfig& config, std::string_view id) {
  const auto it = std::find_if(config.custom_backgrounds.begin(), config.custom_backgrounds.end(),
                               [&](const CustomBackground& entry) { return entry.id == id; });
  if (it == config.custom_backgrounds.end()) fail("custom background not found");
  return *it;
}

// The name of the last component of the address's path, which the kind rule reads.
CustomBackgroundKind kind_of_url(const WhatwgUrl& url) {
  return background_kind_for_extension(url.path());
}

}  // namespace

// Runs the checks that need no file content first, then those on the opened file. Nothing is
// written to the backgrounds folder until the content check has passed, so a refusal up to that
// point has nothing to undo.
AppConfig import_custom_background_file(const fs::path& path, std::string_view display_name) {
  const std::string name = validate_background_name(display_name);

  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    fail("failed reading background metadata: " + system_text(errno));
  }
  if (!S_ISREG(info.st_mode)) fail("background upload must be a file");
  if (info.st_size == 0) fail("background file cannot be empty");

  // The file a link leads to decides the kind, and is the file that is read.
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) fail("failed reading background metadata: " + system_text(ec));
  const std::string real_name = real.filename().native();
  // For a link "wall.png" that leads to "clip.mp4" the kind is Video, and the video limit and
  // signature apply.
  const CustomBackgroundKind kind = background_kind_for_extension(real_name);
  const std::uint64_t limit = background_size_limit(kind);
  const std::string too_large = background_size_message(kind);
  if (static_cast<std::uint64_t>(info.st_size) > limit) fail(too_large);
  const std::string extension = background_file_extension(real_name);

  // Non-blocking, so that a FIFO put in the file's place meanwhile cannot hold the import.
  const int raw = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (raw < 0) fail("failed opening background: " + system_text(errno));
  const UniqueFd source(raw);
  struct stat opened {};
  // The path may lead to something else by now than when stat looked at it, so the type is checked
  // again on the handle that is actually read.
  if (::fstat(source.get(), &opened) != 0) fail("failed opening background: " + system_text(errno));
  if (!S_ISREG(opened.st_mode)) fail("background upload must be a file");

  // 262145 bytes: far more than a signature needs, and one more than a shader may have, so an
  // oversized shader shows without reading on.
  std::variant<std::string, int> read = read_up_to(source.get(), kBackgroundHeadBytes);
  if (const int* error = std::get_if<int>(&read)) {
    fail("failed reading background: " + system_text(*error));
  }
  const std::string& head = std::get<std::string>(read);
  switch (kind) {
    case CustomBackgroundKind::Image:
      if (!image_signature_matches(extension, head)) {
        fail("image contents do not match its file extension");
      }
      break;
    case CustomBackgroundKind::Video:
      if (!video_signature_matches(extension, head)) {
        fail("video contents do not match its file extension");
      }
      break;
    case CustomBackgroundKind::Shader:
      if (!is_valid_utf8(head)) fail("shader must contain valid UTF-8 text");
      // A file that grew after its size was read.
      if (head.size() > kShaderSizeLimit) fail(too_large);
      // A plain text search with a single space between the words, not a parse of the shader.
      if (head.find("void main") == std::string::npos) fail("shader must define void main()");
      break;
  }

  const std::string id = new_background_id();
  // The extension is already lower-cased, so "Wall.PNG" is stored as "<id>.png". The user's file
  // name is not kept; the entry shows the display name.
  const std::string file_name = id + "." + extension;
  const fs::path folder = backgrounds_dir();
  fs::create_directories(folder, ec);
  if (ec) fail("failed creating backgrounds directory: " + system_text(ec));
  const fs::path target = folder / file_name;
  remove_stale_import_temporaries();
  copy_checked(source.get(), head, limit, too_large, target);

  // The copy goes again when the settings cannot take it: no file without its entry.
  PendingFile copied(target);
  // The entry is added after the file is in place, so saved settings do not name a file still
  // being copied. If this throws, `copied` removes the file on the way out.
  AppConfig saved = update_app_config([&](AppConfig& config) {
    config.custom_backgrounds.push_back(CustomBackground{
        .id = id,
        .name = name,
        .background_type = kind,
        .source = ManagedBackgroundFile{file_name},
    });
  });
  // Must come after the save has returned; earlier, a failed save would leave a file without an
  // entry.
  copied.keep();
  return saved;
}

void remove_stale_import_temporaries() {
  remove_stale_temporaries(backgrounds_dir(), is_import_temporary);
}

AppConfig add_custom_background_url(std::string_view name, std::string_view url_text) {
  const std::string_view trimmed = trim_unicode_white_space(url_text);
  if (count_scalar_values(trimmed) > kUrlMaxChars) {
    fail("background URL cannot exceed " + std::to_string(kUrlMaxChars) + " characters");
  }
  const std::variant<WhatwgUrl, UrlError> parsed = parse_whatwg_url(trimmed);
  if (const UrlError* error = std::get_if<UrlError>(&parsed)) {
    fail("invalid background URL: " + std::string(url_error_text(*error)));
  }
  const WhatwgUrl& url = std::get<WhatwgUrl>(parsed);
  if (url.scheme != "https") fail("background URL must use HTTPS");
  if (!url.host || url.host->empty() || !url.username.empty() || !url.password.empty()) {
    fail("background URL must not contain credentials and must include a host");
  }
  // Judged by the path's extension alone, since nothing is downloaded. This and the name check run
  // before the settings update begins, so a refusal never enters it.
  const CustomBackgroundKind kind = kind_of_url(url);
  const std::string display_name = validate_background_name(name);
  const std::string id = new_background_id();
  return update_app_config([&](AppConfig& config) {
    config.custom_backgrounds.push_back(CustomBackground{
        .id = id,
        .name = display_name,
        .background_type = kind,
        .source = LinkedBackgroundUrl{url.href()},
    });
  });
}

ResolvedBackground resolve_managed_background(std::string_view id) {
  // Kept in a local because `entry` refers into it until the result has been built.
  const AppConfig config = load_app_config();
  const CustomBackground& entry = find_background_or_fail(config, id);
  const auto* managed = std::get_if<ManagedBackgroundFile>(&entry.source);
  if (managed == nullptr) fail("linked background does not have a managed file");
  fs::path path = managed_background_file_path(managed->file_name);
  std::error_code ec;
  // With an error code the test gives false instead of throwing, so a file that cannot be examined
  // is reported as missing too.
  if (!fs::is_regular_file(path, ec)) fail("managed background file is missing");
  return {entry.background_type, std::move(path)};
}

std::string resolve_custom_background_path(std::string_view id) {
  return display_path(resolve_managed_background(id).path);
}

std::string load_custom_background_shader(std::string_view id) {
  const ResolvedBackground resolved = resolve_managed_background(id);
  // Checked before reading, so that a large video is not loaded just to be turned down as text.
  if (resolved.kind != CustomBackgroundKind::Shader) fail("custom background is not a shader");
  std::string text;
  try {
    text = read_file_or_throw(resolved.path);
  } catch (const CoreError& error) {
    fail(std::string("failed reading shader: ") + error.what());
  }
  // The import checked this as well, but the file on disk may have been changed since.
  if (!is_valid_utf8(text)) fail("failed reading shader: stream did not contain valid UTF-8");
  return text;
}

AppConfig remove_custom_background(std::string_view id) {
  return update_app_config([&](AppConfig& config) {
    const auto it = find_background(config.custom_backgrounds, id);
    if (it == config.custom_backgrounds.end()) fail("custom background not found");
    // A copy, because erase invalidates the iterator and the source is still needed to find the
    // file.
    const CustomBackground removed = *it;
    config.custom_backgrounds.erase(it);
    if (const auto* managed = std::get_if<ManagedBackgroundFile>(&removed.source)) {
      const fs::path path = managed_background_file_path(managed->file_name);
      struct stat info {};
      // A file that is already gone leaves nothing to delete.
      if (::stat(path.c_str(), &info) == 0 && ::unlink(path.c_str()) != 0) {
        fail("failed deleting background file: " + system_text(errno));
      }
    }
    // Looks at custom selections only: a built-in shader that happens to have the same id stays
    // selected.
    if (const auto* selected = config.last_background
                                   ? std::get_if<CustomSelection>(&*config.last_background)
                                   : nullptr;
        selected != nullptr && selected->id == id) {
      config.last_background.reset();
    }
  });
}

}  // namespace quill::core
