#pragma once

#include "json/value.hpp"
#include "webview/application.hpp"

namespace quill::desktop {

// import_custom_background {path, originalName, name}. Main loop.
void run_import_custom_background(const json::Value& args, const Responder& respond);

}  // namespace quill::desktop
