/*
 * Lets tests run into permission errors even as root, by clearing capability bits of the calling
 * thread for a scope and by giving a path a chosen mode for a scope.
 */
#include "support/file_permissions.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

namespace quill::test {

namespace {

// Both bits lie below 32, so they belong to data[0], the low word of the version 3 sets.
constexpr std::uint32_t kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

struct Capabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

Capabilities current() {
  Capabilities caps;
  if (::syscall(SYS_capget, &caps.header, caps.data) != 0) {
    throw std::system_error(errno, std::generic_category(), "capget");
  }
  return caps;
}

// capset replaces whole sets, so caps must come from current(): its permitted set stays as it was,
// which lets the destructor raise the bits again.
void set_effective(Capabilities caps, std::uint32_t effective) {
  caps.header.pid = 0;  // this thread
  caps.data[0].effective = effective;
  if (::syscall(SYS_capset, &caps.header, caps.data) != 0) {
    throw std::system_error(errno, std::generic_category(), "capset");
  }
}

}  // namespace

ObeyFilePermissions::ObeyFilePermissions() {
  const Capabilities caps = current();
  // Remembers just the bits that were set, so the destructor never adds one the thread lacked
  // before.
  dropped_ = caps.data[0].effective & kOverrides;
  if (dropped_ != 0) set_effective(caps, caps.data[0].effective & ~kOverrides);
}

ObeyFilePermissions::~ObeyFilePermissions() {
  if (dropped_ == 0) return;
  try {
    const Capabilities caps = current();
    set_effective(caps, caps.data[0].effective | dropped_);
  } catch (const std::system_error&) {
    // A destructor must not throw; the thread then only reads less than it may.
  }
}

ScopedMode::ScopedMode(std::filesystem::path path, std::filesystem::perms mode)
    : path_(std::move(path)) {
  std::filesystem::permissions(path_, mode);
}

ScopedMode::~ScopedMode() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
}

}  // namespace quill::test
