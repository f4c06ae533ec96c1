#include "paths/config_views.hpp"

#include "json/fields.hpp"

namespace quill::core {

DataPathOnlyConfig decode_data_path_only_config(json::Decoder& d) {
  static constexpr json::Field kFields[] = {{"data_path", json::Presence::Optional}};
  DataPathOnlyConfig out;
  json::read_record(d, json::RecordShape{"DataPathOnlyConfig", kFields},
                    [&](std::size_t, json::Decoder& field) {
                      out.data_path = json::read_optional(field, json::read_path);
                    });
  return out;
}

PathsOnlyConfig decode_paths_only_config(json::Decoder& d) {
  static constexpr json::Field kFields[] = {{"cache_paths", json::Presence::Optional}};
  PathsOnlyConfig out;
  json::read_record(d, json::RecordShape{"PathsOnlyConfig", kFields},
                    [&](std::size_t, json::Decoder& field) {
                      out.cache_paths = json::read_optional(field, decode_cache_paths);
                    });
  return out;
}

}  // namespace quill::core
