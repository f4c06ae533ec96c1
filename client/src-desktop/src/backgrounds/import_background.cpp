#include "backgrounds/import_background.hpp"

#include "webview/command_args.hpp"

namespace quill::desktop {

void run_import_custom_background(const json::Value& args, const Responder& respond) {
  const CommandArgs read("import_custom_background", args);
  read.text("path");
  read.text("originalName");
  read.text("name");
  respond.fail("Custom background import is not supported yet");
}

}  // namespace quill::desktop
