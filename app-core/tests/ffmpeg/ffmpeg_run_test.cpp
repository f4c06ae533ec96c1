/*
 * Checks the command lines built for ffmpeg jobs, the number and status texts that go into them or
 * their errors, and the messages of failed runs. A shell script in a temporary directory takes the
 * place of ffmpeg: program() writes it, run_ffmpeg_program() starts it with a job, and argv()
 * reads back the arguments it recorded. That order matters, since the argument file exists only
 * after a run. The first two tests call the text functions directly and start no process.
 */
#include "ffmpeg/ffmpeg_run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core_error/core_error.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

// Small codes are printed in decimal. 0xC0000005 becomes the negative int -1073741819 after the
// cast, and is expected as the hexadecimal form of its 32 bits.
TEST(FfmpegText, ExitStatus) {
  struct Case {
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {255, "exit code: 255"},
      {static_cast<int>(0xC0000005u), "exit code: 0xc0000005"},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_status_text(c.code), c.text) << c.code;
}

TEST(FfmpegText, ShortestDecimal) {
  // A whole number is printed without a point or trailing zero.
  EXPECT_EQ(shortest_decimal(1.0), "1");
  EXPECT_EQ(shortest_decimal(0.9), "0.9");
  EXPECT_EQ(shortest_decimal(1.3), "1.3");
  // This value needs 17 significant digits to be told apart from its neighbours; the six digits of
  // default stream output would change the pitch.
  EXPECT_EQ(shortest_decimal(std::pow(2.0, 1.0 / 12.0)), "1.0594630943592953");
  // Reading the text back has to give the identical double, so exact equality is intended here.
  EXPECT_EQ(std::stod(shortest_decimal(std::pow(2.0, -5.0 / 12.0))), std::pow(2.0, -5.0 / 12.0));
}

// A stand-in for ffmpeg that writes its arguments, one per line, beside itself and exits with
// the given code.
class FakeFfmpeg : public ::testing::Test {
 protected:
  fs::path program(int exit_code) {
    const fs::path script = dir_ / "ffmpeg";
    // The quoted "$@" keeps an argument with spaces, such as "/v/a b.mkv", on one line. The
    // redirection truncates argv, so each run replaces the list of the one before. The stream is a
    // temporary that closes at the end of this statement, so the script is complete before it is
    // made executable and run.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                          << (dir_ / "argv").string() << "'\necho 'broken input' >&2\nexit "
                          << exit_code << "\n";
    ::chmod(script.c_str(), 0755);
    return script;
  }
  std::vector<std::string> argv() const {
    std::ifstream in(dir_ / "argv");
    std::vector<std::string> lines;
    // One line stands for one argument, so an argument that contained a newline would be read back
    // as two.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Catches only CoreError; any other exception leaves the helper and fails the test.
  std::string error_of(const fs::path& program, const FfmpegJob& job) {
    try {
      run_ffmpeg_program(program, job);
    } catch (const CoreError& error) {
      return error.what();
    }
    return "(no error)";
  }

  // GoogleTest builds a new fixture for each test, so scripts and recorded arguments do not carry
  // over.
  test::TempDir dir_;
};

TEST_F(FakeFfmpeg, RunsEachFormWithItsArguments) {
  // The expected absolute paths are built from this directory, so it must not change before the
  // jobs are built and run.
  const fs::path cwd = fs::current_path();
  struct Case {
    FfmpegJob job;
    std::vector<std::string> argv;
  };
  // The first row traces the filter text: a pitch of 2^(1/12) and a tempo of 1.5 become
  // "rubberband=pitch=1.0594630943592953:tempo=1.5". The input files need not exist, as the script
  // only records their names.
  const std::vector<Case> cases = {
      {rubberband_job("/c/in.mp3", "/c/out.mp3", std::pow(2.0, 1.0 / 12.0), 1.5),
       {"-y", "-i", "/c/in.mp3", "-af", "rubberband=pitch=1.0594630943592953:tempo=1.5", "-c:a",
        "libmp3lame", "-q:a", "2", "-v", "error", "/c/out.mp3"}},
      // A relative name that looks like an option or a protocol reaches ffmpeg as a path.
      {ogg_to_mp3_job("-i.ogg", "concat:x.mp3"),
       {"-y", "-i", (cwd / "-i.ogg").string(), "-c:a", "libmp3lame", "-q:a", "2", "-v", "error",
        (cwd / "concat:x.mp3").string()}},
      {playable_video_job("/v/a b.mkv", "/v/out.tmp.mp4"), {"-y",         "-i",
                                                            "/v/a b.mkv", "-c:v",
                                                            "libx264",    "-preset",
                                                            "veryfast",   "-crf",
                                                            "23",         "-pix_fmt",
                                                            "yuv420p",    "-movflags",
                                                            "+faststart", "-c:a",
                                                            "aac",        "-b:a",
                                                            "160k",       "-ac",
                                                            "2",          "-ar",
                                                            "48000",      "-sn",
                                                            "-dn",        "-v",
                                                            "error",      "/v/out.tmp.mp4"}},
  };
  const fs::path fake = program(0);
  for (const auto& c : cases) {
    // The run has to come first, because it writes the file that argv() reads on the next line.
    EXPECT_EQ(error_of(fake, c.job), "(no error)");
    EXPECT_EQ(argv(), c.argv);
  }
}

// Each job form has its own wording in front of the status, while the exit code 3 of the script is
// formatted the same way in all three.
TEST_F(FakeFfmpeg, FailuresNameTheRunAndTheStatus) {
  const fs::path fake = program(3);
  EXPECT_EQ(error_of(fake, rubberband_job("/a", "/b", 1.0, 1.0)),
            "ffmpeg rubberband failed with status exit code: 3");
  EXPECT_EQ(error_of(fake, ogg_to_mp3_job("/a", "/b")), "ffmpeg exited with status exit code: 3");
  EXPECT_EQ(error_of(fake, playable_video_job("/a", "/b")),
            "ffmpeg playable-video transcode failed with status exit code: 3");
  // No file of this name was created, so the program cannot start and the system's error text
  // appears in place of an exit status.
  EXPECT_EQ(error_of(dir_ / "missing", ogg_to_mp3_job("/a", "/b")),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quill::core
