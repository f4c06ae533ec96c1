#include "media/media_fixtures.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/process.hpp"

namespace quill::test {

void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
  const core::ProcessResult result = core::run_process(core::ProcessSpec{
      .program = kSystemFfmpeg, .args = std::move(args), .timeout = std::chrono::seconds(120)});
  if (!result.succeeded()) throw std::runtime_error("ffmpeg failed: " + result.stderr_data);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string make_png(const std::filesystem::path& dir, const std::string& colour, int size) {
  const auto path = dir / (colour + ".png");
  const std::string dims = std::to_string(size) + "x" + std::to_string(size);
  ffmpeg({"-f", "lavfi", "-i", "color=c=" + colour + ":s=" + dims, "-frames:v", "1", path});
  return read_file(path);
}

DataDirWithFfmpeg::DataDirWithFfmpeg(bool with_ffmpeg)
    : env_("QUILLBORANT_DATA_PATH", dir_.path().string()) {
  if (with_ffmpeg) {
    std::filesystem::create_directories(dir_ / "vendor");
    std::filesystem::create_symlink(kSystemFfmpeg, dir_ / "vendor" / "ffmpeg");
  }
}

}  // namespace quill::test
