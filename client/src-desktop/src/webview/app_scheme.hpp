#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quill::desktop {

// The scheme and host the pages are served from: quillborant://localhost/<path>. Paths mirror
// the front end's routes ("/", "/settings", "/playback?session=1").
inline constexpr std::string_view kAppScheme = "quillborant";
inline constexpr std::string_view kAppOrigin = "quillborant://localhost";
// Where a page fetches a large answer once (Responder::ok_text): this path, then its token.
inline constexpr std::string_view kFetchedReplyPath = "/.reply/";

// Where the page files come from (the embedded front end). Both: any thread.
struct FrontendFiles {
  // The bytes of a file by its relative name ("index.html", "assets/x.js"); null when absent.
  std::function<std::shared_ptr<const std::string>(std::string_view name)> lookup;
  // The content type of a name.
  std::function<std::string(std::string_view name)> content_type;
};

struct SchemeAnswer {
  int status = 200;
  std::string content_type;
  std::shared_ptr<const std::string> body;
};

// The answer to a request path of the app scheme: the file it names, else index.html (the
// front end routes every other path itself), else 404 with a short text.
SchemeAnswer answer_app_request(const FrontendFiles& files, std::string_view uri_path);

// Whether a URI lies in the app's own origin.
bool is_app_origin_uri(std::string_view uri);

// The content security policy of every page: scripts and everything not named below only from
// the app; connections to the app, any port of 127.0.0.1 and localhost and any https address;
// pictures from the app, the asset scheme, 127.0.0.1 and https; media from the app, 127.0.0.1
// and https; styles from the app and inline.
std::string content_security_policy();

}  // namespace quill::desktop
