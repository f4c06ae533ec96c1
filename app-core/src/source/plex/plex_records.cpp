/*
 * Turns response bodies into records by way of constant tables that tie each JSON key to a member.
 * A reader hands its body and the outermost table to the decoder, and that table passes nested
 * values to inner tables, so an inner table must be defined before the one that names it. A
 * missing Defaulted key leaves the member at its initial value, and callers test for those values;
 * only the MediaContainer envelopes are Required. The order of fields counts as well, because a
 * record sent as an array is read by position.
 */
#include "source/plex/plex_records.hpp"

#include "json/record.hpp"
#include "json/text_decoder.hpp"

namespace quill::core {

namespace {

using P = json::Presence;
using json::field;

// Sent as an array, [7,"ABCD",null,900] gives id 7, code ABCD, no token and an expiry of 900, so
// moving a field changes the result. A body without id or code still reads, with 0 or an empty
// text, and plex_begin_pin refuses it.
constexpr auto kPin = json::record("AccountPin",  //
                                   field("id", P::Defaulted, &AccountPin::id),
                                   field("code", P::Defaulted, &AccountPin::code),
                                   field("authToken", P::Defaulted, &AccountPin::auth_token),
                                   field("expiresIn", P::Defaulted, &AccountPin::expires_in));

// Both names are optional so that the caller can see that a username is missing and turn to the
// title.
constexpr auto kUser =
    json::record("AccountUser", field("username", P::Defaulted, &AccountUser::username),
                 field("title", P::Defaulted, &AccountUser::title));

// Missing flags read as false, so such an address ranks as remote and not relayed. A missing uri
// stays empty and fails URL normalisation later, which skips only that address.
constexpr auto kConnection =
    json::record("AccountConnection",  //
                 field("uri", P::Defaulted, &AccountConnection::uri),
                 field("protocol", P::Defaulted, &AccountConnection::protocol),
                 field("local", P::Defaulted, &AccountConnection::local),
                 field("relay", P::Defaulted, &AccountConnection::relay));

// The aliases fill the same members as the plain keys. owned and connections have none, so
// "Connections" is skipped as unknown and leaves the list empty.
constexpr auto kResource = json::record(
    "AccountResource",  //
    field("product", P::Defaulted, &AccountResource::product).alias("Product"),
    field("name", P::Defaulted, &AccountResource::name).alias("Name"),
    field("clientIdentifier", P::Defaulted, &AccountResource::client_identifier)
        .alias("ClientIdentifier"),
    field("accessToken", P::Defaulted, &AccountResource::access_token).alias("AccessToken"),
    field("owned", P::Defaulted, &AccountResource::owned),
    field("connections", P::Defaulted, &AccountResource::connections, kConnection));

constexpr auto kIdentity =
    json::record("IdentityContainer",  //
                 field("machineIdentifier", P::Defaulted, &IdentityContainer::machine_identifier),
                 field("friendlyName", P::Defaulted, &IdentityContainer::friendly_name),
                 field("version", P::Defaulted, &IdentityContainer::version));

// Required makes an object without MediaContainer an error. With Defaulted, {} would read as a
// server without an identifier and pass verification.
constexpr auto kIdentityEnvelope = json::record(
    "IdentityEnvelope",
    field("MediaContainer", P::Required, &IdentityEnvelope::media_container, kIdentity));

// A section without key or type gets empty texts, which plex_music_sections drops.
constexpr auto kDirectory = json::record("PlexDirectory",  //
                                         field("key", P::Defaulted, &PlexDirectory::key),
                                         field("title", P::Defaulted, &PlexDirectory::title),
                                         field("type", P::Defaulted, &PlexDirectory::type));

// Without Directory the list is empty, so a server that has no libraries is not an error.
constexpr auto kSections = json::record(
    "SectionContainer", field("Directory", P::Defaulted, &SectionContainer::directory, kDirectory));

constexpr auto kSectionEnvelope = json::record(
    "SectionEnvelope",
    field("MediaContainer", P::Required, &SectionEnvelope::media_container, kSections));

constexpr auto kPart = json::record("PlexPart",  //
                                    field("key", P::Defaulted, &PlexPart::key),
                                    field("container", P::Defaulted, &PlexPart::container));

// A container can be given for the media version and for each part; the two are kept apart in
// their own members.
constexpr auto kMedia = json::record("PlexMedia",  //
                                     field("container", P::Defaulted, &PlexMedia::container),
                                     field("Part", P::Defaulted, &PlexMedia::part, kPart));

// ratingKey and Media have no absent state and read as empty when missing; the other members stay
// unset.
constexpr auto kMetadata =
    json::record("PlexMetadata",  //
                 field("ratingKey", P::Defaulted, &PlexMetadata::rating_key),
                 field("key", P::Defaulted, &PlexMetadata::key),
                 field("title", P::Defaulted, &PlexMetadata::title),
                 field("parentTitle", P::Defaulted, &PlexMetadata::parent_title),
                 field("grandparentTitle", P::Defaulted, &PlexMetadata::grandparent_title),
                 field("originalTitle", P::Defaulted, &PlexMetadata::original_title),
                 field("duration", P::Defaulted, &PlexMetadata::duration),
                 field("type", P::Defaulted, &PlexMetadata::type),
                 field("thumb", P::Defaulted, &PlexMetadata::thumb),
                 field("Media", P::Defaulted, &PlexMetadata::media, kMedia));

// totalSize stays unset when it is not sent, which keeps it apart from a total of 0.
constexpr auto kMetadataContainer =
    json::record("MetadataContainer",  //
                 field("Metadata", P::Defaulted, &MetadataContainer::metadata, kMetadata),
                 field("totalSize", P::Defaulted, &MetadataContainer::total_size));

constexpr auto kMetadataEnvelope = json::record(
    "MetadataEnvelope",
    field("MediaContainer", P::Required, &MetadataEnvelope::media_container, kMetadataContainer));

// The record type follows from the table, so one function serves all bodies that are a single
// record.
template <class Table>
auto read_body(std::string_view body, const Table& table) {
  return json::decode_text(body, [&](json::Decoder& d) { return table.read(d); });
}

}  // namespace

AccountPin read_account_pin(std::string_view body) {
  return read_body(body, kPin);
}

AccountUser read_account_user(std::string_view body) {
  return read_body(body, kUser);
}

std::vector<AccountResource> read_account_resources(std::string_view body) {
  // This body is a bare list with no envelope, so read_body does not fit and the table is applied
  // to one element at a time. One unreadable resource fails the whole list.
  return json::decode_text(body, [](json::Decoder& d) {
    return json::read_list(d, [](json::Decoder& item) { return kResource.read(item); });
  });
}

IdentityEnvelope read_identity_envelope(std::string_view body) {
  return read_body(body, kIdentityEnvelope);
}

SectionEnvelope read_section_envelope(std::string_view body) {
  return read_body(body, kSectionEnvelope);
}

MetadataEnvelope read_metadata_envelope(std::string_view body) {
  return read_body(body, kMetadataEnvelope);
}

}  // namespace quill::core
