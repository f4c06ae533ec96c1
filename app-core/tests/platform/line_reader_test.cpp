/*
 * Feeds a LineReader through a pipe and checks how it cuts lines at a byte limit, skips their rest
 * and honours deadlines. A second thread writes while the test reads, since a long input may not
 * fit in the pipe at once. That thread owns the write end, so its finish closes the pipe and lets
 * the reader see the end of the stream.
 */
#include "platform/line_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quill::core {
namespace {

using namespace std::chrono_literals;
using Status = LineReader::Status;

// A pipe whose read end the reader owns.
std::pair<LineReader, UniqueFd> pipe_reader(std::size_t max_line) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {LineReader(UniqueFd(fds[0]), max_line), UniqueFd(fds[1])};
}

// A write to a pipe may take fewer bytes than offered, so the rest is sent again until nothing is
// left.
void write_all(const UniqueFd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::vector<std::pair<Status, std::string>> read_all(LineReader& reader) {
  std::vector<std::pair<Status, std::string>> got;
  std::string line;
  for (Status status; (status = reader.read_line(line)) != Status::End;) {
    got.emplace_back(status, line);
  }
  return got;
}

TEST(LineReader, LinesOverTheLimitAreCutAndTheirRestSkipped) {
  const std::size_t limit = 10;
  const std::string long_line(3 * LineReader::kBufferSize, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::pair<Status, std::string>> expected;
  };
  // An over-long line keeps its first ten bytes: 0123456789A gives TooLong with 0123456789, and
  // the A is dropped. A last line without a newline still counts as a line.
  const Case cases[] = {
      {"at the limit", "0123456789\nnext", {{Status::Line, "0123456789"}, {Status::Line, "next"}}},
      {"one byte over, whole in the buffer",
       "0123456789A\nnext\n",
       {{Status::TooLong, "0123456789"}, {Status::Line, "next"}}},
      {"over several reads",
       long_line + "\nnext\n",
       {{Status::TooLong, "xxxxxxxxxx"}, {Status::Line, "next"}}},
      {"never ended", long_line, {{Status::TooLong, "xxxxxxxxxx"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [reader, writer] = pipe_reader(limit);
    std::thread feed([&, writer = std::move(writer)] { write_all(writer, c.input); });
    // Reads before joining: the feeder could block on a full pipe if nobody drained it.
    EXPECT_EQ(read_all(reader), c.expected);
    feed.join();
  }
}

TEST(LineReader, GivesUpOnALongLineWithoutWaitingForItsEnd) {
  auto [reader, writer] = pipe_reader(LineReader::kDefaultMaxLine);
  std::atomic<bool> written{false};
  std::atomic<bool> close{false};
  std::thread feed([&, writer = std::move(writer)] {
    // Four times the limit and no newline, so there is plenty left to skip after TooLong.
    write_all(writer, std::string(4 * LineReader::kDefaultMaxLine, 'y'));
    written.store(true);
    while (!close.load()) std::this_thread::sleep_for(10ms);
  });
  std::string line;
  // The line has neither ended nor has the stream: the reader stops holding it at the limit.
  EXPECT_EQ(reader.read_line(line, LineReader::Clock::now() + 30s), Status::TooLong);
  EXPECT_EQ(line.size(), LineReader::kDefaultMaxLine);
  // Skipping the rest of it keeps to the deadline, as any read does.
  while (!written.load()) {
    // These reads also drain the pipe, without which the feeder could stay blocked and never set
    // the flag.
    EXPECT_EQ(reader.read_line(line, LineReader::Clock::now() + 50ms), Status::TimedOut);
  }
  EXPECT_EQ(reader.read_line(line, LineReader::Clock::now() + 50ms), Status::TimedOut);
  close.store(true);
  feed.join();
  // The skipped rest belongs to the line already reported, so closing the stream yields End and
  // not another line.
  EXPECT_EQ(reader.read_line(line), Status::End);
}

}  // namespace
}  // namespace quill::core
