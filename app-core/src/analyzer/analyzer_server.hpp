#pragma once

#include <chrono>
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
// the slot before the analysis queue lock, and before the library connection lock.
class AnalyzerSlotLock {
 public:
  AnalyzerSlotLock(AnalyzerSlotLock&&) noexcept;
  AnalyzerSlotLock& operator=(AnalyzerSlotLock&&) noexcept;
  ~AnalyzerSlotLock();

  // The server in the slot, started first when the slot is empty: <vendor>/venv/bin/python runs
  // <vendor>/analyzer/server.py, prints its ready line within analyzer_ready_timeout(), and is
  // connected to and authenticated on 127.0.0.1. Throws CoreError when that fails (the slot then
  // stays empty and no process is left behind).
  AnalyzerServer& ensure_server();
  bool has_server() const;
  // Empties the slot, which stops the analyzer process and closes its connection.
  void clear();

 private:
  friend AnalyzerSlotLock lock_analyzer_server_slot();
  explicit AnalyzerSlotLock(std::unique_lock<std::mutex> lock);
  std::unique_lock<std::mutex> lock_;
};

// Waits for the slot (for as long as a running attempt holds it) and takes it. Any thread.
AnalyzerSlotLock lock_analyzer_server_slot();

// Sends one request line (a serialized AnalyzeRequest without line ending) and reads replies
// until the request ends. With `status_hash`, each progress reply is written to that song's
// queue row, and either hash found in the queue's cancel set before or after a reply line ends
// the request with Cancelled; key-only requests pass neither. Throws CoreError when writing or
// reading fails or the analyzer closes the connection ("Server closed connection
// unexpectedly"); the server stays in the slot either way. Holds the slot lock (the caller's).
AnalyzeOutcome send_analyze_request(AnalyzerServer& server, std::string_view request_line,
                                    const std::optional<std::string>& status_hash,
                                    const std::optional<std::string>& second_hash);

// Interrupts a request blocked on the analyzer's reply by shutting its connection down (the
// connection handle stays stored). Used by cancel_analysis after it put the hash into the cancel
// set. Any thread; must not hold the queue lock or the slot. Never throws.
void interrupt_analyzer_request();

// At application exit: when an analyzer is live, sends it "quit" if no request holds the slot
// right now, then stops the process on a thread of its own (SIGTERM, SIGKILL 3 s later). Acts
// once; later calls do nothing, and no analyzer is started afterwards. Any thread; never throws;
// does not wait for the process.
void shutdown_analyzer_server();

// How long the analyzer may take to print its ready line before it counts as hung and is
// stopped. Process-wide; any thread. Tests shorten it.
std::chrono::milliseconds analyzer_ready_timeout();
void set_analyzer_ready_timeout(std::chrono::milliseconds timeout);

}  // namespace quill::core
