#include "media/audio_tags.hpp"

#include <sys/stat.h>
#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/tiostream.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core_error/core_error.hpp"
#include "media/utf8_lossy.hpp"
#include "platform/file_io.hpp"

namespace quill::core {

namespace {

CoreError read_failure(const std::filesystem::path& path, std::string_view cause) {
  return CoreError::message("failed reading " + path_display(path) + ": " + std::string(cause));
}

std::string bytes_of(const TagLib::ByteVector& data) {
  return std::string(data.data(), data.size());
}

// The tag chosen for a file, and the pictures that belong to that tag.
struct ChosenTag {
  TagLib::Tag* tag = nullptr;
  std::optional<std::string> picture;
};

std::optional<std::string> first_picture(TagLib::ID3v2::Tag* tag) {
  const auto& frames = tag->frameListMap();
  const auto it = frames.find("APIC");
  if (it == frames.end()) return std::nullopt;
  for (TagLib::ID3v2::Frame* frame : it->second) {
    if (const auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
      return bytes_of(apic->picture());
    }
  }
  return std::nullopt;
}

std::optional<std::string> first_picture(TagLib::Ogg::XiphComment* tag) {
  const auto pictures = tag->pictureList();
  if (pictures.isEmpty()) return std::nullopt;
  return bytes_of(pictures.front()->data());
}

ChosenTag id3v2(TagLib::ID3v2::Tag* tag) {
  return {tag, first_picture(tag)};
}

ChosenTag choose_mpeg(TagLib::MPEG::File& file) {
  if (file.hasID3v2Tag()) return id3v2(file.ID3v2Tag());
  if (file.hasAPETag()) return {file.APETag(), std::nullopt};
  if (file.hasID3v1Tag()) return {file.ID3v1Tag(), std::nullopt};
  return {};
}

ChosenTag choose_flac(TagLib::FLAC::File& file) {
  if (file.hasXiphComment()) {
    // FLAC keeps its pictures in metadata blocks of their own; they belong with the comment.
    const auto blocks = file.pictureList();
    if (!blocks.isEmpty()) return {file.xiphComment(), bytes_of(blocks.front()->data())};
    return {file.xiphComment(), first_picture(file.xiphComment())};
  }
  if (file.hasID3v2Tag()) return id3v2(file.ID3v2Tag());
  if (file.hasID3v1Tag()) return {file.ID3v1Tag(), std::nullopt};
  return {};
}

ChosenTag choose_mp4(TagLib::MP4::File& file) {
  TagLib::MP4::Tag* tag = file.tag();
  if (tag == nullptr) return {};
  if (tag->contains("covr")) {
    const auto covers = tag->item("covr").toCoverArtList();
    if (!covers.isEmpty()) return {tag, bytes_of(covers.front().data())};
  }
  return {tag, std::nullopt};
}

ChosenTag choose_asf(TagLib::ASF::File& file) {
  TagLib::ASF::Tag* tag = file.tag();
  if (tag == nullptr) return {};
  const auto& attributes = tag->attributeListMap();
  const auto it = attributes.find("WM/Picture");
  if (it != attributes.end() && !it->second.isEmpty()) {
    return {tag, bytes_of(it->second.front().toPicture().picture())};
  }
  return {tag, std::nullopt};
}

ChosenTag choose_wav(TagLib::RIFF::WAV::File& file) {
  if (file.hasID3v2Tag()) return id3v2(file.ID3v2Tag());
  if (file.hasInfoTag()) return {file.InfoTag(), std::nullopt};
  return {};
}

ChosenTag choose_tag(TagLib::File* file) {
  if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) return choose_mpeg(*f);
  if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) return choose_flac(*f);
  if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) return choose_mp4(*f);
  if (auto* f = dynamic_cast<TagLib::ASF::File*>(file)) return choose_asf(*f);
  if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) return choose_wav(*f);
  if (auto* f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    if (f->hasID3v2Tag()) return id3v2(f->tag());
    return {};
  }
  if (dynamic_cast<TagLib::Ogg::File*>(file) != nullptr) {
    // Every Ogg format of the reader (Vorbis, Opus, Speex, FLAC) carries one Xiph comment.
    if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag())) {
      return {xiph, first_picture(xiph)};
    }
  }
  return {file->tag(), std::nullopt};
}

// An opened file as the tag reader reads it, under the file's own name: the reader picks the
// format by the name's extension, and reads the file we checked rather than whatever the name
// leads to by then. A tag reader asks for many small pieces and moves about the file between
// them; each of those would be a system call on a plain file stream. Here the reads come from
// the file's whole content when the caller has read it already, else from a window of the file
// kept in memory, filled by one pread at a time. Read only: every write is refused by readOnly().
class ReadOnlyStream final : public TagLib::IOStream {
 public:
  ReadOnlyStream(const OpenedAudioFile& file, const std::filesystem::path& path)
      : fd_(file.fd), name_(path.native()) {
    if (file.content) {
      whole_ = true;
      window_view_ = *file.content;
      size_ = static_cast<long>(file.content->size());
    } else {
      struct stat info {};
      size_ = ::fstat(fd_, &info) == 0 ? static_cast<long>(info.st_size) : 0;
    }
  }

  TagLib::FileName name() const override { return name_.c_str(); }
  bool readOnly() const override { return true; }
  bool isOpen() const override { return true; }
  long tell() const override { return position_; }
  long length() override { return size_; }

  void seek(long offset, Position from) override {
    const long base = from == Beginning ? 0 : from == Current ? position_ : size_;
    if (base + offset >= 0) position_ = base + offset;
  }

  TagLib::ByteVector readBlock(unsigned long length) override {
    if (length == 0 || position_ >= size_) return {};
    const auto wanted = static_cast<std::size_t>(
        std::min<unsigned long>(length, static_cast<unsigned long>(size_ - position_)));
    if (!whole_ && wanted > kWindow) {
      TagLib::ByteVector block(static_cast<unsigned int>(wanted), 0);
      const ssize_t got = ::pread(fd_, block.data(), wanted, position_);
      if (got <= 0) return {};
      block.resize(static_cast<unsigned int>(got));
      position_ += got;
      return block;
    }
    if (!whole_ &&
        (position_ < window_start_ || position_ + static_cast<long>(wanted) >
                                          window_start_ + static_cast<long>(window_view_.size()))) {
      window_.resize(kWindow);
      const ssize_t got = ::pread(fd_, window_.data(), kWindow, position_);
      window_view_ = std::string_view(window_.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
      window_start_ = position_;
    }
    const auto from = static_cast<std::size_t>(position_ - window_start_);
    const std::size_t count =
        std::min(wanted, window_view_.size() - std::min(from, window_view_.size()));
    position_ += static_cast<long>(count);
    return TagLib::ByteVector(window_view_.data() + from, static_cast<unsigned int>(count));
  }

  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  void truncate(long) override {}

 private:
  static constexpr std::size_t kWindow = 64 * 1024;

  int fd_;
  std::string name_;
  bool whole_ = false;
  long size_ = 0;
  long position_ = 0;
  std::vector<char> window_;
  std::string_view window_view_;  // the whole content, or the part of window_ read
  long window_start_ = 0;
};

// The ID3v2 frames that a song takes its values from: title, artist, album and picture. Every
// other frame is kept as the reader keeps a frame it does not know, its bytes unparsed: reading
// the texts of frames that nothing here looks at was a good part of reading an MP3 file's tags.
// The reader's own checks and renamings of old frame names come first, as for every frame.
template <class Member>
struct ParameterOf;
template <class Result, class Class, class Parameter>
struct ParameterOf<Result (Class::*)(Parameter) const> {
  using type = Parameter;
};

class ShownFramesOnly final : public TagLib::ID3v2::FrameFactory {
  // The frame header's name is the reader's own (only its factory may spell it); the type
  // comes from the call that this factory replaces.
  using FrameHeader = ParameterOf<decltype(&ShownFramesOnly::updateFrame)>::type;

 protected:
  bool updateFrame(FrameHeader header) const override {
    if (!FrameFactory::updateFrame(header)) return false;
    const TagLib::ByteVector& id = header->frameID();
    // A version 2.2 picture keeps its old name here: the reader renames it as it reads it.
    return id == "TIT2" || id == "TPE1" || id == "TALB" || id == "APIC" || id == "PIC";
  }
};

bool has_mp3_name(const std::filesystem::path& path) {
  const std::string& name = path.native();
  if (name.size() < 4) return false;
  std::string ending = name.substr(name.size() - 4);
  for (char& c : ending) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ending == ".mp3";
}

}  // namespace

RawProbe read_audio_tags(const std::filesystem::path& path) {
  // The reader says only whether it could read the file; opening it here first turns the
  // common I/O failures (missing file, no permission) into the system's own message, and keeps
  // a FIFO or a device from blocking the reader.
  UniqueFd file;
  try {
    file = open_regular_file(path);
  } catch (const CoreError& error) {
    throw read_failure(path, error.what());
  }
  return read_audio_tags(path, OpenedAudioFile{.fd = file.get(), .content = std::nullopt});
}

RawProbe read_audio_tags(const std::filesystem::path& path, const OpenedAudioFile& file) {
  ReadOnlyStream stream(file, path);
  // An MP3 file, the most common kind, is read with the frames a song takes; one that this
  // reading finds damaged is read again as any other file, so that it fails as it always has.
  ShownFramesOnly frames;
  std::unique_ptr<TagLib::MPEG::File> mp3;
  if (has_mp3_name(path)) {
    mp3 = std::make_unique<TagLib::MPEG::File>(&stream, &frames, true,
                                               TagLib::AudioProperties::Average);
    if (!mp3->isValid()) mp3.reset();
  }
  std::optional<TagLib::FileRef> ref;
  if (!mp3) ref.emplace(&stream, true, TagLib::AudioProperties::Average);
  TagLib::File* const tagged = mp3 ? mp3.get() : ref->file();
  // The reader hands back no file both for a format it does not know and for a damaged file.
  if (tagged == nullptr || !tagged->isValid()) {
    throw read_failure(path, "unknown format or damaged file");
  }

  // The reader takes any file named .mp3 as MPEG and only finds no frames in it: a file in
  // which it finds no audio stream is as damaged as one it refuses.
  const TagLib::AudioProperties* properties = tagged->audioProperties();
  if (properties == nullptr || properties->sampleRate() <= 0) {
    throw read_failure(path, "no audio stream found");
  }
  RawProbe probe;
  probe.duration_secs = properties->lengthInMilliseconds() / 1000.0;
  ChosenTag chosen = choose_tag(tagged);
  if (chosen.tag != nullptr) {
    // The texts that the tag's generic property map (TagLib::Tag::properties(), which the base
    // class pointer calls) is made of, without the rest of that map: comment, genre (which an
    // ID3v2 tag looks up), year and track.
    probe.title = chosen.tag->title().to8Bit(true);
    probe.artist = chosen.tag->artist().to8Bit(true);
    probe.album = chosen.tag->album().to8Bit(true);
    probe.picture = std::move(chosen.picture);
  }
  return probe;
}

}  // namespace quill::core
