/*
 * Turns a command name and a JSON payload into one answer, using three thread pools. dispatch
 * looks the command up and arms it; an outcome that is already a result is answered on the spot,
 * while blocking work goes through run_blocking to the blocking pool. submit and call wrap
 * dispatch, the first by moving it to a runtime thread, the second by waiting for its answer.
 * launch feeds the workers' pool, whose tasks answer nobody and so report failures to the log.
 */
#include "dispatch/dispatcher.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <future>
#include <typeinfo>
#include <utility>

#include "core_error/core_error.hpp"
#include "dispatch/command_table.hpp"
#include "log/log.hpp"

namespace quill::api {

namespace {

// What the runtime says of a task that ended by an exception.
std::string failure_description(std::exception_ptr failure) {
  // An exception_ptr cannot be inspected directly, so it is thrown again here to let the catch
  // clauses sort it by type.
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& error) {
    return std::string("task failed: ") + error.what();
  } catch (...) {
    return "task failed with an unknown exception";
  }
}

ApiError task_failure(const BlockingWork& work, std::string description) {
  return work.bare_failure_text ? ApiError{std::move(description), 500}
                                : join_error_to_api_error(description);
}

// A blocking task and whom it answers. Destroyed without having run (its pool was stopped), it
// answers that it was cancelled, so that no caller waits forever.
struct BlockingTask {
  BlockingWork work;
  Dispatcher::Done done;
  // Tells the destructor whether an answer is still owed.
  bool ran = false;

  BlockingTask(BlockingWork w, Dispatcher::Done d) : work(std::move(w)), done(std::move(d)) {}
  // A copy would send a second answer from its own destructor.
  BlockingTask(const BlockingTask&) = delete;
  BlockingTask& operator=(const BlockingTask&) = delete;
  ~BlockingTask() {
    if (ran) return;
    // An exception leaving a destructor would end the process, so a failing answer is logged
    // instead.
    try {
      done(task_failure(work, "the task was cancelled"));
    } catch (...) {
      core::log_error("[api] A command's answer failed after its task was cancelled");
    }
  }

  void run() {
    // Set before the work starts, so that the destructor stays silent even if done throws.
    ran = true;
    done(run_blocking_work(work));
  }
};

// Runs one step of a command (its body or its blocking work); with a status, a core error that
// ends the step is the command's answer.
template <class Result, class Step>
Result answer_core_errors(std::uint16_t status, Step&& step) {
  // Status 0 means that the command maps no core errors; an exception then goes on to the handler
  // further out.
  if (status == 0) return step();
  try {
    return step();
  } catch (const core::CoreError& error) {
    return CommandResult(core_error_to_api_error(error, status));
  }
}

}  // namespace

CommandResult run_blocking_work(const BlockingWork& work) {
  try {
    return work.run();
  } catch (...) {
    return task_failure(work, failure_description(std::current_exception()));
  }
}

struct Dispatcher::Pools {
  explicit Pools(const DispatcherOptions& options)
      : runtime(options.runtime_threads),
        blocking(options.blocking_threads),
        workers(options.worker_threads) {}

  boost::asio::thread_pool runtime;
  boost::asio::thread_pool blocking;
  boost::asio::thread_pool workers;
};

std::unique_ptr<Dispatcher> Dispatcher::create(DispatcherOptions options) {
  return std::unique_ptr<Dispatcher>(new Dispatcher(std::move(options)));
}

Dispatcher::Dispatcher(DispatcherOptions options)
    : options_(std::move(options)), pools_(std::make_unique<Pools>(options_)) {}

Dispatcher::~Dispatcher() {
  // Commands first, since they hand work to the other two pools.
  pools_->runtime.join();
  // Without a stop before it, join also runs the tasks still queued, so their callers get real
  // answers and not cancellations.
  pools_->blocking.join();
  pools_->workers.join();
}

void Dispatcher::dispatch(ApiState state, std::string_view name, json::Value payload, Done done) {
  const CommandSpec* command = find_command(name);
  if (command == nullptr) {
    done(unknown_command_error(name));
    return;
  }
  ArmOutcome outcome;
  try {
    CommandContext call{state, state.host, payload, *this, options_.setup_steps};
    outcome = answer_core_errors<ArmOutcome>(command->core_error_status,
                                             [&] { return command->arm(call); });
  } catch (const std::exception& error) {
    core::log_error("[api] Command " + std::string(name) + " failed: " + error.what());
    outcome = CommandResult(ApiError{std::string("internal error: ") + error.what(), 500});
  }
  if (auto* work = std::get_if<BlockingWork>(&outcome)) {
    // The work runs later, outside the try block above, so the mapping of core errors has to
    // travel with it. The capture takes the old function out before the wrapper is assigned over
    // it.
    if (const std::uint16_t status = command->core_error_status) {
      work->run = [run = std::move(work->run), status] {
        return answer_core_errors<CommandResult>(status, run);
      };
    }
    run_blocking(std::move(*work), std::move(done));
    return;
  }
  done(std::move(std::get<CommandResult>(outcome)));
}

void Dispatcher::run_blocking(BlockingWork work, Done done) {
  // Once this function returns, the posted handler holds the last reference, so dropping it unrun
  // destroys the task and sends the cancelled answer.
  auto task = std::make_shared<BlockingTask>(std::move(work), std::move(done));
  boost::asio::post(pools_->blocking, [task] { task->run(); });
}

void Dispatcher::submit(ApiState state, std::string name, json::Value payload, Done done) {
  // Capturing this is sound because the destructor joins the runtime pool before the members go.
  boost::asio::post(pools_->runtime,
                    [this, state = std::move(state), name = std::move(name),
                     payload = std::move(payload), done = std::move(done)]() mutable {
                      dispatch(std::move(state), name, std::move(payload), std::move(done));
                    });
}

CommandResult Dispatcher::call(ApiState state, std::string_view name, json::Value payload) {
  // Shared because a std::function must be copyable and a promise is not.
  auto answer = std::make_shared<std::promise<CommandResult>>();
  std::future<CommandResult> future = answer->get_future();
  dispatch(std::move(state), name, std::move(payload),
           [answer](CommandResult result) { answer->set_value(std::move(result)); });
  // Already set if dispatch answered at once; otherwise the calling thread waits here for the
  // blocking pool.
  return future.get();
}

void Dispatcher::launch(std::function<void()> work) {
  // An exception that left the handler would end the process, so each kind is caught and logged.
  boost::asio::post(pools_->workers, [work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& error) {
      core::log_error(std::string("[api] A worker failed: ") + error.what());
    } catch (...) {
      core::log_error("[api] A worker failed");
    }
  });
}

}  // namespace quill::api
