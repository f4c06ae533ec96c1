#include "media/file_hash.hpp"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>

#include "core_error/core_error.hpp"
#include "platform/file_io.hpp"

namespace quill::core {

namespace {

// Below this a mapping costs more than the copy it saves.
constexpr std::uint64_t kMapThreshold = std::uint64_t{1} << 20;
// Mapped a window at a time, so that the pages we have hashed leave our address space again.
constexpr std::uint64_t kMapWindow = std::uint64_t{256} << 20;
// Large reads keep the per-call overhead small against the hashing itself.
constexpr std::size_t kReadSize = std::size_t{1} << 20;

CoreError last_os_error() {
  return CoreError::io(std::error_code(errno, std::system_category()));
}

class Mapping {
 public:
  Mapping(void* data, std::size_t length) : data_(data), length_(length) {}
  ~Mapping() { ::munmap(data_, length_); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  const std::byte* data() const { return static_cast<const std::byte*>(data_); }

 private:
  void* data_;
  std::size_t length_;
};

// --- SIGBUS guard ------------------------------------------------------------------------------

// The mapping this thread is hashing, and where to go when touching it faults.
struct BusGuard {
  sigjmp_buf resume;
  const std::byte* begin;
  const std::byte* end;
};

thread_local BusGuard* t_bus_guard = nullptr;
struct sigaction g_previous_bus_action {};

void on_sigbus(int signal, siginfo_t* info, void* context) {
  const BusGuard* guard = t_bus_guard;
  const auto* address = static_cast<const std::byte*>(info->si_addr);
  if (guard != nullptr && address >= guard->begin && address < guard->end) {
    siglongjmp(t_bus_guard->resume, 1);
  }
  // Not a fault of ours: behave as the process did without us.
  const struct sigaction& previous = g_previous_bus_action;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  } else {
    // Returning re-runs the faulting access, which now takes the default action.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
  }
}

void install_bus_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previous_bus_action);
  });
}

// Feeds the mapped bytes to the hasher; false when a page of them is gone (the file shrank).
// The hasher is then in an unknown state and must be dropped.
bool update_guarded(Blake3Hasher& hasher, const std::byte* data, std::size_t length) {
  BusGuard guard{.resume = {}, .begin = data, .end = data + length};
  if (sigsetjmp(guard.resume, 1) != 0) {
    t_bus_guard = nullptr;
    return false;
  }
  t_bus_guard = &guard;
  hasher.update(std::span<const std::byte>(data, length));
  t_bus_guard = nullptr;
  return true;
}

// --- plain reads -------------------------------------------------------------------------------

// One buffer per thread, kept: a fresh megabyte for every small file costs more than reading
// it, and when threads hash many files at once the allocator's handing back and zeroing of
// those pages goes through the kernel one thread at a time.
std::byte* read_buffer() {
  thread_local const std::unique_ptr<std::byte[]> buffer =
      std::make_unique_for_overwrite<std::byte[]>(kReadSize);
  return buffer.get();
}

// Reads into `data` until it is full or the file ends; the count read.
std::size_t read_up_to(int fd, std::byte* data, std::size_t length) {
  std::size_t held = 0;
  while (held < length) {
    const ssize_t n = ::read(fd, data + held, length - held);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw last_os_error();
    }
    held += static_cast<std::size_t>(n);
  }
  return held;
}

// Hashes the file from its position on; `content`, when given, views the whole file when it fits
// in the thread's buffer.
Blake3Digest hash_read(int fd, std::optional<std::string_view>* content) {
  std::byte* const buffer = read_buffer();
  Blake3Hasher hasher;
  for (;;) {
    const std::size_t held = read_up_to(fd, buffer, kReadSize);
    hasher.update(std::span<const std::byte>(buffer, held));
    if (held < kReadSize) {
      if (content != nullptr) {
        *content = std::string_view(reinterpret_cast<const char*>(buffer), held);
      }
      break;
    }
    content = nullptr;  // longer than the buffer: read on without keeping it
  }
  return hasher.finalize();
}

}  // namespace

namespace detail {

std::optional<Blake3Digest> hash_mapped(int fd, std::uint64_t size) {
  install_bus_handler();
  Blake3Hasher hasher;
  for (std::uint64_t offset = 0; offset < size; offset += kMapWindow) {
    const auto length = static_cast<std::size_t>(std::min(kMapWindow, size - offset));
    void* data = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
    if (data == MAP_FAILED) return std::nullopt;
    const Mapping mapping(data, length);
    ::madvise(data, length, MADV_SEQUENTIAL);
    if (!update_guarded(hasher, mapping.data(), length)) return std::nullopt;
  }
  return hasher.finalize();
}

}  // namespace detail

std::string compute_file_hash(const std::filesystem::path& path) {
  // A FIFO would block the open and a device might never end, so only regular files are read.
  const UniqueFd file = open_regular_file(path);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw last_os_error();
  return compute_open_file_hash(file.get(), static_cast<std::uint64_t>(info.st_size), nullptr);
}

std::string compute_open_file_hash(int fd, std::uint64_t size,
                                   std::optional<std::string_view>* content) {
  if (content != nullptr) content->reset();
  if (size >= kMapThreshold) {
    if (auto digest = detail::hash_mapped(fd, size)) return hex_prefix_32(*digest);
    // The file shrank under us or cannot be mapped: read it as it is now.
    if (::lseek(fd, 0, SEEK_SET) != 0) throw last_os_error();
  }
  if (size >= kReadSize) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return hex_prefix_32(hash_read(fd, size < kReadSize ? content : nullptr));
}

}  // namespace quill::core
