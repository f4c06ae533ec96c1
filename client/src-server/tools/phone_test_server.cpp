// The remote-control server for the phone page's end-to-end suite: the real server (token check,
// cookie, allow-list, websocket, embedded front end) over the core's real playback state and a
// real library database in a data folder of the test's own. The phone's commands reach the core
// operations that the facade calls for them; standard input plays the desktop's part: each line
// "status <json>", "progress <json>" or "options <json>" is published as the player publishes
// it. Prints "listening http://127.0.0.1:<port>" once it serves; ends at the end of its input.
//
//   phone_test_server --data <folder> --token <32 hex digits> [--dist <client/dist>]
//
// With --dist the server serves that folder's bundle rather than the one built into it, so the
// suite always sees the bundle it just built.
#include <zlib.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "json/writer.hpp"
#include "lib/remote_server.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/listing/song_pages.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "playback/arguments.hpp"
#include "playback/event_sink.hpp"
#include "playback/records.hpp"
#include "playback_state/control.hpp"
#include "playback_state/published_values.hpp"
#include "playback_state/queue.hpp"
#include "song/library_filters.hpp"
#include "song/library_listing.hpp"
#include "static_files/embedded_files.hpp"

namespace {

using namespace quill;

// Lets core operations publish on the server's bus: they know only the EventSink interface, and
// main gives this sink the same bus as the server state.
struct BusSink final : core::EventSink {
  explicit BusSink(server::EventBus b) : bus(std::move(b)) {}
  void emit(std::string_view event, json::Value payload) override {
    bus.emit(event, std::move(payload));
  }
  server::EventBus bus;
};

// The hash is 32 characters, thirty zeros and a two-digit number: n = 3 ends in "03". That holds
// for n from 0 to 99, and each song needs its own n to get its own path-independent hash.
core::Song fixture_song(const std::string& title, const std::string& artist, int n) {
  core::Song song;
  song.path = "/music/" + title + ".mp3";
  song.file_hash = std::string(30, '0') + (n < 10 ? "0" : "") + std::to_string(n);
  song.title = title;
  song.artist = artist;
  song.album = "Fixtures";
  song.duration_secs = 200;
  song.is_analyzed = true;
  song.tempo = 1.0;
  return song;
}

template <class Fn>
json::Value encoded(Fn&& fn) {
  return json::encode_value(std::forward<Fn>(fn));
}

// Decodes one member of a command's payload. An absent member is handed to the reader as a default
// json::Value, so the reader decides whether it may be missing.
template <class Read>
auto member(const json::Value& payload, std::string_view key, Read&& read) {
  const json::Value* found = payload.find(key);
  return json::decode_value(found != nullptr ? *found : json::Value(), std::forward<Read>(read));
}

// A bundle folder as the server's file table: each file deflated raw, as the build embeds it.
struct FolderBundle {
  // The table refers to the characters of these strings instead of owning them. A deque keeps its
  // elements in place when it grows at the end, whereas a growing vector would move them and leave
  // the earlier table entries dangling. Nothing may be removed or altered here while the table is
  // in use.
  std::deque<std::string> names;
  std::deque<std::string> deflated;
  std::vector<server::EmbeddedFileData> table;
};

// Produces the same raw format as the build tool, without header or checksum, but at zlib's
// default level, since this runs at each start with --dist and not once per build.
std::string deflate_raw(const std::string& in) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // Sized for the worst case, so the single Z_FINISH call can complete; anything but Z_STREAM_END
  // is then an error, thrown after the zlib state is released.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// Fills the two string deques and the table in step, one entry per regular file. The result lives
// on the heap, so passing the pointer on does not disturb what the table refers to.
std::unique_ptr<FolderBundle> read_bundle(const std::filesystem::path& dist) {
  auto bundle = std::make_unique<FolderBundle>();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    const std::string content = bytes.str();
    bundle->names.push_back(entry.path().lexically_relative(dist).generic_string());
    bundle->deflated.push_back(deflate_raw(content));
    // The entry must be built from the stored copy in the deque, not from a local string that ends
    // with this iteration. The last field is the size before compression.
    const std::string& packed = bundle->deflated.back();
    bundle->table.push_back({bundle->names.back(),
                             {reinterpret_cast<const unsigned char*>(packed.data()), packed.size()},
                             content.size()});
  }
  // Gives the name order that the generated table has as well. Only table entries are swapped; the
  // strings they refer to stay where they are.
  std::sort(bundle->table.begin(), bundle->table.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return bundle;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data;
  std::string token;
  std::filesystem::path dist;
  // Arguments are taken in pairs, so a last flag without a value is ignored, as is an unknown flag
  // together with its value. When a flag is repeated, the last one counts.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--data") data = argv[i + 1];
    if (flag == "--token") token = argv[i + 1];
    if (flag == "--dist") dist = argv[i + 1];
  }
  if (data.empty() || token.empty()) {
    std::cerr << "usage: phone_test_server --data <folder> --token <token>\n";
    return 2;
  }

  // The connection has to be set up before the songs are inserted, because insert_songs_batch is
  // given no connection of its own.
  core::init_library_connection(core::open_library_db(data / "songs.db"));
  const std::vector<core::Song> songs = {
      fixture_song("Wonderwall", "Oasis", 1), fixture_song("Wannabe", "Spice Girls", 2),
      fixture_song("Waterloo", "ABBA", 3), fixture_song("Yesterday", "The Beatles", 4)};
  core::insert_songs_batch(songs);

  // One bus serves both sides: the sink publishes on it and the server state below is built with
  // it. The playback state is likewise shared by the dispatcher and the input loop, so a phone's
  // command sees what the desktop's lines have set.
  auto bus = server::EventBus::create();
  auto sink = std::make_shared<BusSink>(bus);
  auto state = std::make_shared<core::PlaybackState>();

  // Maps a command name to a core operation and returns its result as a JSON value. The first
  // matching name returns, and a name that matches nothing falls through to the 404 at the end.
  server::CommandDispatcher dispatch =
      [sink, state](std::string_view name, json::Value payload) -> server::CommandOutcome {
    try {
      if (name == "load_songs") {
        // The arguments of this command sit one level down, under "params"; the other commands
        // decode the payload itself.
        auto params = member(payload, "params", core::decode_load_songs_params);
        return core::songs_store_to_value(core::load_song_listing(params));
      }
      // Both commands answer with a default value; only request_queue_playback has an effect,
      // which goes out through the sink.
      if (name == "load_interface_language" || name == "request_queue_playback") {
        if (name == "request_queue_playback") core::request_queue_playback(payload, *sink);
        return json::Value();
      }
      if (name == "load_profiles") {
        return json::parse(R"({"active":null,"profiles":[],"scores":[]})");
      }
      // Each queue command answers with the list its core call returned, so loading and editing
      // share one encoding.
      auto queue = [](const std::vector<core::PlaybackQueueEntry>& list) {
        return encoded([&](json::Encoder& e) { core::encode_playback_queue(e, list); });
      };
      if (name == "load_playback_queue") return queue(core::load_playback_queue(*state));
      if (name == "add_playback_queue_entry") {
        auto args = json::decode_value(payload, core::decode_add_queue_entry_args);
        return queue(core::add_playback_queue_entry(*state, args, *sink));
      }
      if (name == "move_playback_queue_entry") {
        auto args = json::decode_value(payload, core::decode_move_queue_entry_args);
        return queue(core::move_playback_queue_entry(*state, args, *sink));
      }
      if (name == "remove_playback_queue_entry") {
        auto args = json::decode_value(payload, core::decode_remove_queue_entry_args);
        return queue(core::remove_playback_queue_entry(*state, args, *sink));
      }
      if (name == "clear_playback_queue") return queue(core::clear_playback_queue(*state, *sink));
      if (name == "load_playback_status") {
        return encoded([&](json::Encoder& e) {
          core::encode_playback_status(e, core::load_playback_status(*state));
        });
      }
      if (name == "load_playback_progress") {
        return encoded([&](json::Encoder& e) {
          core::encode_playback_progress(e, core::load_playback_progress(*state));
        });
      }
      if (name == "load_playback_options") {
        return encoded([&](json::Encoder& e) {
          core::encode_playback_options(e, core::load_playback_options(*state));
        });
      }
      if (name == "load_remote_microphones") return json::Value(json::Array{});
      if (name == "request_playback_command") {
        // This operation is given only the sink, while request_playback_control below also
        // receives the playback state.
        core::request_playback_command(
            json::decode_value(payload, core::decode_playback_command_args), *sink);
        return json::Value();
      }
      if (name == "request_playback_control") {
        core::request_playback_control(
            *state, json::decode_value(payload, core::decode_playback_control), *sink);
        return json::Value();
      }
      return server::CommandError{"unknown command " + std::string(name), 404};
    } catch (const json::Error& error) {
      return server::CommandError{"invalid args: " + std::string(error.what()), 400};
    } catch (const core::CoreError& error) {
      return server::CommandError{error.what(), 400};
    }
  };

  server::RemoteServerOptions options;
  options.address = "127.0.0.1";
  // Port 0 lets the system pick a free port, so several runs can coexist; the one chosen is
  // printed below.
  options.port = 0;
  auto server_state = server::new_remote_server_state(dispatch, bus, token);
  // The server state holds a bare pointer to `files`, which is built on the bundle's table.
  // Declared before `started`, both are destroyed after the server, so keep this order and do not
  // move them into the block below.
  std::unique_ptr<FolderBundle> bundle;
  std::unique_ptr<server::EmbeddedFiles> files;
  if (!dist.empty()) {
    bundle = read_bundle(dist);
    files = std::make_unique<server::EmbeddedFiles>(bundle->table);
    server_state.files = files.get();
  }
  auto started = server::RemoteControlServer::start(server_state, options);
  // The result holds either an error text or, as its first alternative, the running server.
  if (auto* error = std::get_if<std::string>(&started)) {
    std::cerr << *error << "\n";
    return 1;
  }
  const auto& running = std::get<0>(started);
  // std::endl flushes, which matters when output goes to a pipe: the line would otherwise stay in
  // the buffer while the suite waits for the port.
  std::cout << "listening http://127.0.0.1:" << running->port() << std::endl;

  // The desktop's side: the player publishes its status, progress and options.
  std::string line;
  // Reading input also keeps the process alive. At its end main returns and `started` is destroyed
  // with the server in it.
  while (std::getline(std::cin, line)) {
    // Only the first space separates, so the JSON may contain spaces: `progress {"a": 1}` splits
    // into "progress" and `{"a": 1}`. A line without a space is skipped.
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string kind = line.substr(0, space);
    const json::Value value = json::parse(std::string_view(line).substr(space + 1));
    // The setters receive both the state and the sink, the same pair the dispatcher uses. An
    // unknown kind matches none of the three tests and has no effect, though its JSON has been
    // parsed by then.
    if (kind == "status")
      core::set_playback_status(*state, json::decode_value(value, core::decode_playback_status),
                                *sink);
    if (kind == "progress")
      core::set_playback_progress(*state, json::decode_value(value, core::decode_playback_progress),
                                  *sink);
    if (kind == "options")
      core::set_playback_options(*state, json::decode_value(value, core::decode_playback_options),
                                 *sink);
  }
  return 0;
}
