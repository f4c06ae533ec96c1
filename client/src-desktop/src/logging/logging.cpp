/*
 * Builds the process log and carries each event from its caller to the file. Setup opens the file,
 * makes a spdlog logger over an unbuffered sink, and publishes logger and filter together through
 * one atomic pointer. log_event loads that pointer, applies the filter, joins target, message and
 * fields into one text and hands it to the logger. Lines from the core take the same path through
 * core_sink, which is connected only once the pointer is set.
 */
#include "logging/logging.hpp"

#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "log/log.hpp"
#include "paths/directories.hpp"

namespace quill::desktop {

namespace {

// write may take fewer bytes than it was given, so the loop goes on from where it stopped. A
// signal that interrupts the call before anything is written only causes another try.
void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a line that cannot be written is lost
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// The log file without a buffer of its own: every event reaches the file at once, whole, under
// the sink's mutex.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes ownership of the descriptor; the destructor closes it.
  explicit LogFileSink(int fd) : fd_(fd) {}
  ~LogFileSink() override { ::close(fd_); }

  // Bypasses the formatter, so the banner carries no time or level. It must take the mutex itself,
  // unlike sink_it_, which base_sink calls with the mutex already held.
  void write_banner() {
    const std::lock_guard lock(mutex_);
    write_all(fd_, kLogBanner.data(), kLogBanner.size());
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    write_all(fd_, line.data(), line.size());
  }
  // Nothing is held back in this class, so there is nothing to flush.
  void flush_() override {}

 private:
  int fd_;
};

// The level as the line shows it, upper case and five wide.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm&,
              spdlog::memory_buf_t& out) override {
    // Stays for err and for any level without a case below.
    std::string_view text = "ERROR";
    switch (message.level) {
      case spdlog::level::trace:
        text = "TRACE";
        break;
      case spdlog::level::debug:
        text = "DEBUG";
        break;
      case spdlog::level::info:
        text = " INFO";
        break;
      case spdlog::level::warn:
        text = " WARN";
        break;
      default:
        break;
    }
    out.append(text.data(), text.data() + text.size());
  }
  // spdlog clones the flag whenever the pattern formatter holding it is cloned.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

// Kept in one object so that a thread that sees the logger also sees its filter.
struct Installed {
  std::shared_ptr<spdlog::logger> logger;
  LogFilter filter;
};

// Set once by the program, never freed: logging lasts the process.
std::atomic<Installed*> g_installed{nullptr};

spdlog::level::level_enum spdlog_level(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return spdlog::level::trace;
    case LogLevel::Debug:
      return spdlog::level::debug;
    case LogLevel::Info:
      return spdlog::level::info;
    case LogLevel::Warn:
      return spdlog::level::warn;
    case LogLevel::Error:
      return spdlog::level::err;
  }
  return spdlog::level::err;
}

// The core has no trace level; its other levels map by name.
void core_sink(core::LogLevel level, std::string_view line) {
  LogLevel mapped = LogLevel::Error;
  switch (level) {
    case core::LogLevel::Debug:
      mapped = LogLevel::Debug;
      break;
    case core::LogLevel::Info:
      mapped = LogLevel::Info;
      break;
    case core::LogLevel::Warn:
      mapped = LogLevel::Warn;
      break;
    case core::LogLevel::Error:
      mapped = LogLevel::Error;
      break;
  }
  log_event(kCoreTarget, mapped, line);
}

// Installed in place of a null sink, because null sends the core's lines back to the console.
void discard_sink(core::LogLevel, std::string_view) {}

}  // namespace

void init_logging_at(const std::filesystem::path& log_file, const char* filter_text) {
  // Must come before the open, since O_TRUNC would empty the log already in use.
  if (g_installed.load() != nullptr) return;
  const int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    // No log at all, not even the console.
    core::set_log_sink(&discard_sink);
    return;
  }
  std::optional<LogFilter> filter;
  if (filter_text != nullptr) filter = LogFilter::parse(filter_text);
  if (!filter) filter = LogFilter::default_filter();

  auto sink = std::make_shared<LogFileSink>(fd);
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag has to be added before set_pattern, which compiles the pattern with the flags known
  // by then.
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %v");
  sink->set_formatter(std::move(formatter));
  auto logger = std::make_shared<spdlog::logger>("quillborant", sink);
  // A spdlog logger starts at info and would drop debug and trace events before they reached the
  // sink.
  logger->set_level(spdlog::level::trace);  // the filter decides
  logger->flush_on(spdlog::level::trace);

  // Written before the logger is published, so no event can get ahead of it.
  sink->write_banner();
  auto* installed = new Installed{std::move(logger), std::move(*filter)};
  Installed* expected = nullptr;
  // If another call published first, this one drops its own logger and leaves the core's sink
  // alone.
  if (!g_installed.compare_exchange_strong(expected, installed)) {
    delete installed;
    return;
  }
  core::set_log_sink(&core_sink);
}

void end_logging() {
  // The core is disconnected before the pointer is withdrawn, the reverse of the order in
  // init_logging_at.
  core::set_log_sink(nullptr);
  // Kept reachable rather than freed: a line may still be on its way through the ended log.
  static auto* const ended = new std::vector<std::unique_ptr<Installed>>();
  if (Installed* installed = g_installed.exchange(nullptr)) ended->emplace_back(installed);
}

void init_logging() {
  std::filesystem::path base;
  try {
    base = core::default_data_dir();
  } catch (...) {
    core::set_log_sink(&discard_sink);
    return;
  }
  std::error_code ignored;
  // A failure here is not reported; if the directory is missing, the open in init_logging_at fails
  // and turns logging off.
  std::filesystem::create_directories(base, ignored);
  init_logging_at(base / kLogFileName, std::getenv(kLogFilterVariable));
}

void log_event(std::string_view target, LogLevel level, std::string_view message,
               std::initializer_list<LogField> fields) {
  // Loaded once, so the filter and the logger used below belong to the same log. The filter runs
  // before any text is built, which keeps dropped events cheap.
  Installed* installed = g_installed.load();
  if (installed == nullptr || !installed->filter.enabled(target, level)) return;
  try {
    std::string text;
    text.reserve(target.size() + message.size() + 16);
    text.append(target).append(": ").append(message);
    for (const LogField& field : fields) {
      text.append(" ").append(field.name).append("=").append(field.value);
    }
    // Passed as a value and not as a format string, so braces in a message are written as they
    // stand.
    installed->logger->log(spdlog_level(level), std::string_view(text));
  } catch (...) {
    // A line that cannot be formatted is lost.
  }
}

}  // namespace quill::desktop
