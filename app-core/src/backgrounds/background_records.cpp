#include "backgrounds/background_records.hpp"

#include "json/fields.hpp"

namespace quill::core {

namespace {

constexpr json::Field kIdField[] = {{"id", json::Presence::Required}};
constexpr json::Field kFileNameField[] = {{"file_name", json::Presence::Required}};
constexpr json::Field kUrlField[] = {{"url", json::Presence::Required}};

constexpr std::string_view kSourceKinds[] = {"managed", "url"};
constexpr std::string_view kSelectionKinds[] = {"built_in_shader", "pixabay", "custom"};

constexpr json::Field kBackgroundFields[] = {
    {"id", json::Presence::Required},
    {"name", json::Presence::Required},
    {"background_type", json::Presence::Required},
    {"source", json::Presence::Required},
};

// The one text member of a variant; `variant` names it in length errors of the array form.
std::string read_variant_text(const json::TaggedFields& fields, std::string_view variant,
                              std::span<const json::Field> field) {
  std::string out;
  fields.read(variant, field, [&](std::size_t, json::Decoder& d) { out = json::read_text(d); });
  return out;
}

}  // namespace

void encode_custom_background_kind(json::Encoder& e, CustomBackgroundKind kind) {
  e.string(kCustomBackgroundKindNames[static_cast<std::size_t>(kind)]);
}

CustomBackgroundKind decode_custom_background_kind(json::Decoder& d) {
  return json::read_unit_enum<CustomBackgroundKind>(d, kCustomBackgroundKindNames);
}

void encode_custom_background_source(json::Encoder& e, const CustomBackgroundSource& source) {
  e.begin_object();
  e.key("kind");
  if (const auto* managed = std::get_if<ManagedBackgroundFile>(&source)) {
    e.string("managed");
    e.key("file_name");
    e.string(managed->file_name);
  } else {
    e.string("url");
    e.key("url");
    e.string(std::get<LinkedBackgroundUrl>(source).url);
  }
  e.end_object();
}

CustomBackgroundSource decode_custom_background_source(json::Decoder& d) {
  CustomBackgroundSource out;
  json::read_tagged(
      d, json::TaggedShape{"kind", "CustomBackgroundSource", kSourceKinds},
      [&](std::size_t variant, const json::TaggedFields& fields) {
        if (variant == 0) {
          out = ManagedBackgroundFile{read_variant_text(fields, "Managed", kFileNameField)};
        } else {
          out = LinkedBackgroundUrl{read_variant_text(fields, "Url", kUrlField)};
        }
      });
  return out;
}

void encode_custom_background(json::Encoder& e, const CustomBackground& background) {
  e.begin_object();
  e.key("id");
  e.string(background.id);
  e.key("name");
  e.string(background.name);
  e.key("background_type");
  encode_custom_background_kind(e, background.background_type);
  e.key("source");
  encode_custom_background_source(e, background.source);
  e.end_object();
}

CustomBackground decode_custom_background(json::Decoder& d) {
  CustomBackground out;
  json::read_record(d, json::RecordShape{"CustomBackground", kBackgroundFields},
                    [&](std::size_t i, json::Decoder& field) {
                      switch (i) {
                        case 0:
                          out.id = json::read_text(field);
                          break;
                        case 1:
                          out.name = json::read_text(field);
                          break;
                        case 2:
                          out.background_type = decode_custom_background_kind(field);
                          break;
                        default:
                          out.source = decode_custom_background_source(field);
                          break;
                      }
                    });
  return out;
}

void encode_background_selection(json::Encoder& e, const BackgroundSelection& selection) {
  e.begin_object();
  e.key("kind");
  if (const auto* shader = std::get_if<BuiltInShaderSelection>(&selection)) {
    e.string("built_in_shader");
    e.key("id");
    e.string(shader->id);
  } else if (const auto* custom = std::get_if<CustomSelection>(&selection)) {
    e.string("custom");
    e.key("id");
    e.string(custom->id);
  } else {
    e.string("pixabay");
  }
  e.end_object();
}

BackgroundSelection decode_background_selection(json::Decoder& d) {
  BackgroundSelection out;
  json::read_tagged(
      d, json::TaggedShape{"kind", "BackgroundSelection", kSelectionKinds},
      [&](std::size_t variant, const json::TaggedFields& fields) {
        switch (variant) {
          case 0:
            out = BuiltInShaderSelection{read_variant_text(fields, "BuiltInShader", kIdField)};
            break;
          case 1:
            // No members of its own, but the array form must still end after the name.
            fields.read("Pixabay", {}, [](std::size_t, json::Decoder&) {});
            out = PixabaySelection{};
            break;
          default:
            out = CustomSelection{read_variant_text(fields, "Custom", kIdField)};
            break;
        }
      });
  return out;
}

}  // namespace quill::core
