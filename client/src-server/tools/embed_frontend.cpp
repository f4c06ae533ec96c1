// embed_frontend <output.cpp> <dist folder>
// Writes the C++ source of builtin_frontend_files(): every file below the front end's build
// folder, compressed as raw DEFLATE, sorted by name. While the folder holds no index.html (the
// front end has not been built), a small placeholder page is embedded instead.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPlaceholder =
    "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Quillborant</title>\n</head>\n<body>\n<h1>Quillborant</h1>\n"
    "<p>This build carries no front end yet. Run <code>npm run build</code> in "
    "<code>client/</code> and build the program again.</p>\n</body>\n</html>\n";

// Compresses in a single call. The negative window bits give a bare DEFLATE stream with no zlib
// header or checksum, so whatever inflates it must also ask for the raw format.
std::string deflate_raw(const std::string& in) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound gives the worst-case size for this stream's settings, so one deflate call with
  // Z_FINISH has room to reach Z_STREAM_END; the string is cut to the real length afterwards.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Checked only after deflateEnd, so the zlib state is freed on the failing path too.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// A file that cannot be opened leaves `in` failed without end of file, and that throws. An empty
// file gives an empty string: inserting nothing marks only `buffer` as failed.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + path.string());
  return buffer.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_frontend <output.cpp> <dist folder>\n";
    return 2;
  }
  try {
    const fs::path dist = argv[2];
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    // A missing folder counts as having no index.html. Other files in a folder without one are
    // left out.
    if (fs::is_regular_file(dist / "index.html")) {
      for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        // Names are relative to the folder with forward slashes on every platform, for example
        // "assets/app.js".
        files.emplace_back(entry.path().lexically_relative(dist).generic_string(),
                           read_all(entry.path()));
      }
    } else {
      files.emplace_back("index.html", kPlaceholder);
    }
    // Directory iteration has no specified order, so sorting also keeps the output the same from
    // run to run. Both loops below number the arrays by position in this vector, so it must not
    // change between them.
    std::sort(files.begin(), files.end());

    std::ostringstream out;
    out << "// Generated at build time by tools/embed_frontend from the front end's build.\n"
           "#include \"static_files/embedded_files.hpp\"\n\n"
           "namespace quill::server {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string packed = deflate_raw(files[i].second);
      out << "// " << files[i].first << "\nconstexpr unsigned char kFile" << i << "[] = {";
      for (std::size_t b = 0; b < packed.size(); ++b) {
        if (b % 20 == 0) out << "\n   ";
        // Going through unsigned char keeps byte 0xFF at 255 instead of a sign-extended value, and
        // the outer cast prints a number rather than a character.
        out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ',';
      }
      out << "\n};\n\n";
    }
    out << "constexpr EmbeddedFileData kFiles[] = {\n";
    // The number written is the size before compression; the packed length is already in the
    // array's type.
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "    {\"" << files[i].first << "\", kFile" << i << ", " << files[i].second.size()
          << "},\n";
    }
    out << "};\n\n}  // namespace\n\n"
           "std::span<const EmbeddedFileData> builtin_frontend_files() {\n"
           "  return kFiles;\n}\n\n}  // namespace quill::server\n";

    const fs::path output = argv[1];
    // Writing beside the target and renaming at the end means a failed write leaves an earlier
    // output as it was. The inner block closes the stream before the rename.
    const fs::path temporary = output.string() + ".part";
    {
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file << out.str();
      if (!file) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, output);
  } catch (const std::exception& e) {
    std::cerr << "embed_frontend: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
