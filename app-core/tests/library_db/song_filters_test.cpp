/*
 * Checks which songs a text search, a set of menu filters and a selection pick from a small stored
 * library, and in what order. Each test fills its own library first, then asks through
 * select_songs_by_filter, which gives file hashes, or through load_song_page, which gives a page
 * of songs. Results are mostly turned into sets of titles, so those checks ignore order and
 * repeats; the last test compares vectors because order and repeats are its subject. Song titles
 * therefore have to stay distinct within a library wherever sets are compared.
 */
#include "library_db/listing/song_filters.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "library_db/listing/song_pages.hpp"
#include "library_db/listing_fixture.hpp"
#include "library_db/records/song_records.hpp"

namespace quill::core {
namespace {

using test::make_song;
using Titles = std::set<std::string>;

TEST(SongSearch, TermsMatchNormalisedTitleArtistAlbumAndPath) {
  test::ListingLibrary library;
  library.add({
      make_song("/m/1.mp3", "Crazy in Love", "Beyoncé", "Dangerously"),
      make_song("/m/2.mp3", "50% Off", "Sale Band"),
      make_song("/m/3.mp3", "500 Miles", "Proclaimers"),
      make_song("/m/4.mp3", "a_b", "Under"),
      make_song("/m/5.mp3", "axb", "Cross"),
      make_song("/m/6.mp3", "back\\slash", "Esc"),
      make_song("/m/7.mp3", "ΟΔΥΣΣΕΥΣ", "Homer"),
      make_song("/m/8.mp3", "한국어 노래", "K"),
      make_song("/m/9.mp3", "Bohemian Rhapsody", "Queen", "A Night at the Opera"),
      make_song("/m/10.mp3", "Innuendo", "Queen", "Innuendo"),
      make_song("/m/Karaoke Night/11.mp3", "Zebra", "Z"),
  });
  const Titles all = {
      "Crazy in Love", "50% Off",     "500 Miles",         "a_b",      "axb",  "back\\slash",
      "ΟΔΥΣΣΕΥΣ",      "한국어 노래", "Bohemian Rhapsody", "Innuendo", "Zebra"};
  struct Case {
    std::string search;
    Titles expected;
  };
  // Every term must match, but each may match in a different column: "queen zebra" finds nothing
  // because no song has both. The wildcard characters of LIKE must count as plain text: an
  // unescaped "50%" would also find "500 Miles", and an unescaped "a_b" would also find "axb".
  // "karaoke" occurs only in a folder name, so it shows that the path is searched.
  const Case cases[] = {
      {"beyonce", {"Crazy in Love"}},
      {"BEYONCÉ", {"Crazy in Love"}},
      {"Beyonce\xCC\x81", {"Crazy in Love"}},  // decomposed accent
      {"50%", {"50% Off"}},
      {"a_b", {"a_b"}},
      {"\\", {"back\\slash"}},
      {"οδυσσευς", {"ΟΔΥΣΣΕΥΣ"}},
      {"Οδυσσεύς", {"ΟΔΥΣΣΕΥΣ"}},
      {"ΟΔΥΣ", {"ΟΔΥΣΣΕΥΣ"}},  // a capital sigma ending the word, a medial one in the title
      {"οδυς", {"ΟΔΥΣΣΕΥΣ"}},
      {"국", {"한국어 노래"}},
      {"한국어", {"한국어 노래"}},
      {"queen bohemian", {"Bohemian Rhapsody"}},
      {"  queen \t  opera ", {"Bohemian Rhapsody"}},  // terms in different columns
      {"queen", {"Bohemian Rhapsody", "Innuendo"}},
      {"karaoke", {"Zebra"}},
      {"queen zebra", {}},
      {"nothing-like-this", {}},
      {" \u3000 ", all},          // blanks only: no search
      {"\xCC\x81\xCC\x88", all},  // only combining marks: no term
  };
  for (const auto& c : cases) {
    // A take of 100 is more than the eleven songs, so the page holds every match and can be
    // compared with the whole expected set.
    LoadSongsParams params{.search = c.search, .take = 100};
    const auto page = load_song_page(params, request_search_terms(params));
    const auto got = test::titles(page);
    EXPECT_EQ(Titles(got.begin(), got.end()), c.expected) << c.search;
    // The filters' own search selects the same songs.
    const auto hashes = select_songs_by_filter({.search = c.search}, SongSelection::Any);
    // Comparing sizes is enough to catch a missing or extra song here, since the hashes come back
    // as a list in which a repeat would count too.
    EXPECT_EQ(hashes.size(), c.expected.size()) << c.search;
  }
}

TEST(SongSearch, TermsAreNormalisedAndEscaped) {
  // The backslash is the escape character, so it has to be doubled itself; otherwise the one in
  // the text would act on the "b" after it.
  EXPECT_EQ(escape_like_pattern("50%_a\\b"), "50\\%\\_a\\\\b");
  // The no-break space parts two terms just as a blank does. The terms come out normalised but not
  // yet escaped: "50%" keeps its bare percent sign.
  EXPECT_EQ(split_search_terms("  Beyoncé\u00A050%  ÉTÉ "), (SearchTerms{"beyonce", "50%", "ete"}));
  // A repeated word stays in the list twice.
  EXPECT_EQ(split_search_terms("x x"), (SearchTerms{"x", "x"}));
  EXPECT_TRUE(split_search_terms("\xCC\x81 \t").empty());
}

class SongFilters : public ::testing::Test {
 protected:
  // The songs differ in just the properties the cases ask about. Beta has the artist "Unknown
  // Artist" while Gamma has the literal "unknown_artist", Theta has an empty artist and no
  // transcript source though analysed, and Kappa's folder "rockabilly" begins with the name of the
  // folder "rock".
  void SetUp() override {
    auto song = [](std::string path, std::string title, std::string artist, std::string album,
                   bool analysed, std::optional<TranscriptSource> source = std::nullopt) {
      Song s = make_song(std::move(path), std::move(title), std::move(artist), std::move(album));
      s.is_analyzed = analysed;
      s.transcript_source = source;
      return s;
    };
    Song delta = song("/lib/rock/delta.mp4", "Delta", "B", "D", true, TranscriptSource::Lrc);
    delta.is_video = true;
    Song epsilon = song("/lib/e.txt", "Epsilon", "C", "E", true, TranscriptSource::Usdx);
    epsilon.usdx = UsdxBundle{.txt_path = "/lib/e.txt", .audio = "/lib/e.mp3"};
    std::vector<Song> songs = {
        song("/lib/rock/alpha.mp3", "Alpha", "Queen", "Innuendo", true,
             TranscriptSource::Generated),
        song("/lib/misc/beta.mp3", "Beta", "Unknown Artist", "Unknown Album", false),
        song("/lib/gamma.mp3", "Gamma", "unknown_artist", "X", false),
        delta,
        epsilon,
        song("/lib/zeta.mp3", "Zeta", "Z", "Z", false),
        song("/lib/eta.mp3", "Eta", "Z", "Z", false),
        song("/lib/theta.mp3", "Theta", "", "Innuendo", true),
        song("/lib/iota.mp3", "Iota", "Other", "Innuendo", true, TranscriptSource::Lyrics),
        song("/lib/rockabilly/kappa.mp3", "Kappa", "K", "K", false),
    };
    // Results come back as hashes, so this map is what makes them readable. It needs a different
    // hash for each song, as a second song with the same one would replace the first title.
    for (const Song& s : songs) title_of_[s.file_hash] = s.title;
    library_.add(songs);
    // The indexes are positions in the list above: 2 is Gamma, 5 is Zeta and 6 is Eta. Inserting
    // or moving a song there shifts them and changes what the queue cases expect.
    library_.queue(songs[2].file_hash, "failed");
    library_.queue(songs[5].file_hash, "queued");
    library_.queue(songs[6].file_hash, "analyzing");
    library_.playlist("p1", "Mix", {"/lib/iota.mp3", "/lib/gamma.mp3"});
  }

  Titles select(const LibraryMenuFilters& filters, SongSelection selection = SongSelection::Any) {
    Titles out;
    // A hash that no song of the fixture has gives an empty title through operator[], so it shows
    // up as a mismatch instead of being dropped.
    for (const auto& hash : select_songs_by_filter(filters, selection)) out.insert(title_of_[hash]);
    return out;
  }

  test::ListingLibrary library_;
  std::map<std::string, std::string> title_of_;
};

TEST_F(SongFilters, EachFilterSelectsItsSongs) {
  const Titles all = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon",
                      "Zeta",  "Eta",  "Theta", "Iota",  "Kappa"};
  const Titles analysed = {"Alpha", "Delta", "Epsilon", "Theta", "Iota"};
  struct Case {
    const char* name;
    LibraryMenuFilters filters;
    Titles expected;
  };
  // In an album filter the first \x1F parts artist from album, and any later one belongs to the
  // album name, so "Inn\x1Fuendo" matches nothing. A query or status in an unknown spelling is
  // ignored and gives all songs. The query "queued" covers both queued and analyzing songs, the
  // status "queued" only the former. "not_analyzed" leaves out songs with a queue row, even
  // Gamma's failed one.
  const Case cases[] = {
      {"none", {}, all},
      {"artist", {.artist = "Queen"}, {"Alpha"}},
      {"empty artist adds nothing", {.artist = ""}, all},
      {"unknown_artist preset", {.artist = "unknown_artist"}, {"Beta"}},
      {"artist and album", {.album = "Queen\x1FInnuendo"}, {"Alpha"}},
      {"empty artist part", {.album = "\x1FInnuendo"}, {"Theta"}},
      {"second separator stays in the album", {.album = "Queen\x1FInn\x1Fuendo"}, {}},
      {"unknown_album preset", {.album = "unknown_album"}, {"Beta"}},
      {"album of any artist", {.album = "Innuendo"}, {"Alpha", "Theta", "Iota"}},
      {"folder with separator", {.folder = "/lib/rock/"}, {"Alpha", "Delta"}},
      {"folder as a plain prefix", {.folder = "/lib/rock"}, {"Alpha", "Delta", "Kappa"}},
      {"query usdx", {.query = "usdx"}, {"Epsilon"}},
      {"query queued", {.query = "queued"}, {"Zeta", "Eta"}},
      {"query videos", {.query = "videos"}, {"Delta"}},
      {"query analysed", {.query = "analysed"}, analysed},
      {"query in other case", {.query = "Queued"}, all},
      {"status queued", {.status = "queued"}, {"Zeta"}},
      {"status analyzing", {.status = "analyzing"}, {"Eta"}},
      {"status failed", {.status = "failed"}, {"Gamma"}},
      {"status analyzed", {.status = "analyzed"}, analysed},
      {"status not_analyzed", {.status = "not_analyzed"}, {"Beta", "Kappa"}},
      {"status in other case", {.status = "Analyzed"}, all},
      {"transcript source", {.transcript_source = "lrc"}, {"Delta"}},
      {"playlist", {.playlist = "p1"}, {"Iota", "Gamma"}},
      {"combined", {.album = "Innuendo", .query = "analysed", .search = "io"}, {"Iota"}},
      {"artist and album of one artist",
       {.artist = "Queen", .album = "Queen\x1FInnuendo"},
       {"Alpha"}},
      {"artist and album of another", {.artist = "Other", .album = "Queen\x1FInnuendo"}, {}},
      {"analysed and not analysed", {.query = "analysed", .status = "not_analyzed"}, {}},
      {"busy and failed", {.query = "queued", .status = "failed"}, {}},
      {"busy and queued", {.query = "queued", .status = "queued"}, {"Zeta"}},
      {"usdx and another source", {.query = "usdx", .transcript_source = "lrc"}, {}},
  };
  // Filters given together must all hold. In "combined" the album gives Alpha, Theta and Iota, all
  // three are analysed, and the search "io" leaves only Iota.
  for (const auto& c : cases) EXPECT_EQ(select(c.filters), c.expected) << c.name;
}

TEST_F(SongFilters, SelectionsNarrowTheFilteredSet) {
  struct Case {
    SongSelection selection;
    Titles expected;
  };
  // Reconcilable is the unanalysed set without Zeta and Eta, which are queued or analyzing; Gamma
  // stays because its queue row has failed. Retranscribable takes the generated and lyrics
  // sources, and Reanalysable adds Delta's lrc. Theta, with no source, and Epsilon, with a usdx
  // bundle, are in neither.
  const Case cases[] = {
      {SongSelection::Unanalysed, {"Beta", "Gamma", "Zeta", "Eta", "Kappa"}},
      {SongSelection::Reconcilable, {"Beta", "Gamma", "Kappa"}},
      {SongSelection::InQueue, {"Zeta", "Eta"}},
      {SongSelection::Retranscribable, {"Alpha", "Iota"}},
      {SongSelection::Reanalysable, {"Alpha", "Delta", "Iota"}},
      {SongSelection::WithoutBundle,
       {"Alpha", "Beta", "Gamma", "Delta", "Zeta", "Eta", "Theta", "Iota", "Kappa"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select({}, c.selection), c.expected) << static_cast<int>(c.selection);
  }
  EXPECT_EQ(select({.artist = "Z"}, SongSelection::InQueue), (Titles{"Zeta", "Eta"}));
}

TEST(SongSelectionOrder, ArtistTitleOrPlaylistPositionWithRepeatedHashes) {
  test::ListingLibrary library;
  Song twin = make_song("/m/twin-b.mp3", "b", "queen");
  // The copy keeps the hash and changes only the path, which makes one content stored at two
  // paths.
  Song twin_copy = twin;
  twin_copy.path = "/m/twin-a.mp3";
  library.add({make_song("/m/1.mp3", "C", "Queen"), make_song("/m/2.mp3", "a", "QUEEN"),
               make_song("/m/3.mp3", "z", "ABBA"), twin, twin_copy});
  auto titles_of = [&](const std::vector<std::string>& hashes) {
    std::vector<std::string> out;
    for (const auto& h : hashes) {
      // The twins' hash stands for two rows, so it is named directly instead of being looked up.
      out.push_back(h == twin.file_hash ? "b" : get_song_by_hash(h)->title);
    }
    return out;
  };
  // Artist and title compare without regard to case: "Queen", "QUEEN" and "queen" form one group
  // after "ABBA", and within it "a" and "b" come before "C". The shared hash appears once for each
  // of its two songs.
  EXPECT_EQ(titles_of(select_songs_by_filter({}, SongSelection::Any)),
            (std::vector<std::string>{"z", "a", "b", "b", "C"}));
  // The playlist order differs from the default on purpose: by artist and title these three songs
  // would come out as z, a, C, so the expected z, C, a can only come from their positions.
  library.playlist("p", "P", {"/m/3.mp3", "/m/1.mp3", "/m/2.mp3"});
  EXPECT_EQ(titles_of(select_songs_by_filter({.playlist = "p"}, SongSelection::Any)),
            (std::vector<std::string>{"z", "C", "a"}));
}

}  // namespace
}  // namespace quill::core
