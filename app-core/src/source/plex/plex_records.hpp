#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::core {

// Records read from the Plex account service and from a Plex Media Server. Keys match exactly;
// unknown keys are skipped; a key met twice (alias included), a wrong JSON type, or null where
// none is allowed makes the whole body unreadable. Every record may also come as an array read by
// position. Members carry their JSON key's name.

// A PIN of the hosted sign-in.
struct AccountPin {
  std::uint64_t id = 0;
  std::string code;
  std::optional<std::string> auth_token;  // "authToken": present once the user has signed in
  std::optional<std::uint64_t> expires_in;

  friend bool operator==(const AccountPin&, const AccountPin&) = default;
};

struct AccountUser {
  std::optional<std::string> username;
  std::optional<std::string> title;

  friend bool operator==(const AccountUser&, const AccountUser&) = default;
};

// One advertised address of a resource.
struct AccountConnection {
  std::string uri;
  std::string protocol;
  bool local = false;
  bool relay = false;

  friend bool operator==(const AccountConnection&, const AccountConnection&) = default;
};

// One resource of the account; the first four keys are also read capitalised ("Product", ...).
struct AccountResource {
  std::string product;
  std::string name;
  std::string client_identifier;
  std::optional<std::string> access_token;
  bool owned = false;
  std::vector<AccountConnection> connections;

  friend bool operator==(const AccountResource&, const AccountResource&) = default;
};

struct IdentityContainer {
  std::optional<std::string> machine_identifier;
  std::optional<std::string> friendly_name;
  std::optional<std::string> version;

  friend bool operator==(const IdentityContainer&, const IdentityContainer&) = default;
};

// The body of GET /identity and GET /.
struct IdentityEnvelope {
  IdentityContainer media_container;  // "MediaContainer", required

  friend bool operator==(const IdentityEnvelope&, const IdentityEnvelope&) = default;
};

// One library section.
struct PlexDirectory {
  std::string key;
  std::optional<std::string> title;
  std::string type;

  friend bool operator==(const PlexDirectory&, const PlexDirectory&) = default;
};

struct SectionContainer {
  std::vector<PlexDirectory> directory;  // "Directory"

  friend bool operator==(const SectionContainer&, const SectionContainer&) = default;
};

// The body of GET /library/sections.
struct SectionEnvelope {
  SectionContainer media_container;

  friend bool operator==(const SectionEnvelope&, const SectionEnvelope&) = default;
};

// One file of a media version.
struct PlexPart {
  std::string key;
  std::optional<std::string> container;

  friend bool operator==(const PlexPart&, const PlexPart&) = default;
};

// One media version of an item.
struct PlexMedia {
  std::optional<std::string> container;
  std::vector<PlexPart> part;  // "Part"

  friend bool operator==(const PlexMedia&, const PlexMedia&) = default;
};

// One library item, or one playlist in the playlist listing.
struct PlexMetadata {
  std::string rating_key;  // "ratingKey"
  std::optional<std::string> key;
  std::optional<std::string> title;
  std::optional<std::string> parent_title;       // album
  std::optional<std::string> grandparent_title;  // artist of the album
  std::optional<std::string> original_title;     // artist of the track
  std::optional<std::uint64_t> duration;         // milliseconds
  std::optional<std::string> type;
  std::optional<std::string> thumb;
  std::vector<PlexMedia> media;  // "Media"

  friend bool operator==(const PlexMetadata&, const PlexMetadata&) = default;
};

struct MetadataContainer {
  std::vector<PlexMetadata> metadata;       // "Metadata"
  std::optional<std::uint64_t> total_size;  // "totalSize"

  friend bool operator==(const MetadataContainer&, const MetadataContainer&) = default;
};

// The body of every item listing.
struct MetadataEnvelope {
  MetadataContainer media_container;

  friend bool operator==(const MetadataEnvelope&, const MetadataEnvelope&) = default;
};

// Whole response bodies: exactly one JSON value, then only white space. Throw json::Error with
// the reader's message and position.
AccountPin read_account_pin(std::string_view body);
AccountUser read_account_user(std::string_view body);
std::vector<AccountResource> read_account_resources(std::string_view body);
IdentityEnvelope read_identity_envelope(std::string_view body);
SectionEnvelope read_section_envelope(std::string_view body);
MetadataEnvelope read_metadata_envelope(std::string_view body);

}  // namespace quill::core
