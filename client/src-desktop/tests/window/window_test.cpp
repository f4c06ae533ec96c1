#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config_file.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "shell/window_state.hpp"
#include "support/display.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "webview/app_scheme.hpp"
#include "webview/application.hpp"

// A real GTK window with a real webview on a private Xvfb display: the page bridge (commands,
// replies, channels, events), the navigation policy and the window geometry the shell keeps.
// GTK opens the process's one display once; each test makes an application of its own.
namespace quill::desktop {
namespace {

constexpr const char* kIndex = R"(<!doctype html><html><head><meta charset="utf-8">
<script src="/bridge-test.js"></script></head><body>bridge test</body></html>)";

// The page side: answers come back through deliver; every finding is sent as a "report".
constexpr const char* kPageScript = R"JS(
const handler = window.webkit.messageHandlers.quillborant;
let nextId = 1;
const pending = new Map();
const streamed = [];
const fetchedUrls = [];
const keptUrls = new Set();
function post(request) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    handler.postMessage(JSON.stringify({ ...request, id }));
  });
}
const invoke = (cmd, args) => post({ kind: "invoke", cmd, args });
const report = (what, value) => invoke("report", { what, value });
window.__QUILLBORANT_BRIDGE__ = {
  deliver(message) {
    if (message.kind === "reply") {
      const waiter = pending.get(message.id);
      pending.delete(message.id);
      if (message.ok && typeof message.fetch === "string" && keptUrls.has(message.id)) {
        waiter.resolve(message.fetch);
      } else if (message.ok && typeof message.fetch === "string") {
        fetchedUrls.push(message.fetch);
        fetch(message.fetch).then((r) => r.json()).then(waiter.resolve, waiter.reject);
      } else if (message.ok) waiter.resolve(message.value); else waiter.reject(new Error(message.error));
    } else if (message.kind === "event") {
      report("event", { event: message.event, payload: message.payload });
    } else if (message.kind === "channel" && message.channel === 41) {
      streamed.push(message.message);
    }
  },
};
(async () => {
  await report("os", window.__QUILLBORANT_OS__);
  const answer = await invoke("stream", { onSamples: { __channel: 41 } });
  await report("stream", { answer, streamed });
  try { await invoke("fail_me", {}); } catch (error) { await report("failure", error.message); }
  const big = await invoke("big", {});
  const again = fetchedUrls.length ? (await fetch(fetchedUrls[0])).status : null;
  await report("big", { length: big.length, fetched: fetchedUrls.length, again });
  keptUrls.add(nextId);
  await report("kept", await invoke("big", {}));
  await report("ready", true);
})();
)JS";

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationOptions options;
    options.files.lookup = [](std::string_view name) -> std::shared_ptr<const std::string> {
      if (name == "index.html") return std::make_shared<const std::string>(kIndex);
      if (name == "bridge-test.js") return std::make_shared<const std::string>(kPageScript);
      return nullptr;
    };
    options.files.content_type = [](std::string_view name) {
      return std::string(name.ends_with(".js") ? "text/javascript" : "text/html");
    };
    options.asset_scope =
        std::make_shared<AssetScope>([] { return std::vector<std::filesystem::path>{}; });
    options.os_name = "linux";
    auto created = Application::create(std::move(options));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Application>>(created))
        << std::get<std::string>(created);
    app_ = std::move(std::get<std::unique_ptr<Application>>(created));
    app_->set_run_event_handler([this](RunEvent event) { run_events_.push_back(event); });
    app_->set_command_handler([this](Window&, CommandCall call, Responder respond) {
      if (call.name == "report") {
        reports_.push_back(call.args);
        respond.ok(nullptr);
      } else if (call.name == "big") {
        // A large answer: fetched by the page once, not put in a script.
        respond.ok_text("\"" + std::string(std::size_t{2} << 20, 'x') + "\"");
      } else if (call.name == "stream") {
        const auto id = channel_id_of(*call.args.find("onSamples"));
        Channel channel(*app_, call.window_label, id.value_or(0));
        // Sent from another thread, as a capture worker would.
        std::thread([channel, respond] {
          for (int i = 1; i <= 3; ++i) channel.send(json::Value(i));
          respond.ok("streamed");
        }).detach();
      } else {
        respond.fail("it failed: \xc3\xbc");
      }
    });
  }

  std::optional<json::Value> report(const std::string& what) const {
    for (const json::Value& r : reports_) {
      if (r.find("what")->as_string() == what) return *r.find("value");
    }
    return std::nullopt;
  }

  Window& open_main(bool visible = true) {
    WindowOptions options;
    options.label = "main";
    options.title = "Quillborant";
    options.width = 800;
    options.height = 500;
    options.decorations = false;
    options.visible = visible;
    return app_->create_window(options);
  }

  using Size = std::pair<std::uint32_t, std::uint32_t>;
  // The last size the window reports from now on. The listeners added before this one (those
  // of the tracked state) have seen a size once it shows here.
  static std::shared_ptr<std::optional<Size>> follow_size(Window& window) {
    auto last = std::make_shared<std::optional<Size>>();
    window.on_event([last](Window&, const WindowEvent& event) {
      if (event.kind == WindowEventKind::Resized) *last = Size{event.width, event.height};
    });
    return last;
  }

  test::XDisplay& display_ = test::XDisplay::of_process();
  test::TempDir data_;
  test::ScopedEnv data_path_{"QUILLBORANT_DATA_PATH", data_.path().string()};
  std::unique_ptr<Application> app_;
  std::vector<json::Value> reports_;
  std::vector<RunEvent> run_events_;
};

TEST_F(WindowTest, PageTalksToTheShellThroughTheBridge) {
  Window& window = open_main(false);
  ASSERT_TRUE(test::spin_until([&] { return report("ready").has_value(); })) << reports_.size();
  EXPECT_FALSE(window.is_visible());

  EXPECT_EQ(*report("os"), json::Value("linux"));
  EXPECT_EQ(json::to_text(*report("stream")), R"({"answer":"streamed","streamed":[1,2,3]})");
  EXPECT_EQ(*report("failure"), json::Value("it failed: \xc3\xbc"));
  EXPECT_EQ(json::to_text(*report("big")), R"({"again":404,"fetched":1,"length":2097152})");
  // A large answer is handed only to the web view of the window it was meant for.
  const std::string kept = report("kept")->as_string();
  const std::string prefix = std::string(kAppOrigin) + std::string(kFetchedReplyPath);
  ASSERT_TRUE(kept.starts_with(prefix)) << kept;
  const std::string token = kept.substr(prefix.size());
  WebKitWebView* elsewhere = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
  EXPECT_EQ(app_->take_fetched_reply(token, elsewhere), nullptr);
  g_object_unref(elsewhere);
  EXPECT_EQ(app_->take_fetched_reply(token, nullptr), nullptr);
  const auto taken = app_->take_fetched_reply(token, window.web_view());
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->size(), (std::size_t{2} << 20) + 2);
  EXPECT_EQ(app_->take_fetched_reply(token, window.web_view()), nullptr);

  EXPECT_TRUE(app_->emit("stems-ready", json::parse(R"({"fileHash":"ab","error":"ü"})")));
  EXPECT_FALSE(app_->emit("not deliverable", json::Value(nullptr)));
  ASSERT_TRUE(test::spin_until([&] { return report("event").has_value(); }));
  EXPECT_EQ(json::to_text(*report("event")),
            R"({"event":"stems-ready","payload":{"error":"ü","fileHash":"ab"}})");
  test::spin_for(std::chrono::milliseconds(300));
  EXPECT_EQ(
      std::count_if(reports_.begin(), reports_.end(),
                    [](const json::Value& r) { return r.find("what")->as_string() == "event"; }),
      1);
}

TEST_F(WindowTest, PageCannotNavigateAwayFromTheApp) {
  Window& window = open_main();
  ASSERT_TRUE(test::spin_until([&] { return report("ready").has_value(); }));
  for (const char* script :
       {"location.href = 'https://example.invalid/';", "location.href = 'file:///etc/passwd';",
        "window.open('https://example.invalid/');"}) {
    window.evaluate(script);
  }
  test::spin_for(std::chrono::milliseconds(800));
  EXPECT_EQ(window.uri(), "quillborant://localhost/");
  EXPECT_EQ(app_->windows().size(), 1u);
}

TEST_F(WindowTest, GeometrySurvivesCloseAndRestore) {
  core::update_app_config([](core::AppConfig& config) { config.language = "de"; });
  auto states = std::make_shared<WindowStates>();

  // Resized to 1000 x 600, then closed.
  Window* window = &open_main();
  restore_window_state(*app_, *window, states, core::WindowState{});
  auto seen = follow_size(*window);
  window->set_inner_size(1000, 600);
  ASSERT_TRUE(test::spin_until([&] { return *seen == Size{1000, 600}; }));
  window->close();
  ASSERT_TRUE(test::spin_until([&] { return app_->windows().empty(); }));
  core::AppConfig saved = core::load_app_config();
  EXPECT_EQ(saved.desktop_window, (core::WindowState{1000, 600, false}));
  EXPECT_EQ(saved.language, "de");
  EXPECT_EQ(saved.playback_window, core::WindowState{});
  // Closing "main" asks for the exit.
  EXPECT_EQ(run_events_, std::vector<RunEvent>{RunEvent::ExitRequested});

  // Opened again as the program opens it (hidden, given its state, then shown): restored at
  // 1000 x 600, maximized, closed while maximized.
  window = &open_main(false);
  restore_window_state(*app_, *window, states, saved.desktop_window);
  seen = follow_size(*window);
  window->show();
  ASSERT_TRUE(test::spin_until([&] { return *seen == Size{1000, 600}; }));
  window->maximize();
  ASSERT_TRUE(test::spin_until([&] { return window->is_maximized(); }));
  window->close();
  ASSERT_TRUE(test::spin_until([&] { return app_->windows().empty(); }));
  saved = core::load_app_config();
  EXPECT_EQ(saved.desktop_window, (core::WindowState{1000, 600, true}));

  // Opened again: maximized; un-maximized it takes its earlier size back. Shown only after the
  // restore, as the program does: for a window already on screen the new size and the maximize
  // race to the window manager, which then at times goes back to the window's first size.
  window = &open_main(false);
  restore_window_state(*app_, *window, states, saved.desktop_window);
  seen = follow_size(*window);
  window->show();
  // Maximized by the window manager, not only asked to be: it has grown past its own size.
  ASSERT_TRUE(test::spin_until([&] {
    return window->is_maximized() && *seen && (*seen)->first > 1000 && (*seen)->second > 600;
  }));
  window->toggle_maximize();
  ASSERT_TRUE(test::spin_until([&] {
    return !window->is_maximized() && *seen == Size{1000, 600} &&
           window->inner_size() == Size{1000, 600};
  })) << window->inner_size().first
      << "x" << window->inner_size().second;
  window->close();
  ASSERT_TRUE(test::spin_until([&] { return app_->windows().empty(); }));
  EXPECT_EQ(core::load_app_config().desktop_window, (core::WindowState{1000, 600, false}));
  EXPECT_EQ(core::load_app_config().language, "de");
}

TEST_F(WindowTest, WindowStateCommandsCheckTheirLabel) {
  auto states = std::make_shared<WindowStates>();
  EXPECT_EQ(std::get<core::WindowState>(load_window_state("main")), core::WindowState{});
  EXPECT_EQ(std::get<std::string>(load_window_state("settings")), "unsupported window label");
  EXPECT_EQ(track_window_state(*app_, states, "Main"), "unsupported window label");
  EXPECT_EQ(track_window_state(*app_, states, "playback"), "window not found");

  // Tracked twice: both handlers save on close, with the same result; closing it keeps the app.
  open_main();
  WindowOptions playback;
  playback.label = "playback";
  playback.width = 640;
  playback.height = 360;
  Window& second = app_->create_window(playback);
  EXPECT_EQ(track_window_state(*app_, states, "playback"), std::nullopt);
  EXPECT_EQ(track_window_state(*app_, states, "playback"), std::nullopt);
  const auto second_seen = follow_size(second);
  ASSERT_TRUE(test::spin_until([&] { return *second_seen == Size{640, 360}; }));
  second.close();
  ASSERT_TRUE(test::spin_until([&] { return app_->windows().size() == 1; }));
  EXPECT_EQ(core::load_app_config().playback_window, (core::WindowState{640, 360, false}));
  EXPECT_TRUE(run_events_.empty());

  // On an exit request every open tracked window is saved.
  Window& main = *app_->find_window("main");
  track_window(*app_, main, states, core::WindowState{});
  const auto main_seen = follow_size(main);
  main.set_inner_size(900, 500);
  ASSERT_TRUE(test::spin_until([&] { return *main_seen == Size{900, 500}; }));
  save_all_window_states(*app_, *states);
  EXPECT_EQ(core::load_app_config().desktop_window, (core::WindowState{900, 500, false}));
}

}  // namespace
}  // namespace quill::desktop
