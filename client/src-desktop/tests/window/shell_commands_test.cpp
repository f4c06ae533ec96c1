/*
 * Drives the shell's commands from a page script and checks the answers, events and stored state
 * that result. The page posts JSON requests to a command handler in the fixture, which keeps the
 * page's reports for itself and hands other commands to run_shell_command. Replies, events and
 * channel messages travel back through the page's deliver function. Since all this happens while
 * the main loop runs, a test creates a window, spins until a report has arrived and then compares.
 * Later tests call the host and the shell directly, without waiting for the page.
 */
#include "shell/shell_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/config_file.hpp"
#include "dispatch/dispatcher.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/listing/connection_listing.hpp"
#include "library_db/listing/listing_index.hpp"
#include "library_db/listing/song_pages.hpp"
#include "library_db/store/connection.hpp"
#include "microphones/fake_audio_host.hpp"
#include "paths/directories.hpp"
#include "shell/desktop_host.hpp"
#include "shell/page_globals.hpp"
#include "startup/core_startup.hpp"
#include "support/display.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "webview/application.hpp"

// The shell commands as a page calls them, through a real webview, with the real command
// facade behind dispatch_command and the desktop host delivering its events.
namespace quill::desktop {
namespace {

// The page loads its script by address, so both go through the files.lookup set up in SetUp.
constexpr const char* kShellIndex = R"(<!doctype html><html><head><meta charset="utf-8">
<script src="/calls.js"></script></head><body>shell commands</body></html>)";

// Runs each call in order and reports every answer ({ok, value} or {ok: false, error}) with one
// last "report" command; events are reported as they come.
constexpr const char* kShellPageScript = R"JS(
const handler = window.webkit.messageHandlers.quillborant;
let nextId = 1;
const pending = new Map();
function invoke(cmd, args) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    handler.postMessage(JSON.stringify({ kind: "invoke", id, cmd, args }));
  });
}
window.__QUILLBORANT_BRIDGE__ = {
  deliver(message) {
    if (message.kind === "reply") {
      const waiter = pending.get(message.id);
      pending.delete(message.id);
      if (message.ok) waiter.resolve(message.value); else waiter.reject(new Error(message.error));
    } else if (message.kind === "event") {
      invoke("report_event", { event: message.event, payload: message.payload });
    } else if (message.kind === "channel" && message.channel === 3) {
      streamed.push(message.message);
      if (streamed.length === 2) gotTwo();
    }
  },
};
const streamed = [];
let gotTwo;
const twoBlocks = new Promise((resolve) => { gotTwo = resolve; });
const status = { active: true, paused: false, finished: false, hasNext: false, sessionPlayback: false };
const calls = [
  ["dispatch_command", { name: "load_interface_language", payload: {} }],
  ["dispatch_command", { name: "no_such_command", payload: {} }],
  ["dispatch_command", { name: "set_playback_status", payload: status }],
  ["dispatch_command", { name: "add_score", payload: { songHash: 7 } }],
  ["load_window_state", { label: "main" }],
  ["load_window_state", { label: "settings" }],
  ["load_window_state", {}],
  ["track_window_state", { label: "playback" }],
  ["get_media_endpoint", {}],
  ["list_microphones", { combineChannels: true }],
  ["start_mic_capture", { captureId: "c", onSamples: { __channel: 3 } }],
  ["capture_started", {}],
  ["stop_mic_capture", { captureId: "c" }],
  ["import_custom_background", { path: "/x.png", originalName: "x.png", name: "X" }],
  ["import_custom_background",
   { path: window.__TEST_SHADER__ ?? "/wave.frag", originalName: "wave.frag", name: "Wave" }],
  ["window_immersive", {}],
  ["no_such_shell_command", {}],
  ["frontend_ready", {}],
];
(async () => {
  await invoke("report_globals", {
    config: window.__QUILLBORANT_APP_CONFIG__ ?? null,
    meta: window.__QUILLBORANT_SONGS_META__ ?? null,
    endpoint: window.__QUILLBORANT_MEDIA_ENDPOINT__ ?? null,
  });
  const answers = [];
  for (const [cmd, args] of calls) {
    try { answers.push({ ok: true, value: await invoke(cmd, args) }); }
    catch (error) { answers.push({ ok: false, error: error.message }); }
    if (cmd === "capture_started") await twoBlocks;
  }
  await invoke("report", { answers, streamed });
})();
)JS";

// Holds one application with its event bus, fake sound card and shell state, and collects what the
// page reports. Members are built from top to bottom and destroyed in reverse, so their order
// matters: the data path is redirected before the application exists, and the host and the shell,
// which refer to the members above them, go first.
class ShellCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationOptions options;
    options.files.lookup = [](std::string_view name) -> std::shared_ptr<const std::string> {
      if (name == "index.html") return std::make_shared<const std::string>(kShellIndex);
      if (name == "calls.js") return std::make_shared<const std::string>(kShellPageScript);
      return nullptr;
    };
    options.files.content_type = [](std::string_view name) {
      return std::string(name.ends_with(".js") ? "text/javascript" : "text/html");
    };
    // The scope's base folder is the data directory, which the environment variable set below
    // places in the temporary folder. DesktopHostDoesWhatTheFacadeAsks relies on this when it
    // expects that folder to be refused.
    options.asset_scope = std::make_shared<AssetScope>(
        [] { return std::vector<std::filesystem::path>{core::default_data_dir()}; });
    options.os_name = "linux";
    // Creation can fail and then yields something other than an application, so the variant is
    // checked before the pointer is taken out.
    auto created = Application::create(std::move(options));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Application>>(created));
    app_ = std::move(std::get<std::unique_ptr<Application>>(created));
    host_ = std::make_shared<DesktopHost>(*app_, bus_, *microphones_);
    shell_ = std::make_unique<ShellState>(ShellState{*app_, api::new_api_state(host_), *dispatcher_,
                                                     nullptr, std::make_shared<WindowStates>(),
                                                     microphones_});
    // Names beginning with report, and capture_started, belong to the test and never reach the
    // shell. Each of them must still be answered: the page awaits its calls one by one and would
    // stop at the first one left open.
    app_->set_command_handler([this](Window& caller, CommandCall call, Responder respond) {
      if (call.name == "report_globals") {
        // The first message of the page script, sent before any shell command, so it holds the
        // globals as the init scripts left them.
        globals_ = call.args;
        respond.ok(nullptr);
      } else if (call.name == "report") {
        answers_ = *call.args.find("answers");
        streamed_ = *call.args.find("streamed");
        respond.ok(nullptr);
      } else if (call.name == "capture_started") {
        // The sound card's thread: 1024 samples, two blocks of 512 for the page's channel.
        std::vector<float> samples(1024);
        // Both values are exact in binary, so they come back from float through JSON unchanged and
        // can be compared for equality. The differing halves also show which block came first.
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i < 512 ? 0.25F : -0.5F;
        // The card has an open input only while a capture runs, so the page calls this after
        // start_mic_capture. It then waits for both blocks before it sends stop_mic_capture;
        // without that wait the stop could overtake them.
        respond.ok(card_->open_input() != nullptr && card_->open_input()->feed(samples));
      } else if (call.name == "report_event") {
        events_.push_back(json::to_text(call.args));
        respond.ok(nullptr);
      } else {
        run_shell_command(*shell_, caller, call, respond);
      }
    });
  }

  test::XDisplay& display_ = test::XDisplay::of_process();
  test::TempDir data_;
  // Points the program's data directory at the temporary folder, so settings saved by a test stay
  // out of the user's own. Declared after data_, it is undone before the folder goes.
  test::ScopedEnv data_path_{"QUILLBORANT_DATA_PATH", data_.path().string()};
  // Ends last: a capture the page left running stops with the microphones, before it.
  std::unique_ptr<Application> app_;
  server::EventBus bus_ = server::EventBus::create();
  // Subscribed as the fixture is built, before any test can emit, so the first event of a test is
  // still there to be read.
  server::BusReceiver bus_reader_ = bus_.subscribe();
  std::unique_ptr<api::Dispatcher> dispatcher_ = api::Dispatcher::create();
  // One channel at 48000 Hz. The listing expects these values back, with the id made of the host's
  // name and the device's own: ALSA:alsa:card.
  std::shared_ptr<mic::FakeDevice> card_ =
      mic::fake_device({"Card", "alsa:card", mic::StreamConfig{1, 48000, mic::SampleFormat::F32}});
  std::shared_ptr<Microphones> microphones_ = std::make_shared<Microphones>([this] {
    return std::make_shared<mic::FakeAudioHost>(std::vector<mic::FakeHostScript>{
        {{"ALSA", "alsa"}, std::nullopt, std::nullopt, {card_}, card_, nullptr}});
  });
  std::shared_ptr<DesktopHost> host_;
  std::unique_ptr<ShellState> shell_;
  // This and globals_ stay null until the page has reported, which is what the tests spin on.
  json::Value answers_;
  json::Value streamed_;
  json::Value globals_;
  std::vector<std::string> events_;
};

// Takes the next event without waiting for one. An empty bus gives "(none)", so a missing event
// shows up as a failed comparison instead of a hang.
std::string next_bus_event(server::BusReceiver& reader) {
  auto received = reader.try_receive();
  if (auto* event = std::get_if<std::shared_ptr<const server::BusEvent>>(&received)) {
    std::string text;
    server::write_bus_event(text, **event);
    return text;
  }
  return "(none)";
}

// Runs the page's whole list of calls and compares the answers by position. It then follows three
// effects beyond the answers: the imported background, the streamed samples and the playback
// event.
TEST_F(ShellCommandsTest, PageCallsEveryRoadAndGetsEvents) {
  // An import answers the settings: without the library source's credential.
  core::update_app_config([](core::AppConfig& config) {
    config.library_source = core::LibrarySource{core::LibrarySource::Jellyfin{
        "http://127.0.0.1:8096", "user", "ann", "s3cret-token", "device", {}}};
  });
  // A real file for the second import. The first import names /x.png, which is expected to be
  // missing and to fail on reading its metadata.
  const std::filesystem::path shader = data_ / "wave.frag";
  std::ofstream(shader) << "void main() {}";
  WindowOptions options;
  options.label = "main";
  // Starts hidden so that the visibility check further down proves that frontend_ready, the page's
  // last call, showed the window.
  options.visible = false;
  // Hands the page a path known only at run time. Written as JSON text, the path becomes a
  // properly quoted JavaScript string.
  options.init_scripts.push_back(
      "window.__TEST_SHADER__ = " + json::to_text(json::Value(shader.string())) + ";");
  Window& window = app_->create_window(options);
  ASSERT_TRUE(test::spin_until([&] { return !answers_.is_null(); }));
  // Waited for separately, because events come back as commands of their own, outside the list of
  // answers.
  ASSERT_TRUE(test::spin_until([&] { return !events_.empty(); }));

  // One entry per call in the page script, in the same order; adding a call there means adding a
  // line here and moving the indexes 8 and 14 used below. The JSON writer puts keys in
  // alphabetical order, hence "error" before "ok". An empty entry is skipped by the loop and
  // checked by hand.
  const std::vector<std::string> expected = {
      R"({"ok":true,"value":null})",
      R"({"error":"unknown command no_such_command","ok":false})",
      R"({"ok":true,"value":null})",
      R"({"error":"invalid args: invalid type: integer `7`, expected a string","ok":false})",
      R"({"ok":true,"value":{"height":null,"maximized":false,"width":null}})",
      R"({"error":"unsupported window label","ok":false})",
      R"({"error":"invalid args `label` for command `load_window_state`: missing required key label","ok":false})",
      R"({"error":"window not found","ok":false})",
      "",  // the endpoint: checked below
      R"({"ok":true,"value":[{"channel_count":1,"host":"ALSA","id":"ALSA:alsa:card","name":"Card"}]})",
      R"({"ok":true,"value":"Card"})",
      R"({"ok":true,"value":true})",
      R"({"ok":true,"value":null})",
      R"x({"error":"failed reading background metadata: No such file or directory (os error 2)","ok":false})x",
      "",  // the settings after the import: checked below
      R"({"ok":true,"value":false})",
      R"({"error":"command no_such_shell_command not found","ok":false})",
      R"({"ok":true,"value":null})",
  };
  const json::Array& answers = answers_.as_array();
  // Must stop the test on a mismatch, since the loop and the fixed indexes below would otherwise
  // read past the end.
  ASSERT_EQ(answers.size(), expected.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (expected[i].empty()) continue;
    EXPECT_EQ(json::to_text(answers[i]), expected[i]) << "call " << i;
  }
  const json::Value& endpoint = *answers[8].find("value");
  EXPECT_TRUE(endpoint.find("port")->is_number());
  EXPECT_EQ(endpoint.find("session_token")->as_string().size(), 43u);
  EXPECT_TRUE(window.is_visible());  // frontend_ready
  const json::Value& imported = *answers[14].find("value");
  // Searches the whole answer, so the token may not turn up under any key; the next check then
  // wants the placeholder where the token was.
  EXPECT_EQ(json::to_text(answers[14]).find("s3cret-token"), std::string::npos);
  EXPECT_EQ(imported.find("library_source")->find("access_token")->as_string(), "[redacted]");
  // One entry although two imports were called: the failed one left nothing behind.
  ASSERT_EQ(imported.find("custom_backgrounds")->as_array().size(), 1u);
  EXPECT_EQ(imported.find("custom_backgrounds")->as_array()[0].find("name")->as_string(), "Wave");

  // The capture streamed its blocks through the page's channel, in order.
  ASSERT_EQ(streamed_.as_array().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const json::Value& block = streamed_.as_array()[i];
    EXPECT_EQ(block.find("sample_rate")->as_uint(), 48000u);
    // The 1024 samples fed at once arrive as two messages of 512. The first sample of each tells
    // them apart: 0.25 for the first block, -0.5 for the second.
    ASSERT_EQ(block.find("samples")->as_array().size(), 512u);
    EXPECT_EQ(block.find("samples")->as_array()[0].as_number(), i == 0 ? 0.25 : -0.5);
  }

  // set_playback_status stored the status and emitted it: to the page and onto the bus.
  const std::string status =
      R"("payload":{"active":true,"finished":false,"hasNext":false,"paused":false,"sessionPlayback":false})";
  // The page's event text begins with the name and goes on with the payload, so the two joined
  // pieces must match as one run, with the payload's keys in sorted order.
  EXPECT_NE(events_.front().find(R"({"event":"playback-status-changed",)" + status),
            std::string::npos)
      << events_.front();
  EXPECT_NE(next_bus_event(bus_reader_).find(R"("type":"playback-status-changed")"),
            std::string::npos);
}

// Calls the host's methods directly, as the command facade would, and checks what each one does to
// the bus, the microphones or the asset scope.
TEST_F(ShellCommandsTest, DesktopHostDoesWhatTheFacadeAsks) {
  app_->create_window(WindowOptions{.label = "main", .visible = false});
  // A name the windows refuse still reaches the remote clients.
  host_->emit_app_event("has space", json::Value(1));
  // Read right after the emit and before the loop is spun, so that this event is the one found
  // first.
  EXPECT_EQ(next_bus_event(bus_reader_), R"({"type":"has space","payload":1})");
  // The page runs its own calls meanwhile; only their events may reach it.
  test::spin_for(std::chrono::milliseconds(300));
  // That something did not arrive can only be seen after giving it time, hence the fixed wait
  // above. Other events may be in the list, since the page's set_playback_status emits one, so it
  // is searched for this name and not expected to be empty.
  for (const std::string& event : events_) EXPECT_EQ(event.find("has space"), std::string::npos);

  // The gain is held between 0 and 2: -1 becomes 0, 5 becomes 2, and 1.25 stays as it is.
  for (const auto& [gain, stored] : {std::pair{-1.0F, 0.0F}, {5.0F, 2.0F}, {1.25F, 1.25F}}) {
    host_->set_mic_monitor_gain(gain);
    EXPECT_EQ(microphones_->monitor_gain(), stored) << gain;
  }
  const auto missing = host_->require_export_destination(std::nullopt);
  EXPECT_EQ(std::get<api::HostError>(missing).text, "export destination required");
  EXPECT_EQ(std::get<std::filesystem::path>(host_->require_export_destination("/music/out")),
            "/music/out");
  const auto refused = host_->allow_asset_directory(data_.path());
  ASSERT_TRUE(refused.has_value());
  // rfind with position 0 tests for a prefix. The reason after the colon is left open.
  EXPECT_EQ(
      refused->text.rfind("failed to allow asset protocol for " + data_.path().string() + ": ", 0),
      0u);
  // The folder itself is refused because it is the data directory; a folder below it may be
  // allowed.
  EXPECT_EQ(host_->allow_asset_directory(data_ / "cache"), std::nullopt);
}

// The start's background work (the listing index) begins when the page says its window may be
// shown, not while the start runs.
TEST_F(ShellCommandsTest, FrontendReadyStartsTheBackgroundWork) {
  // The listing lives in the library database, so the core has to be started before a connection
  // can be asked for it.
  ASSERT_EQ(core::init_core(), std::nullopt);
  // A page that calls nothing: frontend_ready is called here.
  Window& window =
      app_->create_window(WindowOptions{.label = "main", .path = "/blank", .visible = false});
  // The index has totals once it has been built, so their presence tells whether the work was
  // done.
  const auto built = [] {
    return with_listing(core::library_connection(),
                        [](core::SqliteDb&, const std::shared_ptr<core::ListingIndex>& listing) {
                          return listing->totals().has_value();
                        });
  };
  // Waiting first makes the next check mean something: a build already under way would have ended
  // by now, so missing totals show that none was begun.
  core::wait_for_listing_builds();
  EXPECT_FALSE(built());
  // Goes past the page and the fixture's handler. The responder needs a window label and a request
  // id to address its reply, even though no page call made this request.
  run_shell_command(*shell_, window, CommandCall{"main", "frontend_ready", json::Value()},
                    Responder(*app_, "main", 1));
  EXPECT_TRUE(window.is_visible());
  core::wait_for_listing_builds();
  EXPECT_TRUE(built());
}

// Builds the settings, song data and endpoint in memory and passes them through the init script
// into the page, which sends back what it found. Text beyond ASCII shows that the script keeps its
// encoding on the way.
TEST_F(ShellCommandsTest, PageGlobalsArriveWholeAndWithoutTheCredential) {
  core::AppConfig config;
  config.language = "日本語";
  config.data_path = "/home/jürgen/Karaoke";
  config.library_source = core::LibrarySource{core::LibrarySource::Jellyfin{
      "http://127.0.0.1:8096", "user", "jürgen", "s3cret-token", "device", {}}};
  core::SongsMeta meta;
  meta.count = 3;
  meta.folder = "Müsik ♪";
  WindowOptions options;
  options.label = "main";
  options.visible = false;
  options.init_scripts.push_back(page_globals_script(config, meta, {4321, "tok"}));
  app_->create_window(options);
  // The page sends an object even when a global is missing, with null in its place, so this wait
  // ends in either case and the checks below tell the difference.
  ASSERT_TRUE(test::spin_until([&] { return !globals_.is_null(); }));

  const json::Value& page_config = *globals_.find("config");
  EXPECT_EQ(page_config.find("language")->as_string(), "日本語");
  EXPECT_EQ(page_config.find("data_path")->as_string(), "/home/jürgen/Karaoke");
  const json::Value& source = *page_config.find("library_source");
  EXPECT_EQ(source.find("username")->as_string(), "jürgen");
  EXPECT_EQ(source.find("access_token")->as_string(), "[redacted]");
  // No window size was set in config. It reaches the page as nulls, the same form
  // load_window_state answers with.
  EXPECT_EQ(json::to_text(*page_config.find("desktop_window")),
            R"({"height":null,"maximized":false,"width":null})");
  EXPECT_EQ(globals_.find("meta")->find("folder")->as_string(), "Müsik ♪");
  EXPECT_EQ(globals_.find("meta")->find("count")->as_uint(), 3u);
  EXPECT_EQ(json::to_text(*globals_.find("endpoint")), R"({"port":4321,"session_token":"tok"})");
}

}  // namespace
}  // namespace quill::desktop
