#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quill::core {

class AnalyzerServer;

// How one analyze request ended.
struct AnalyzeOutcome {
  enum class Kind { Done, Cancelled, OutOfMemory, Failed };
  Kind kind = Kind::Done;
  // Failed only: the analyzer's message ("Unknown error" when it sent none).
  std::string message;
};

// Exclusive use of the process-wide analyzer server slot for one attempt. Holding it serialises
// every request to the single analyzer process (analyses and key detections alike). Lock order:
// the slot comes before every lock its holder takes meanwhile (the callers' own locks, such as
// those taken by a request's cancel check and progress sink).
class AnalyzerSlotLock {
 public:
  AnalyzerSlotLock(AnalyzerSlotLock&&) noexcept;
  AnalyzerSlotLock& operator=(AnalyzerSlotLock&&) noexcept;
  ~AnalyzerSlotLock();

  // The server in the slot, started first when the slot is empty: <vendor>/venv/bin/python runs
  // <vendor>/analyzer/server.py, prints its ready line within the ready time-out, and is
  // connected to and authenticated on 127.0.0.1. Throws CoreError when that fails (the slot then
  // stays empty and no process is left behind).
  AnalyzerServer& ensure_server();
  bool has_server() const;
  // Empties the slot, which stops the analyzer process and closes its connection.
  void clear();

 private:
  friend AnalyzerSlotLock lock_analyzer_server_slot();
  friend AnalyzerSlotLock reserve_analyzer_server_slot(const std::function<void()>&);
  explicit AnalyzerSlotLock(std::unique_lock<std::mutex> lock);
  AnalyzerSlotLock(std::unique_lock<std::mutex> gate, std::unique_lock<std::mutex> lock);
  std::unique_lock<std::mutex> gate_;  // held by a reservation only
  std::unique_lock<std::mutex> lock_;
};

// Waits for the slot (for as long as a running attempt holds it, or a reservation) and takes it.
// Any thread.
AnalyzerSlotLock lock_analyzer_server_slot();

// Takes the slot ahead of every caller that comes after: they wait until this lock is released,
// so that a holder that lets the slot go and asks again cannot keep it. `once_first` runs as
// soon as the reservation stands, before waiting for the holder of the moment: what makes that
// holder let go (an interrupted request) belongs there, so that the holder cannot take the slot
// again in between. Any thread; `once_first` must not wait for the slot.
AnalyzerSlotLock reserve_analyzer_server_slot(const std::function<void()>& once_first = {});

// Asked before and after each reply line; true ends the request with Cancelled.
using AnalyzeCancelCheck = std::function<bool()>;
// Receives the percentage (0..100) of each progress reply.
using AnalyzeProgressSink = std::function<void(std::uint32_t pct)>;

// Sends one request line (a serialized AnalyzeRequest without line ending) and reads replies
// until the request ends. An empty cancel check never cancels; an empty sink drops progress.
// Throws CoreError when writing or reading fails, the analyzer closes the connection ("Server
// closed connection unexpectedly") or sends nothing for analyzer_reply_timeout() ("Analyzer
// server sent nothing for {duration}"); the server stays in the slot either way. A reply line
// over the line limit is skipped with a warning. Holds the slot lock (the caller's), also while
// it calls `cancelled` and `progress`.
AnalyzeOutcome send_analyze_request(AnalyzerServer& server, std::string_view request_line,
                                    const AnalyzeCancelCheck& cancelled = {},
                                    const AnalyzeProgressSink& progress = {});

// Interrupts a request blocked on the analyzer's reply by shutting its connection down (the
// connection handle stays stored), so that its next cancel check runs. Any thread; must not hold
// the slot, nor a lock that the request's cancel check takes. Never throws.
void interrupt_analyzer_request();

// At application exit: when an analyzer is live, sends it "quit" if no request holds the slot
// right now, then stops the process on a thread of its own (SIGTERM, SIGKILL 3 s later). Acts
// once; later calls do nothing, and no analyzer is started afterwards. Any thread; never throws;
// does not wait for the process.
void shutdown_analyzer_server();

// Undoes shutdown_analyzer_server's refusal: analyzers may start again, and the next shutdown
// acts. For tests, which shut the analyzer down and hand the process on to the next test. Any
// thread.
void reopen_analyzer_server();

// How long the analyzer may take to print its ready line before it counts as hung and is
// stopped. Process-wide; any thread. Tests shorten it.
void set_analyzer_ready_timeout(std::chrono::milliseconds timeout);

// How long a request may go without a reply line before the analyzer counts as hung. Process-
// wide; any thread. Tests shorten it.
std::chrono::milliseconds analyzer_reply_timeout();
void set_analyzer_reply_timeout(std::chrono::milliseconds timeout);

}  // namespace quill::core
