#pragma once

#include <boost/asio/thread_pool.hpp>

#include "json/value.hpp"
#include "webview/application.hpp"

namespace quill::desktop {

// The import_custom_background shell command {path, originalName, name}: copies the user's
// picture, shader or video into the managed backgrounds and answers the saved settings, or the
// import's failure text unchanged. Imports wait on the disk, so they run on a thread of their
// own, one after another; the destructor waits for the one running.
class BackgroundImports {
 public:
  BackgroundImports() = default;
  ~BackgroundImports();
  BackgroundImports(const BackgroundImports&) = delete;
  BackgroundImports& operator=(const BackgroundImports&) = delete;

  // Reads the arguments (a refusal is thrown as ArgsError before anything is done) and queues
  // the import; `respond` is answered from the import's thread. Main loop only.
  void run(const json::Value& args, const Responder& respond);

 private:
  boost::asio::thread_pool pool_{1};
};

}  // namespace quill::desktop
