#include "backgrounds/import_background.hpp"

#include <boost/asio/post.hpp>
#include <filesystem>
#include <string>

#include "backgrounds/custom/custom_backgrounds.hpp"
#include "config/app_config.hpp"
#include "config/credential_redaction.hpp"
#include "core_error/core_error.hpp"
#include "json/writer.hpp"
#include "webview/command_args.hpp"

namespace quill::desktop {

BackgroundImports::~BackgroundImports() {
  pool_.join();
}

void BackgroundImports::run(const json::Value& args, const Responder& respond) {
  const CommandArgs read("import_custom_background", args);
  std::string path = read.text("path");
  // The kind is decided on the name of the file the path leads to; the name the page chose is
  // read for the command's shape only.
  read.text("originalName");
  std::string name = read.text("name");
  boost::asio::post(pool_, [path = std::move(path), name = std::move(name), respond] {
    try {
      const core::AppConfig saved = core::import_custom_background_file(path, name);
      respond.ok(
          json::encode_value([&](json::Encoder& e) { core::encode_settings_for_page(e, saved); }));
    } catch (const core::CoreError& error) {
      respond.fail(error.what());
    } catch (const std::exception& error) {
      respond.fail(std::string("failed importing background: ") + error.what());
    }
  });
}

}  // namespace quill::desktop
