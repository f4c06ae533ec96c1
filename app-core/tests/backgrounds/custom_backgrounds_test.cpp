// Managed imports, linked addresses, resolution and removal of the user's own backgrounds.
#include "backgrounds/custom/custom_backgrounds.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backgrounds/custom/background_files.hpp"
#include "config/config_file.hpp"
#include "support/error_of.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using ::testing::MatchesRegex;

// Just the signature is real. The text after it shows that an import looks at the leading bytes
// and does not decode the picture.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of a picture";
const std::string kJpeg = "\xFF\xD8\xFF\xE0 jfif";
// The explicit length keeps the leading zero bytes, which would otherwise end the literal at once.
// The four bytes are the size of the first box, and its type ftyp follows.
const std::string kMp4 = std::string("\0\0\0\x18", 4) + "ftypisom";
const std::string kShader = "void main() { gl_FragColor = vec4(1.0); }\n";

// A file that cannot be opened reads as an empty string, so config_text() also works before any
// settings were saved.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two separate folders are in play: base_ is the application's data folder, reached through the
// environment variable, and files_ holds the user's own files. An import therefore has to copy
// from one to the other, and managed_files() counts nothing but copies.
class CustomBackgrounds : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, std::string_view bytes) {
    const fs::path path = files_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A file of `size` bytes that begins with `head` (the rest a hole).
  fs::path sized(const std::string& name, std::string_view head, std::uint64_t size) {
    const fs::path path = write(name, head);
    // Growing the file this way avoids writing out its contents, which matters for the case just
    // above the video limit of 1024 MiB.
    fs::resize_file(path, size);
    return path;
  }
  std::vector<std::string> managed_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a missing folder gives an empty list instead of an exception. Empty
    // therefore means that no copy exists, whether or not the folder was ever made.
    for (const auto& entry : fs::directory_iterator(backgrounds_dir(), ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  std::string config_text() const { return read_bytes(base_.path() / "config.json"); }

  // The order of these members matters: env_ reads base_.path() when it is built, so base_ must be
  // declared first. On teardown env_ goes before the folder it names.
  test::TempDir base_;
  test::TempDir files_;
  test::ScopedEnv env_{"QUILLBORANT_DATA_PATH", base_.path().string()};
};

TEST(BackgroundNames, TrimAndCountScalarValues) {
  // Two bytes but one scalar value, so 80 of them take 160 bytes and still fit the limit of 80
  // characters.
  const std::string e_acute = "\xC3\xA9";
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += e_acute;
  // The bytes E3 80 80 are U+3000, the ideographic space, which is trimmed like the ASCII blanks
  // around it.
  EXPECT_EQ(validate_background_name(" \t\xE3\x80\x80 Sunset \n"), "Sunset");
  // Trimming comes before counting: the raw text has 84 characters, and the 80 that remain are
  // accepted.
  EXPECT_EQ(validate_background_name("  " + eighty + "  "), eighty);
  EXPECT_EQ(error_of([&] { validate_background_name(eighty + e_acute); }),
            "background name cannot exceed 80 characters");
  EXPECT_EQ(error_of([] { validate_background_name(" \xE3\x80\x80 "); }),
            "background name cannot be empty");
}

TEST(BackgroundExtensions, GiveTheKind) {
  const std::string kNone = "background file needs a supported extension";
  const std::string kSupported =
      "; supported: .jpg, .jpeg, .png, .webp, .glsl, .frag, .fs, .mp4, .webm";
  struct Case {
    std::string name;
    std::string extension_or_error;
    std::optional<CustomBackgroundKind> kind;
  };
  // The text after the last dot of the final path component decides, in lower case, and a trailing
  // slash is ignored. A name that merely begins with a dot, such as .png, has no extension at all.
  // By contrast "a." has an empty one, which is reported as unsupported rather than as missing.
  const std::vector<Case> cases = {
      {"Photo.PNG", "png", CustomBackgroundKind::Image},
      {"a.tar.mp4", "mp4", CustomBackgroundKind::Video},
      {"clip.MP4", "mp4", CustomBackgroundKind::Video},
      {"/a/b/wave.FRAG", "frag", CustomBackgroundKind::Shader},
      {"/a/b.png/", "png", CustomBackgroundKind::Image},
      {"..webm", "webm", CustomBackgroundKind::Video},
      {"x.fs", "fs", CustomBackgroundKind::Shader},
      {".png", kNone, {}},
      {"png", kNone, {}},
      {"..", kNone, {}},
      {"/", kNone, {}},
      {"", kNone, {}},
      {"anim.gif", "unsupported background extension .gif" + kSupported, {}},
      {"a.", "unsupported background extension ." + kSupported, {}},
  };
  for (const Case& c : cases) {
    // A row without a kind is a refusal, and its second column then holds the message instead of
    // the extension.
    if (c.kind) {
      EXPECT_EQ(background_file_extension(c.name), c.extension_or_error) << c.name;
      EXPECT_EQ(background_kind_for_extension(c.name), *c.kind) << c.name;
    } else {
      EXPECT_EQ(error_of([&] { background_kind_for_extension(c.name); }), c.extension_or_error)
          << c.name;
    }
  }
}

TEST_F(CustomBackgrounds, ImportCopiesTheFileAndAppendsItLast) {
  // An entry is already there, so that the import can be seen to go behind it.
  add_custom_background_url("Linked", "https://example.com/a.png");
  const fs::path photo = write("Photo.PNG", kPng);
  const AppConfig saved = import_custom_background_file(photo, "  Holiday ");
  ASSERT_EQ(saved.custom_backgrounds.size(), 2U);
  const CustomBackground& added = saved.custom_backgrounds.back();
  EXPECT_THAT(added.id, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(added.name, "Holiday");
  EXPECT_EQ(added.background_type, CustomBackgroundKind::Image);
  const auto& managed = std::get<ManagedBackgroundFile>(added.source);
  // The copy is named after the new id plus the extension in lower case. Nothing of Photo.PNG but
  // its type survives in the stored name.
  EXPECT_EQ(managed.file_name, added.id + ".png");
  EXPECT_EQ(read_bytes(backgrounds_dir() / managed.file_name), kPng);
  // The returned settings must equal those on disk, so callers can use them without loading again.
  EXPECT_EQ(load_app_config(), saved);
  // The user's file is copied, not moved.
  EXPECT_EQ(read_bytes(photo), kPng);

  // The same file again is a second background with a copy of its own.
  const AppConfig twice = import_custom_background_file(photo, "Holiday");
  EXPECT_NE(twice.custom_backgrounds.back().id, added.id);
  EXPECT_EQ(managed_files().size(), 2U);
}

TEST_F(CustomBackgrounds, ImportTakesTheKindFromTheFileALinkLeadsTo) {
  const fs::path real = write("real.jpg", kJpeg);
  const fs::path link = files_ / "looks-like.png";
  // If the link's own name counted, the JPEG bytes would not match .png and the import would be
  // refused.
  fs::create_symlink(real, link);
  const AppConfig saved = import_custom_background_file(link, "Linked file");
  const auto& managed = std::get<ManagedBackgroundFile>(saved.custom_backgrounds.back().source);
  EXPECT_TRUE(managed.file_name.ends_with(".jpg"));
}

TEST_F(CustomBackgrounds, ImportAcceptsFilesAtTheirLimits) {
  // The limits are inclusive: a file of exactly the limit passes, and the next test refuses one
  // byte more.
  EXPECT_NO_THROW(import_custom_background_file(sized("big.png", kPng, kImageSizeLimit), "png"));
  std::string shader = kShader;
  shader.resize(kShaderSizeLimit, ' ');
  EXPECT_NO_THROW(import_custom_background_file(write("s.glsl", shader), "shader"));
  EXPECT_NO_THROW(import_custom_background_file(write("c.mp4", kMp4), "mp4"));
  EXPECT_NO_THROW(import_custom_background_file(write("c.webm", "\x1A\x45\xDF\xA3"), "webm"));
  // The length of 12 covers RIFF, four size bytes and WEBP. It has to be given because the size
  // bytes are zeros.
  EXPECT_NO_THROW(
      import_custom_background_file(write("c.webp", std::string("RIFF\0\0\0\0WEBP", 12)), "webp"));
  // The shader check searches the text for the words and does not parse it, so finding them in a
  // comment is enough.
  EXPECT_NO_THROW(import_custom_background_file(write("c.frag", "// void main\n"), "comment"));
  EXPECT_EQ(managed_files().size(), 6U);
}

TEST_F(CustomBackgrounds, ImportRefusalsLeaveNothingBehind) {
  fs::create_directory(files_ / "folder.png");
  std::string long_shader = kShader;
  long_shader.resize(kShaderSizeLimit + 1, ' ');
  struct Case {
    fs::path path;
    std::string name;
    std::string message;
  };
  // Rows with two faults fix the order of the checks. bad.jpg has PNG bytes and a blank name, and
  // the name is reported. empty.gif is empty and of an unsupported type, and the emptiness is
  // reported.
  const std::vector<Case> cases = {
      {write("bad.jpg", kPng), "   ", "background name cannot be empty"},
      {files_ / "missing.png", "x",
       "failed reading background metadata: No such file or directory (os error 2)"},
      {files_ / "folder.png", "x", "background upload must be a file"},
      {write("empty.gif", ""), "x", "background file cannot be empty"},
      {write("anim.gif", "GIF89a"), "x",
       "unsupported background extension .gif; supported: .jpg, .jpeg, .png, .webp, .glsl, "
       ".frag, .fs, .mp4, .webm"},
      {write(".png", kPng), "x", "background file needs a supported extension"},
      {sized("huge.png", kPng, kImageSizeLimit + 1), "x", "background file exceeds 25 MiB limit"},
      {sized("huge.webm", "\x1A\x45\xDF\xA3", kVideoSizeLimit + 1), "x",
       "background file exceeds 1024 MiB limit"},
      {write("long.glsl", long_shader), "x", "shader exceeds 256 KiB limit"},
      {write("png-bytes.jpg", kPng), "x", "image contents do not match its file extension"},
      {write("short.webp", std::string("RIFF\0\0\0\0WEB", 11)), "x",
       "image contents do not match its file extension"},
      {write("short.mp4", std::string("\0\0\0\x18", 4) + "fty"), "x",
       "video contents do not match its file extension"},
      {write("spaced.frag", "void  main() {}\nVOID MAIN"), "x", "shader must define void main()"},
      {write("latin1.fs", "void main() {} // \xE9t\xE9"), "x",
       "shader must contain valid UTF-8 text"},
  };
  // Taken after the files are prepared and before the first import, so any write to the settings
  // by a refused import shows up at the end.
  const std::string before = config_text();
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { import_custom_background_file(c.path, c.name); }), c.message)
        << c.path;
  }
  EXPECT_TRUE(managed_files().empty());
  EXPECT_EQ(config_text(), before);
}

// A failed save is reported, and the copy does not stay without its entry.
TEST_F(CustomBackgrounds, ImportWhoseSettingsCannotBeSavedFailsAndLeavesNoCopy) {
  // A folder where the settings file belongs keeps that file from being written.
  fs::create_directory(base_.path() / "config.json");
  const std::string error =
      error_of([&] { import_custom_background_file(write("a.png", kPng), "Photo"); });
  EXPECT_THAT(error, ::testing::HasSubstr("config.json"));
  EXPECT_TRUE(managed_files().empty());
  // A linked background has no copy to take back, but it must report the failure just the same.
  EXPECT_THAT(error_of([] { add_custom_background_url("Linked", "https://example.com/a.png"); }),
              ::testing::HasSubstr("config.json"));
}

TEST_F(CustomBackgrounds, LinkedAddresses) {
  struct Case {
    std::string url;
    std::string name;
    std::string stored_or_error;
    // Rows that leave this out expect an image. Refused rows do not use it.
    CustomBackgroundKind kind = CustomBackgroundKind::Image;
  };
  const std::string url_2048 = "https://example.com/" + std::string(2048 - 24, 'a') + ".png";
  // The stored address is the normalized one: scheme and host in lower case, the default port 443
  // dropped and an international host in its xn-- form. Outer blanks do not count towards the
  // length. The extension is taken from the path, so a.gif?x=.png is a .gif. An address that
  // cannot be parsed is reported before a blank name, unlike a file import, where the name comes
  // first.
  const std::vector<Case> cases = {
      {"  HTTPS://Example.COM:443/Sun%20set.png?size=2#top  ", " Sun ",
       "https://example.com/Sun%20set.png?size=2#top"},
      {"https://example.com/clip.webm/", "Clip", "https://example.com/clip.webm/",
       CustomBackgroundKind::Video},
      {"https://bücher.example/w.GLSL", "Waves", "https://xn--bcher-kva.example/w.GLSL",
       CustomBackgroundKind::Shader},
      {" " + url_2048 + " ", "Long", url_2048},
      {url_2048 + "x", "Long", "background URL cannot exceed 2048 characters"},
      {"http://example.com/a.png", "x", "background URL must use HTTPS"},
      {"data:image/png;base64,AAAA", "x", "background URL must use HTTPS"},
      {"https://user@example.com/a.png", "x",
       "background URL must not contain credentials and must include a host"},
      {"https://:secret@example.com/a.png", "x",
       "background URL must not contain credentials and must include a host"},
      {"https://example.com/", "x", "background file needs a supported extension"},
      {"https://example.com/a.gif?x=.png", "x",
       "unsupported background extension .gif; supported: .jpg, .jpeg, .png, .webp, .glsl, "
       ".frag, .fs, .mp4, .webm"},
      {"example.com/a.png", "   ", "invalid background URL: relative URL without a base"},
      {"https://exa mple.com/a.png", "x", "invalid background URL: invalid domain character"},
      {"https://example.com:99999/a.png", "x", "invalid background URL: invalid port number"},
      {"https://example.com/a.png", "\t ", "background name cannot be empty"},
  };
  std::size_t stored = 0;
  for (const Case& c : cases) {
    const std::string before = config_text();
    // The expected text doubles as the switch: an address means success, anything else is the
    // error message.
    if (c.stored_or_error.starts_with("https://")) {
      const AppConfig saved = add_custom_background_url(c.name, c.url);
      ++stored;
      // The count grows by one per accepted row, which also shows that the refused rows in between
      // added nothing.
      ASSERT_EQ(saved.custom_backgrounds.size(), stored);
      const CustomBackground& added = saved.custom_backgrounds.back();
      EXPECT_EQ(std::get<LinkedBackgroundUrl>(added.source).url, c.stored_or_error);
      EXPECT_EQ(added.background_type, c.kind) << c.url;
      EXPECT_THAT(added.id, MatchesRegex("[0-9a-f]{32}"));
    } else {
      EXPECT_EQ(error_of([&] { add_custom_background_url(c.name, c.url); }), c.stored_or_error)
          << c.url;
      EXPECT_EQ(config_text(), before);
    }
  }
  // The first row passed the name as " Sun ", and it is stored trimmed.
  EXPECT_EQ(load_app_config().custom_backgrounds.front().name, "Sun");
}

TEST_F(CustomBackgrounds, ResolveLoadAndRemove) {
  const AppConfig with_shader = import_custom_background_file(write("wave.frag", kShader), "Wave");
  const CustomBackground shader = with_shader.custom_backgrounds.back();
  // This must be a copy: the settings returned by the import are a temporary that ends with the
  // statement, and a reference into its list would dangle.
  const CustomBackground image =
      import_custom_background_file(write("p.png", kPng), "Picture").custom_backgrounds.back();
  const CustomBackground linked =
      add_custom_background_url("Link", "https://example.com/s.frag").custom_backgrounds.back();
  const fs::path shader_file =
      backgrounds_dir() / std::get<ManagedBackgroundFile>(shader.source).file_name;

  EXPECT_EQ(resolve_custom_background_path(shader.id), shader_file.string());
  EXPECT_EQ(load_custom_background_shader(shader.id), kShader);
  // The two refusals differ: the picture has a managed file but the wrong kind, while the linked
  // entry is a shader without a file.
  EXPECT_EQ(error_of([&] { load_custom_background_shader(image.id); }),
            "custom background is not a shader");
  EXPECT_EQ(error_of([&] { load_custom_background_shader(linked.id); }),
            "linked background does not have a managed file");
  EXPECT_EQ(error_of([&] { resolve_custom_background_path(linked.id); }),
            "linked background does not have a managed file");
  // Ids are compared byte for byte, so the same hex digits in upper case find nothing.
  std::string upper = shader.id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(error_of([&] { resolve_custom_background_path(upper); }),
            "custom background not found");
  EXPECT_EQ(error_of([&] { remove_custom_background("nope"); }), "custom background not found");

  // A file changed by hand after the import.
  std::ofstream(shader_file, std::ios::binary) << "void main() {} // \xE9";
  // The encoding is checked again on loading, so passing the import is not enough. The message
  // differs from the one given at import.
  EXPECT_EQ(error_of([&] { load_custom_background_shader(shader.id); }),
            "failed reading shader: stream did not contain valid UTF-8");

  // Removing the selected background clears the selection; its file goes with it.
  AppConfig config = load_app_config();
  config.last_background = CustomSelection{shader.id};
  save_app_config(config);
  const AppConfig removed = remove_custom_background(shader.id);
  EXPECT_FALSE(removed.last_background.has_value());
  EXPECT_FALSE(fs::exists(shader_file));
  ASSERT_EQ(removed.custom_backgrounds.size(), 2U);
  EXPECT_EQ(removed.custom_backgrounds[0].id, image.id);
  EXPECT_EQ(removed.custom_backgrounds[1].id, linked.id);

  // Removing another background keeps a selection of another kind.
  for (const BackgroundSelection& selection :
       {BackgroundSelection{PixabaySelection{}}, BackgroundSelection{CustomSelection{image.id}},
        BackgroundSelection{BuiltInShaderSelection{"waves"}}}) {
    config = load_app_config();
    config.last_background = selection;
    save_app_config(config);
    // Each round adds a linked entry and removes that same one, so the selection never refers to
    // the removed id and the list is back at two entries afterwards.
    const AppConfig kept =
        remove_custom_background(add_custom_background_url("Other", "https://example.com/o.png")
                                     .custom_backgrounds.back()
                                     .id);
    EXPECT_EQ(kept.last_background, selection);
  }
  // The picture and the linked entry were left, so one remains.
  EXPECT_EQ(remove_custom_background(linked.id).custom_backgrounds.size(), 1U);
}

TEST_F(CustomBackgrounds, MissingFilesAndFoldersInTheirPlace) {
  const CustomBackground gone =
      import_custom_background_file(write("a.png", kPng), "Gone").custom_backgrounds.back();
  const CustomBackground folder =
      import_custom_background_file(write("b.png", kPng), "Folder").custom_backgrounds.back();
  const auto file_of = [](const CustomBackground& b) {
    return backgrounds_dir() / std::get<ManagedBackgroundFile>(b.source).file_name;
  };
  fs::remove(file_of(gone));
  fs::remove(file_of(folder));
  // The folder takes the very name of the managed file, so the path exists but is not a file.
  // Resolving must report it as missing all the same.
  fs::create_directory(file_of(folder));

  EXPECT_EQ(error_of([&] { resolve_custom_background_path(gone.id); }),
            "managed background file is missing");
  EXPECT_EQ(error_of([&] { resolve_custom_background_path(folder.id); }),
            "managed background file is missing");
  // A deleted file is no obstacle to removing its entry; a folder is, and both stay for a retry.
  EXPECT_EQ(remove_custom_background(gone.id).custom_backgrounds.size(), 1U);
  EXPECT_EQ(error_of([&] { remove_custom_background(folder.id); }),
            "failed deleting background file: Is a directory (os error 21)");
  // The entry whose file was gone has been removed, while the one that could not be deleted is
  // still listed.
  EXPECT_EQ(load_app_config().custom_backgrounds.size(), 1U);
  EXPECT_TRUE(fs::is_directory(file_of(folder)));
}

TEST_F(CustomBackgrounds, StoredFileNamesMustBePlain) {
  AppConfig config = load_app_config();
  // Separators, the two dot names and the empty name are refused. The backslash is refused too,
  // although it is an ordinary character in a Linux file name.
  for (const std::string name : {"../config.json", "a/b.png", "a\\b.png", "..", ".", "", "x/"}) {
    config.custom_backgrounds.push_back(CustomBackground{
        "id-" + name, "Bad", CustomBackgroundKind::Image, ManagedBackgroundFile{name}});
  }
  // Saving takes these entries as they are. The name is checked when an entry is used, which also
  // covers settings edited by hand.
  save_app_config(config);
  // Each id contains its bad name and is therefore unique, so every lookup reaches the entry it is
  // meant for.
  for (const CustomBackground& entry : config.custom_backgrounds) {
    EXPECT_EQ(error_of([&] { resolve_custom_background_path(entry.id); }),
              "invalid managed background file name")
        << entry.id;
    EXPECT_EQ(error_of([&] { remove_custom_background(entry.id); }),
              "invalid managed background file name");
  }
  // A removal that followed "../config.json" would leave the backgrounds folder, so the settings
  // file is checked to be still there.
  EXPECT_TRUE(fs::exists(base_.path() / "config.json"));
}

}  // namespace
}  // namespace quill::core
