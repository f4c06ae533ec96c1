/*
 * Checks what probe_media reports for real audio and video files: title, artist, album, length and
 * the path of the stored cover. ffmpeg makes the sample files on first use, and the expected
 * values come from the recipes, from ffprobe or from TagLib reading the same file. Audio is read
 * through its tags, while video goes through an ffmpeg in the data directory's vendor folder, so
 * the video tests set up that directory first. Covers land in a cache folder that is new for each
 * test, which lets tests check that failures write nothing.
 */
#include "media/probe_media.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>

#include <cmath>
#include <map>
#include <random>
#include <stdexcept>

#include "blake3/blake3.hpp"
#include "core_error/core_error.hpp"
#include "media/audio_tags.hpp"
#include "media/file_hash.hpp"
#include "media/media_fixtures.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "secret/base64.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

// 2.5 s at 44100 Hz are 110250 samples, the base for the lengths expected below.
const std::vector<std::string> kSine = {"-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=44100:duration=2.5"};
const std::vector<std::string> kTags = {"-metadata",     "title=Song", "-metadata",
                                        "artist=Singer", "-metadata",  "album=Record"};

// Keeps the order of the parts, which matters to ffmpeg: options apply to the file named after
// them.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The length an independent reader (ffprobe) gives the file.
double ffprobe_duration(const fs::path& path) {
  // The csv form with p=0 prints the bare number, which std::stod can read. Empty output makes it
  // throw, so a failed run cannot pass for a length.
  const ProcessResult result = run_process(ProcessSpec{
      .program = "/usr/bin/ffprobe",
      .args = {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}});
  return std::stod(result.stdout_data);
}

std::string ffprobe_width(const fs::path& path) {
  const ProcessResult result = run_process(ProcessSpec{
      .program = "/usr/bin/ffprobe",
      .args = {"-v", "error", "-show_entries", "stream=width", "-of", "csv=p=0", path}});
  // The line break after the number is kept, so callers compare with "300\n".
  return result.stdout_data;
}

std::string be32(std::uint32_t v) {
  // The cast to char keeps the low eight bits of each shifted value: 16 becomes the bytes 0, 0, 0,
  // 16.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A Vorbis comment's METADATA_BLOCK_PICTURE value (a FLAC picture block in Base64): the way Ogg
// files carry cover art, which ffmpeg's Ogg muxer cannot write from an image stream.
std::string ogg_picture_comment(const std::string& png) {
  // In order: picture type 3 (front cover), the 9 characters of the MIME type, an empty
  // description, width and height 16, 24 bits per pixel, no palette, then the data with its size.
  // The 16s must match the size of front_png().
  std::string block = be32(3) + be32(9) + "image/png" + be32(0) + be32(16) + be32(16) + be32(24) +
                      be32(0) + be32(static_cast<std::uint32_t>(png.size())) + png;
  // The encoder leaves out the padding, so '=' is added until the length is a multiple of four.
  std::string text = base64_encode_unpadded(
      std::span(reinterpret_cast<const unsigned char*>(block.data()), block.size()));
  while (text.size() % 4 != 0) text += '=';
  return text;
}

std::string hash_name(const std::string& picture) {
  // The name depends on the bytes alone, so files that carry the same picture share one cover. The
  // ending is .jpg even for a PNG.
  return hex_prefix_32(blake3_hash(picture)) + "_cover.jpg";
}

// Media files made on first use, once per test program (ctest runs each test on its own, so
// each test makes only what it reads).
class ProbeMediaTest : public ::testing::Test {
 protected:
  // The folder is static and outlives the single tests, so it is released once the last of them
  // has run.
  static void TearDownTestSuite() { media_.reset(); }

  static const std::string& front_png() { return picture("red", 16); }
  static const std::string& back_png() { return picture("blue", 8); }

  // The name selects the recipe in make_media. A file that exists is handed out again as it is, so
  // a test that wants to change one must work on a copy.
  static fs::path media(const std::string& name) {
    if (!media_) media_ = std::make_unique<test::TempDir>();
    const fs::path path = media_->path() / name;
    if (!fs::exists(path)) make_media(name, path);
    return path;
  }

  // New for each test, unlike the media folder, so checks for an empty cache or a single file hold
  // in whatever order tests run.
  test::TempDir cache_;

 private:
  // Also leaves the file <colour>.png in the media folder, which the recipes use as input. The map
  // is keyed by colour alone, so one colour must stay with one size. References into a std::map
  // stay valid as it grows.
  static const std::string& picture(const std::string& colour, int size) {
    static std::map<std::string, std::string> made;
    if (!made.contains(colour)) {
      if (!media_) media_ = std::make_unique<test::TempDir>();
      made[colour] = test::make_png(media_->path(), colour, size);
    }
    return made[colour];
  }

  static void make_media(const std::string& name, const fs::path& path) {
    const fs::path dir = path.parent_path();
    // Called for its side effect: red.png must exist before ffmpeg is given its name below.
    front_png();
    // Input 0 is the sound and input 1 the picture. Copying the stream keeps the PNG bytes as they
    // are, so tests can compare them, and attached_pic marks it as cover art and not as a video
    // track.
    const std::vector<std::string> with_front = {
        "-i",   dir / "red.png", "-map",           "0",           "-map", "1",
        "-c:v", "copy",          "-disposition:v", "attached_pic"};
    const std::vector<std::string> video = {"-f", "lavfi", "-i",
                                            "testsrc=size=320x240:rate=25:duration=2"};
    std::vector<std::string> args;
    if (name == "tagged.mp3") {
      args = concat({kSine, with_front, {"-c:a", "libmp3lame", "-id3v2_version", "3"}, kTags});
    } else if (name == "tagged.flac") {
      args = concat({kSine, with_front, kTags});
    } else if (name == "tagged.m4a") {
      args = concat({kSine, with_front, {"-c:a", "aac"}, kTags});
    } else if (name == "tagged.ogg") {
      args = concat({kSine,
                     {"-c:a", "libvorbis", "-metadata",
                      "METADATA_BLOCK_PICTURE=" + ogg_picture_comment(front_png())},
                     kTags});
    } else if (name == "tagged.opus") {
      // No picture goes in here or into the WAV file, and the test of the tags expects no cover
      // for either.
      args = concat({kSine, {"-c:a", "libopus"}, kTags});
    } else if (name == "tagged.wav") {
      args = concat({kSine, kTags});
    } else if (name == "bare.mp3") {
      args = concat({kSine, {"-map_metadata", "-1", "-write_id3v2", "0"}});
    } else if (name == "bare.flac") {
      args = concat({kSine, {"-map_metadata", "-1"}});
    } else if (name == "space title.mp3") {
      args = concat({kSine, {"-metadata", "title= "}});
    } else if (name == "two pictures.mp3") {
      // Writes blue.png, the first of the two pictures.
      back_png();
      // The back cover is mapped before the front cover, so order and picture type point to
      // different pictures.
      args = concat({kSine,
                     {"-i",
                      dir / "blue.png",
                      "-i",
                      dir / "red.png",
                      "-map",
                      "0",
                      "-map",
                      "1",
                      "-map",
                      "2",
                      "-c:v",
                      "copy",
                      "-disposition:v",
                      "attached_pic",
                      "-metadata:s:v:0",
                      "comment=Cover (back)",
                      "-metadata:s:v:1",
                      "comment=Cover (front)",
                      "-c:a",
                      "libmp3lame",
                      "-id3v2_version",
                      "3"},
                     kTags});
    } else if (name == "clip.mkv") {
      // The title lives in the audio stream, artist and album in the container.
      args = concat({video,
                     kSine,
                     {"-c:v", "mpeg4", "-c:a", "libvorbis", "-shortest"},
                     {"-metadata", "title=Container Title", "-metadata:s:a:0", "title=Stream Title",
                      "-metadata", "artist=Band", "-metadata", "album=Live"}});
    } else if (name == "stream title.mkv" || name == "untitled.mkv") {
      // Both files have neither a container title nor an artist or album. They differ in the audio
      // stream's title alone.
      args = concat({video, kSine, {"-c:v", "mpeg4", "-c:a", "libvorbis", "-shortest"}});
      if (name == "stream title.mkv")
        args = concat({args, {"-metadata:s:a:0", "title=Stream Title"}});
    } else if (name == "clip.mp4") {
      // There is no sound input, so the container is the only place for a title.
      args = concat(
          {video,
           {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-metadata", "title=Container Title"}});
    } else {
      // A misspelt name fails here with a clear message, before ffmpeg is run.
      throw std::logic_error("no recipe for " + name);
    }
    // The output comes last, after the options that apply to it.
    args.push_back(path);
    test::ffmpeg(std::move(args));
  }

  // Made by whichever of media() and picture() is called first.
  static inline std::unique_ptr<test::TempDir> media_;
};

TEST_F(ProbeMediaTest, AudioTagsDurationAndCover) {
  // 2.5 s of sound; MP3 counts whole frames of 1152 samples with the encoder's delay and padding
  // (97 frames), AAC in MP4 its 1024 priming samples.
  struct Case {
    const char* file;
    double duration;
    bool has_picture;
  };
  const Case cases[] = {
      {"tagged.mp3", 97 * 1152 / 44100.0, true},
      {"tagged.flac", 2.5, true},
      {"tagged.m4a", 2.5 + 1024 / 44100.0, true},
      {"tagged.ogg", 2.5, true},
      {"tagged.opus", 2.5, false},
      {"tagged.wav", 2.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const MediaProbe probe = probe_media(media(c.file), false, cache_.path());
    EXPECT_EQ(probe.title, "Song");
    EXPECT_EQ(probe.artist, "Singer");
    EXPECT_EQ(probe.album, "Record");
    // A millisecond is narrow enough to tell the 97 MP3 frames (111744 samples, about 2.534 s)
    // from the plain 2.5 s.
    EXPECT_NEAR(probe.duration_secs, c.duration, 0.001);
    if (c.has_picture) {
      // Stored as it was in the tag: PNG bytes under the .jpg name of their hash.
      ASSERT_TRUE(probe.album_art_path.has_value());
      EXPECT_EQ(*probe.album_art_path, cache_.path() / hash_name(front_png()));
      EXPECT_EQ(test::read_file(*probe.album_art_path), front_png());
    } else {
      EXPECT_EQ(probe.album_art_path, std::nullopt);
    }
  }
}

// A file opened once for its hash is probed from the bytes the hash read, or from its
// descriptor, with the same result as by its name.
TEST_F(ProbeMediaTest, AnOpenedFileProbesAsItsName) {
  for (const char* name : {"tagged.mp3", "tagged.flac", "tagged.m4a", "tagged.ogg", "tagged.opus",
                           "tagged.wav", "bare.mp3", "bare.flac", "two pictures.mp3"}) {
    SCOPED_TRACE(name);
    // Probed by name first, as the reference for both ways of probing the opened file.
    const MediaProbe by_name = probe_media(media(name), false, cache_.path());
    const UniqueFd file = open_regular_file(media(name));
    OpenedAudioFile opened{.fd = file.get(), .content = std::nullopt};
    // Fills in the content as a side effect; the hash itself is not needed here. The samples must
    // stay under a megabyte, as larger files are hashed without keeping their bytes.
    compute_open_file_hash(file.get(), fs::file_size(media(name)), &opened.content);
    ASSERT_TRUE(opened.content.has_value());
    EXPECT_EQ(probe_media(media(name), false, cache_.path(), &opened), by_name);
    // With the content gone, the probe has only the descriptor to read from.
    opened.content.reset();
    EXPECT_EQ(probe_media(media(name), false, cache_.path(), &opened), by_name);
  }
}

// An ID3v2 tag's title, artist and album are those of the tag's generic property map, also where
// several frames, several values or a user text frame (TXXX) stand for one of them.
TEST_F(ProbeMediaTest, Id3v2TextsAreThoseOfThePropertyMap) {
  using TagLib::ID3v2::TextIdentificationFrame;
  using TagLib::ID3v2::UserTextIdentificationFrame;
  // Makes one frame with all the values in it, unlike the cases that add two frames of the same
  // kind. The frame is freed by the tag it is added to.
  const auto text = [](const char* id, std::vector<const char*> values) {
    auto* frame = new TextIdentificationFrame(id, TagLib::String::UTF8);
    TagLib::StringList list;
    for (const char* value : values) list.append(TagLib::String(value, TagLib::String::UTF8));
    frame->setText(list);
    return frame;
  };
  const auto user = [](const char* description, const char* value) {
    return new UserTextIdentificationFrame(description, TagLib::StringList(value),
                                           TagLib::String::UTF8);
  };
  using Frames = std::vector<TagLib::ID3v2::Frame*>;
  // The frames are made by functions because a tag takes ownership of what it is given: each case
  // needs its own, made only when it runs.
  const std::vector<std::pair<const char*, std::function<Frames()>>> cases = {
      {"one of each",
       [&] {
         return Frames{text("TIT2", {"T"}), text("TPE1", {"A"}), text("TALB", {"B"})};
       }},
      {"several values",
       [&] {
         return Frames{text("TIT2", {"T1", "T2"}), text("TPE1", {"A1", "A2"})};
       }},
      {"two frames",
       [&] {
         return Frames{text("TALB", {"B1"}), text("TALB", {"B2"})};
       }},
      {"an empty value",
       [&] {
         return Frames{text("TIT2", {""}), text("TIT2", {"T"})};
       }},
      {"user title only",
       [&] {
         return Frames{user("TITLE", "U"), text("TPE1", {"A"})};
       }},
      {"user title first",
       [&] {
         // The description is written "Title" here and "TITLE" elsewhere, so the case of the
         // letters is covered as well.
         return Frames{user("Title", "U"), text("TIT2", {"T"})};
       }},
      {"user title after",
       [&] {
         return Frames{text("TIT2", {"T"}), user("TITLE", "U")};
       }},
      {"other user text",
       [&] {
         return Frames{user("MOOD", "calm"), text("TIT2", {"T"})};
       }},
      {"none", [&] { return Frames{}; }},
  };
  test::TempDir dir;
  for (const auto& [name, frames] : cases) {
    SCOPED_TRACE(name);
    const fs::path path = dir / (std::string(name) + ".mp3");
    // Starts from a file without these tags, so the frames of the case are the only source of the
    // texts.
    fs::copy_file(media("bare.mp3"), path);
    {
      // The block closes the file after saving, before it is opened again for reading.
      TagLib::MPEG::File file(path.c_str());
      // The argument true creates the tag if the file has none.
      for (TagLib::ID3v2::Frame* frame : frames()) file.ID3v2Tag(true)->addFrame(frame);
      ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2));
    }
    // Opened again, so the expected texts come from what was saved and not from the frames in
    // memory.
    TagLib::MPEG::File file(path.c_str());
    const TagLib::Tag* tag = file.ID3v2Tag(true);
    const TagLib::PropertyMap map = tag->properties();
    // The first value of a key, or an empty string when the key is absent or has no values.
    const auto first = [&](const char* key) {
      return map.contains(key) && !map[key].isEmpty() ? map[key].front().to8Bit(true)
                                                      : std::string();
    };
    // Called directly, because probe_media would put the file name or "Unknown Artist" in place of
    // empty texts.
    const RawProbe probe = read_audio_tags(path);
    EXPECT_EQ(probe.title, first("TITLE"));
    EXPECT_EQ(probe.artist, first("ARTIST"));
    EXPECT_EQ(probe.album, first("ALBUM"));
  }
}

// Among frames of every other kind, before and after them, an MP3 file's title, artist, album
// and picture are read from ID3v2 tags of each version, as the tag reader reads them itself.
TEST_F(ProbeMediaTest, Id3v2ShownFramesAmongOthersInEveryVersion) {
  const std::string picture = front_png();
  // Version 2.4 stores sizes with seven bits per byte, version 2.3 with eight. 300 is 1 * 256 + 44
  // in the one and 2 * 128 + 44 in the other, so reading a size the wrong way would miss the next
  // frame.
  const std::string long_text(300, 'x');  // a size whose bytes differ between the versions
  test::TempDir dir;
  std::vector<fs::path> files;
  for (const TagLib::ID3v2::Version version : {TagLib::ID3v2::v3, TagLib::ID3v2::v4}) {
    const fs::path path = dir / (version == TagLib::ID3v2::v3 ? "v3.mp3" : "v4.mp3");
    fs::copy_file(media("bare.mp3"), path);
    TagLib::MPEG::File file(path.c_str());
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    const auto text = [&](const char* id, const std::string& value) {
      auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
      frame->setText(TagLib::String(value, TagLib::String::UTF8));
      tag->addFrame(frame);
    };
    text("TCON", long_text);
    text("TRCK", "3");
    // A user text named TITLE stands before the real title frame, yet the title must still come
    // out as "T".
    tag->addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(
        "TITLE", TagLib::StringList(long_text.c_str()), TagLib::String::UTF8));
    text("TIT2", "T");
    text("TSSE", long_text);
    text("TPE1", "A");
    auto* apic = new TagLib::ID3v2::AttachedPictureFrame;
    apic->setPicture(TagLib::ByteVector(picture.data(), static_cast<unsigned>(picture.size())));
    tag->addFrame(apic);
    text("TALB", "B");
    text("TYER", "1999");
    // The version decides the layout on disk, so the same frames are written once in each form.
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, version));
    files.push_back(path);
  }
  {
    // The reader writes no version 2.2 tag: this one is made by hand, its three-letter frames
    // renamed by the reader as it reads them.
    const auto frame = [](std::string id, const std::string& data) {
      // A version 2.2 frame has a three-letter name and a three-byte size, high byte first, with
      // no flags. The title's data, a zero byte and "T", gives the size bytes 0, 0, 2.
      const auto size = data.size();
      return id + char(size >> 16) + char((size >> 8) & 0xff) + char(size & 0xff) + data;
    };
    // The zero byte before each text names its encoding, Latin-1. The picture frame has the
    // encoding, the format "PNG", type 3 for a front cover, an empty description closed by a zero
    // byte, and then the image.
    const std::string frames =
        frame("TCO", std::string(1, '\0') + long_text) + frame("TT2", std::string(1, '\0') + "T") +
        frame("TRK", std::string(1, '\0') + "3") + frame("TP1", std::string(1, '\0') + "A") +
        frame("PIC", std::string(1, '\0') + "PNG" + char(3) + std::string(1, '\0') + picture) +
        frame("TAL", std::string(1, '\0') + "B");
    const auto size = frames.size();
    std::string header = "ID3";
    // Version 2, revision 0 and no flags, followed by the size of all frames in four bytes of
    // seven bits each: 300 would be 0, 0, 2, 44.
    header += {char(2),
               char(0),
               char(0),
               char((size >> 21) & 0x7f),
               char((size >> 14) & 0x7f),
               char((size >> 7) & 0x7f),
               char(size & 0x7f)};
    files.push_back(dir / "v2.mp3");
    // The tag has to stand in front of the sound data, at the very start of the file.
    test::write_file(files.back(), header + frames + test::read_file(media("bare.mp3")));
  }
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    TagLib::MPEG::File file(path.c_str());
    ASSERT_TRUE(file.hasID3v2Tag());
    const TagLib::Tag* tag = file.ID3v2Tag();
    const RawProbe probe = read_audio_tags(path);
    EXPECT_EQ(probe.title, "T");
    EXPECT_EQ(probe.artist, "A");
    EXPECT_EQ(probe.album, "B");
    EXPECT_EQ(probe.picture, picture);
    // The fixed values above show that the result is right; these show that it also agrees with
    // TagLib's own accessors.
    EXPECT_EQ(probe.title, tag->title().to8Bit(true));
    EXPECT_EQ(probe.artist, tag->artist().to8Bit(true));
    EXPECT_EQ(probe.album, tag->album().to8Bit(true));
  }
}

TEST_F(ProbeMediaTest, AudioWithoutTagsFallsBackToTheFileName) {
  for (const char* file : {"bare.mp3", "bare.flac"}) {
    SCOPED_TRACE(file);
    const MediaProbe probe = probe_media(media(file), false, cache_.path());
    EXPECT_EQ(probe.title, "bare");
    EXPECT_EQ(probe.artist, "Unknown Artist");
    EXPECT_EQ(probe.album, "Unknown Album");
    EXPECT_EQ(probe.album_art_path, std::nullopt);
    // Comparing with a std::string compares the text; two char pointers would compare addresses.
    EXPECT_NEAR(probe.duration_secs, file == std::string("bare.mp3") ? 97 * 1152 / 44100.0 : 2.5,
                0.001);
  }
  // Without a picture nothing may be stored.
  EXPECT_TRUE(fs::is_empty(cache_.path()));
}

TEST_F(ProbeMediaTest, TitleOfOneSpaceIsKept) {
  // One space is not an empty title, so the file name does not replace it.
  EXPECT_EQ(probe_media(media("space title.mp3"), false, cache_.path()).title, " ");
}

TEST_F(ProbeMediaTest, FirstPictureIsTheCoverWhateverItsType) {
  const MediaProbe probe = probe_media(media("two pictures.mp3"), false, cache_.path());
  ASSERT_TRUE(probe.album_art_path.has_value());
  // The back cover comes first in the file and wins over the one marked as front cover.
  EXPECT_EQ(test::read_file(*probe.album_art_path), back_png());
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_.path()), fs::directory_iterator()), 1);
}

TEST_F(ProbeMediaTest, ExistingCoverIsNeitherRewrittenNorCompared) {
  const fs::path existing = cache_.path() / hash_name(front_png());
  // The planted bytes do not match the hash in the name. They stay, since a file of that name is
  // taken as the stored cover without a look inside.
  test::write_file(existing, "older bytes");
  const MediaProbe probe = probe_media(media("tagged.flac"), false, cache_.path());
  EXPECT_EQ(probe.album_art_path, existing);
  EXPECT_EQ(test::read_file(existing), "older bytes");
}

TEST_F(ProbeMediaTest, CoverThatCannotBeWrittenKeepsTheTags) {
  // The cache folder does not exist, so the cover cannot be stored. That costs only the cover; the
  // tags and the length are still reported.
  const MediaProbe probe = probe_media(media("tagged.mp3"), false, cache_.path() / "missing");
  EXPECT_EQ(probe.title, "Song");
  EXPECT_EQ(probe.artist, "Singer");
  EXPECT_EQ(probe.album, "Record");
  EXPECT_GT(probe.duration_secs, 2.4);
  EXPECT_EQ(probe.album_art_path, std::nullopt);
}

TEST_F(ProbeMediaTest, UnreadableAudioFails) {
  test::TempDir dir;
  // A fixed seed gives the same noise in every run.
  std::mt19937 rng(42);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(rng() & 0xff);
  test::write_file(dir / "noise.mp3", noise);
  test::write_file(dir / "noise.flac", noise);
  test::write_file(dir / "notes.xyz", "not audio");
  test::write_file(dir / "bad\xff.xyz", "not audio");
  struct Case {
    fs::path path;
    std::string message;
  };
  // The same noise is refused with different words by its ending: as MP3 it has no audio stream,
  // as FLAC it is an unknown or damaged file.
  const Case cases[] = {
      {dir / "noise.mp3",
       "failed reading " + (dir / "noise.mp3").string() + ": no audio stream found"},
      {dir / "noise.flac",
       "failed reading " + (dir / "noise.flac").string() + ": unknown format or damaged file"},
      {dir / "notes.xyz",
       "failed reading " + (dir / "notes.xyz").string() + ": unknown format or damaged file"},
      // The path is shown as text: a byte that is not UTF-8 becomes U+FFFD.
      {dir / "bad\xff.xyz",
       "failed reading " + (dir / "bad\uFFFD.xyz").string() + ": unknown format or damaged file"},
      {dir / "missing.mp3", "failed reading " + (dir / "missing.mp3").string() +
                                ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      probe_media(c.path, false, cache_.path());
      ADD_FAILURE() << "expected an error";
    } catch (const CoreError& error) {
      // Even the missing file is reported as a plain message, with the system's reason inside its
      // text.
      EXPECT_EQ(error.kind(), CoreError::Kind::Message);
      EXPECT_EQ(error.what(), c.message);
    }
  }
  EXPECT_TRUE(fs::is_empty(cache_.path()));
}

TEST_F(ProbeMediaTest, VideoThroughTheVendorFfmpeg) {
  // Must stay alive while videos are probed, since it provides the vendor folder with ffmpeg.
  test::DataDirWithFfmpeg data;
  struct Case {
    const char* file;
    const char* title;
    const char* artist;
    const char* album;
  };
  const Case cases[] = {
      // The container's title comes first, then the audio stream's, then the file stem.
      {"clip.mkv", "Container Title", "Band", "Live"},
      {"clip.mp4", "Container Title", "Unknown Artist", "Unknown Album"},
      {"stream title.mkv", "Stream Title", "Unknown Artist", "Unknown Album"},
      {"untitled.mkv", "untitled", "Unknown Artist", "Unknown Album"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const MediaProbe probe = probe_media(media(c.file), true, cache_.path());
    EXPECT_EQ(probe.title, c.title);
    EXPECT_EQ(probe.artist, c.artist);
    EXPECT_EQ(probe.album, c.album);
    // ffmpeg prints the duration in hundredths.
    EXPECT_NEAR(probe.duration_secs, ffprobe_duration(media(c.file)), 0.005);
    ASSERT_TRUE(probe.album_art_path.has_value());
    const std::string jpeg = test::read_file(*probe.album_art_path);
    // A JPEG file starts with these three bytes, so the cover really was made as a JPEG.
    EXPECT_TRUE(jpeg.starts_with("\xFF\xD8\xFF"));
    // The bytes of a video's cover are not known beforehand, so the name is checked against the
    // hash of the file's own content.
    EXPECT_EQ(probe.album_art_path->filename(), hash_name(jpeg));
    // The cover is 300 pixels wide, scaled down from the video's 320.
    EXPECT_EQ(ffprobe_width(*probe.album_art_path), "300\n");
  }
}

TEST_F(ProbeMediaTest, VideoWithoutVendorFfmpegFails) {
  test::DataDirWithFfmpeg data(/*with_ffmpeg=*/false);
  try {
    // The sample itself is made with the system's ffmpeg, so only the probe feels that the vendor
    // folder has none.
    probe_media(media("clip.mkv"), true, cache_.path());
    FAIL() << "expected an error";
  } catch (const CoreError& error) {
    // The missing program is reported as a failure to read the video, so the message carries the
    // video's name.
    EXPECT_EQ(std::string(error.what()), "failed reading " + media("clip.mkv").string() +
                                             ": No such file or directory (os error 2)");
  }
  EXPECT_TRUE(fs::is_empty(cache_.path()));
}

TEST_F(ProbeMediaTest, OnlyRegularFilesAreRead) {
  test::DataDirWithFfmpeg data;
  test::TempDir dir;
  for (const char* name : {"fifo.mp3", "fifo.mkv"}) {
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
  }
  // The links end in media suffixes but lead to a device that never ends, so the type of the
  // target has to decide and not the name.
  fs::create_symlink("/dev/zero", dir / "zero.mp3");
  fs::create_symlink("/dev/zero", dir / "zero.mkv");
  fs::create_directory(dir / "folder.mkv");
  struct Case {
    const char* name;
    bool is_video;
  };
  const Case cases[] = {{"fifo.mp3", false},
                        {"fifo.mkv", true},
                        {"zero.mp3", false},
                        {"zero.mkv", true},
                        {"folder.mkv", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    // The call runs on a detached thread that may outlive this loop step, so the lambda copies
    // what it needs.
    EXPECT_EQ(test::error_without_blocking(path,
                                           [path, is_video = c.is_video, cache = cache_.path()] {
                                             probe_media(path, is_video, cache);
                                           }),
              "failed reading " + path.string() + ": not a regular file");
  }
  EXPECT_TRUE(fs::is_empty(cache_.path()));
}

// ffmpeg echoes its input's name in the description that is parsed; the name must not count.
TEST_F(ProbeMediaTest, AFileNameCannotChangeWhatAVideoProbeReports) {
  test::DataDirWithFfmpeg data;
  test::TempDir dir;
  // The line breaks make parts of the name look like lines of a description. If they were parsed,
  // the probe would report more than twelve hours and the title "Forged".
  const std::string forged =
      "x\n  Duration: 12:34:56.00, start: 0.000000\n    title : Forged\n"
      "    artist : Forger\n  Stream #0:0: Audio: mp3\n      title : Forged too\n.mp4";
  std::mt19937 rng(7);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(rng() & 0xff);
  // The content is noise, so any length or title reported could come only from the name.
  test::write_file(dir / forged, noise);
  try {
    const MediaProbe probe = probe_media(dir / forged, true, cache_.path());
    ADD_FAILURE() << "probed as " << probe.duration_secs << " s titled " << probe.title;
  } catch (const CoreError& error) {
    // The message ends with the path and gives no further reason.
    EXPECT_EQ(error.what(), "failed reading " + (dir / forged).string());
  }

  // A real video under such a name reports what it holds.
  fs::copy_file(media("clip.mkv"), dir / (forged + ".mkv"));
  const MediaProbe probe = probe_media(dir / (forged + ".mkv"), true, cache_.path());
  EXPECT_EQ(probe.title, "Container Title");
  EXPECT_EQ(probe.artist, "Band");
  EXPECT_NEAR(probe.duration_secs, ffprobe_duration(media("clip.mkv")), 0.005);
}

// A stand-in ffmpeg that prints a fixed description, for outputs real files do not produce.
fs::path fake_ffmpeg(const test::TempDir& dir, const std::string& description) {
  const fs::path script = dir / "ffmpeg";
  // Writes to the error stream, where ffmpeg prints its description, and exits with 1 as ffmpeg
  // does when it is given no output file. The text stands in single quotes in the script, so it
  // must not contain one itself.
  test::write_file(script, "#!/bin/sh\nprintf '%s' '" + description + "' >&2\nexit 1\n");
  // Without the execute permission the script could not be started.
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST_F(ProbeMediaTest, VideoDescriptionEdgeCases) {
  test::TempDir dir;
  const fs::path video = dir / "My Clip.webm";
  test::write_file(video, "not inspected by the stand-in");

  // Without a "Duration:" line the probe fails, and nothing is written.
  try {
    detail::probe_media_with(video, true, cache_.path(), fake_ffmpeg(dir, "  Stream #0:0\n"));
    ADD_FAILURE() << "expected an error";
  } catch (const CoreError& error) {
    EXPECT_EQ(std::string(error.what()), "failed reading " + video.string());
  }

  // A length that reads as infinity is stored as 0; N/A is 0 and still counts as found.
  for (const char* duration : {"1e400:00:00.00", "N/A"}) {
    SCOPED_TRACE(duration);
    // 1e400 is larger than a double can hold and reads as infinity, which must not reach the
    // stored length.
    const std::string text = std::string("  Duration: ") + duration + ", start: 0\n";
    const MediaProbe probe =
        detail::probe_media_with(video, true, cache_.path(), fake_ffmpeg(dir, text));
    EXPECT_EQ(probe.duration_secs, 0.0);
    // The description has no title, so the file name without its ending is used, with its space
    // kept.
    EXPECT_EQ(probe.title, "My Clip");
    // The stand-in's cover run writes nothing and exits with an error: no cover.
    EXPECT_EQ(probe.album_art_path, std::nullopt);
  }
  EXPECT_TRUE(fs::is_empty(cache_.path()));
}

}  // namespace
}  // namespace quill::core
