#include "library_db/records/listed_files.hpp"

#include <string>

#include "core_error/core_error.hpp"
#include "library_db/store/connection.hpp"

namespace quill::core {

bool library_lists_file(std::string_view path, std::string_view folder) {
  try {
    return library_connection().read([&](SqliteDb& db) {
      // The songs below one folder are a range of the paths' index: "<folder>/" up to "<folder>0",
      // '0' following '/'. The UltraStar files lie in the text's folder or below it.
      CachedStatement statement = db.cached(
          "SELECT 1 FROM `songs` WHERE (`songs`.`path` > ?) AND (`songs`.`path` < ?) AND "
          "((`songs`.`path` = ?3) OR (`songs`.`album_art_path` = ?3) OR "
          "((`songs`.`transcript_source` = 'usdx') AND (?3 IN (json_extract(`songs`.`payload`, "
          "'$.usdx.txt_path'), json_extract(`songs`.`payload`, '$.usdx.audio'), "
          "json_extract(`songs`.`payload`, '$.usdx.vocals'), json_extract(`songs`.`payload`, "
          "'$.usdx.instrumental'), json_extract(`songs`.`payload`, '$.usdx.video'))))) LIMIT 1");
      for (std::size_t end = path.rfind('/'); end != std::string_view::npos && end >= folder.size();
           end = end == 0 ? std::string_view::npos : path.rfind('/', end - 1)) {
        const std::string_view below = path.substr(0, end);
        statement->reset();
        statement->bind_text(1, std::string(below) + "/");
        statement->bind_text(2, std::string(below) + "0");
        statement->bind_text(3, path);
        if (statement->step()) return true;
      }
      return false;
    });
  } catch (const CoreError&) {
    return false;
  }
}

}  // namespace quill::core
