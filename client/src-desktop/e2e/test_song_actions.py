"""Every action of a song's details panel and of the toolbar's bulk menu, pressed in the real
program on an analysed song, a song with timed lyrics, an unanalysed one, an UltraStar one and a
bundle, each judged by what it leaves on disk and on screen.

The panel's actions are reached and pressed by the keys, as a keyboard user does; menus, dialogs
and the folder chooser are answered the way a person answers them. One run of the program over one
library serves every case: each case first brings its song back to the state it is named after
(analysed again from the songs cache, taken out of the queue, bundled again), so any case also
runs alone. The analyzer stand-in never ends, so a song put into the analysis queue stays there
until it is cancelled."""

import json
import shutil
import subprocess
import time
import zipfile

import pytest

from desktop import App, prepare_toolchain, wait_until
from test_singing import file_hash

PANEL = "section[aria-label='Song details']"

LINES = [
    {"text": "sing along tonight", "start": 0.2, "end": 1.0},
    {"text": "under golden lights", "start": 1.1, "end": 1.9},
]

# The songs of the library, by kind: their title, whether they are the bundle, and the actions
# their panel lists when they are in that state.
SONGS = {
    "analysed": ("Analysed Fixture", False, [
        "Leaderboard", "Realign", "Refetch lyrics & align", "Force transcribe", "Full reanalysis",
        "Edit lyrics", "Change language", "Refresh metadata", "Delete cache", "Export (.kvx)"]),
    "timed": ("Timed Fixture", False, [
        "Edit lyrics (LRC)", "Analyze with AI", "Refresh metadata", "Delete cache",
        "Export (.kvx)"]),
    "unanalysed": ("Plain Fixture", False, ["Analyze song", "Provide lyrics"]),
    "ultrastar": ("Ultra Fixture", False, ["Export (.kvx)"]),
    "bundle": ("Timed Fixture", True, ["View lyrics"]),
}

# The panel's ring, by what the control says.
RINGED = ("const e = document.querySelector(\"[data-song-details-focused='true']\");"
          " if (!e) return null; return e.querySelector('.action-title')?.textContent"
          " ?? e.getAttribute('aria-label') ?? e.textContent.trim();")
# Whether the ringed control is the one drawn at its middle (nothing covers it).
RING_SEEN = ("const e = document.querySelector(\"[data-song-details-focused='true']\");"
             " if (!e) return false; const r = e.getBoundingClientRect(); return e.contains("
             "document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));")
DIALOG = "const d = document.querySelector('[role=dialog]'); return d ? d.innerText : null;"


def tone(path, frequency, **tags):
    path.parent.mkdir(parents=True, exist_ok=True)
    metadata = [arg for name, value in tags.items() for arg in ("-metadata", f"{name}={value}")]
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={frequency}:duration=2", *metadata, "-codec:a", "libmp3lame",
                    "-b:a", "64k", str(path)], check=True)
    return path


def transcript(lines=LINES, **header):
    return {"language": "en", "source": "generated", **header, "segments": [
        {**line, "words": [{"word": w, "start": line["start"] + i * 0.2,
                            "end": line["start"] + i * 0.2 + 0.2}
                           for i, w in enumerate(line["text"].split())]} for line in lines]}


def make_library(base, music):
    """The songs a user has after some use: an analysed song (stems and transcript in the songs
    cache) and one with timed lyrics and no stems, which the program imports from its list of
    songs; a song never analysed and an UltraStar song, which the rescan finds. Answers the two
    analysed songs' file hashes."""
    (base / "cache").mkdir(parents=True, exist_ok=True)
    analysed = tone(music / "Analysed" / "Analysed Fixture.mp3", 440, title="Analysed Fixture",
                    artist="Quill", album="Tagged Album")
    timed = tone(music / "Timed" / "Timed Fixture.mp3", 523, title="Timed Fixture",
                 artist="Quill")
    tone(music / "Plain" / "Plain Fixture.mp3", 587, title="Plain Fixture", artist="Quill")
    tone(music / "Ultra" / "song.mp3", 659)
    (music / "Ultra" / "song.txt").write_text(
        "#TITLE:Ultra Fixture\n#ARTIST:Quill\n#MP3:song.mp3\n#BPM:300\n#GAP:100\n"
        ": 0 4 60 Won\n: 5 4 62 der\n: 10 4 64 ful\n- 16\n: 20 4 60  day\nE\n")
    hashes = {"analysed": file_hash(analysed), "timed": file_hash(timed)}
    restore_analysis(base, music, hashes)

    def record(path, song, title, **fields):
        return {"path": str(path), "file_hash": song, "title": title, "artist": "Quill",
                "album": "Old Album", "duration_secs": 2.0, "album_art_path": None,
                "is_analyzed": True, "language": "en", "transcript_source": "Generated",
                "key": "A", "override_key": None, "tempo": 1.0, "key_offset": 0,
                "is_video": False, "usdx": None, "origin": {"kind": "local_file"},
                "no_stems": False, **fields}
    (base / "config.json").write_text(json.dumps(
        {"library_source": {"kind": "folder", "path": str(music)}}))
    (base / "songs.json").write_text(json.dumps({"count": 2, "folder": str(music), "processed": [
        record(analysed, hashes["analysed"], "Analysed Fixture"),
        record(timed, hashes["timed"], "Timed Fixture", transcript_source="Lrc", key="C",
               no_stems=True)]}))
    return hashes


def restore_analysis(base, music, hashes):
    """Puts both analysed songs' results back into the songs cache, as analyses that ended after
    the songs were reset would have: the analysed song's stems and transcript, and the timed
    lyrics of the song without stems."""
    cache = base / "cache"
    song = hashes["analysed"]
    for part in ("instrumental.mp3", "vocals.mp3"):
        shutil.copyfile(music / "Analysed" / "Analysed Fixture.mp3", cache / f"{song}_{part}")
    (cache / f"{song}_transcript.json").write_text(json.dumps(transcript()))
    # A realign leaves the lyrics it aligned; the analysis restored is the one before it.
    (cache / f"{song}_lyrics.json").unlink(missing_ok=True)
    (cache / f"{hashes['timed']}_transcript.json").write_text(json.dumps(
        transcript(source="lrc", key="C", no_stems=True)))


def never_ending_analyzer(base):
    python = base / "vendor" / "venv" / "bin" / "python"
    python.write_text("#!/bin/sh\nexec sleep 3600\n")


def bundle_entries(path):
    """The entries of a bundle file whose digests match its manifest, and its manifest."""
    with zipfile.ZipFile(path) as bundle:
        manifest = json.loads(bundle.read("manifest.json"))
        good = []
        for entry in manifest["entries"]:
            data = bundle.read(entry["name"])
            digest = subprocess.run(["b3sum", "--no-names"], input=data, capture_output=True,
                                    check=True).stdout.decode().strip()[:32]
            if digest == entry["blake3"] and len(data) == entry["length"]:
                good.append(entry["name"])
        return good, manifest


class Library:
    """The library screen of one run, driven as a user drives it."""

    def __init__(self, run, window, page, base, music, exports, hashes):
        self.run, self.window, self.page = run, window, page
        self.base, self.music, self.exports, self.hashes = base, music, exports, hashes

    def expect(self, what, holds, timeout=60):
        assert wait_until(holds, timeout, 0.2), what() if callable(what) else what

    # -- what the page shows -------------------------------------------------------------------

    def new_toasts(self):
        """Starts a new record of toasts: `toasts` tells those shown from now on, even those
        gone again (a toast shows for a few seconds)."""
        self.page.eval("""
          if (!window.__e2eToasts) {
            window.__e2eToasts = { shown: [], from: 0 };
            new MutationObserver((changes) => {
              for (const change of changes) for (const node of change.addedNodes) {
                if (!(node instanceof Element)) continue;
                const found = node.matches('[data-sonner-toast]') ? [node]
                  : [...node.querySelectorAll('[data-sonner-toast]')];
                window.__e2eToasts.shown.push(...found);
              }
            }).observe(document.body, { childList: true, subtree: true });
          }
          window.__e2eToasts.from = window.__e2eToasts.shown.length;
          return null;""")

    def toasts(self):
        return self.page.eval(
            "const t = window.__e2eToasts; return t ? t.shown.slice(t.from)"
            ".map((e) => e.textContent).join('\\n') : '';")

    def toasted(self, text):
        """Waits for a toast that says `text`, shown since the last `new_toasts`."""
        self.expect(lambda: f"no toast “{text}” (toasts: {self.toasts()!r})",
                    lambda: text in self.toasts())

    def actions(self):
        return self.page.eval(
            f"return [...document.querySelectorAll(\"{PANEL} .action-item\")]"
            ".map((b) => b.querySelector('.action-title').textContent);")

    def panel_text(self):
        return self.page.eval(f"return document.querySelector(\"{PANEL}\")?.innerText ?? '';")

    def dialog(self):
        return self.page.eval(DIALOG) or ""

    # -- what a person does ----------------------------------------------------------------------

    def click(self, find, what):
        """Clicks with the X server's pointer on the element that the script `find` answers."""
        body = (f"const el = (() => {{ {find} }})(); if (!el) return null;"
                " el.scrollIntoView({ block: 'nearest' }); const r = el.getBoundingClientRect();"
                " return [r.left + r.width / 2, r.top + r.height / 2];")
        inside = wait_until(lambda: self.page.eval(body), 30, 0.2)
        assert inside, f"nothing to click: {what}"
        geometry = self.run.x("getwindowgeometry", self.window).stdout
        x, y = (int(v) for v in geometry.split("Position: ")[1].split()[0].split(","))
        self.run.x("mousemove", str(x + round(inside[0])), str(y + round(inside[1])), "click", "1")

    def click_text(self, selector, text):
        self.click(f"return [...document.querySelectorAll({json.dumps(selector)})].find((e) =>"
                   f" e.getClientRects().length > 0 && e.textContent.trim() === {json.dumps(text)}"
                   " && !e.disabled);", f"{selector} {text!r}")

    def close_dialog(self, button):
        self.click_text("[role=dialog] button", button)
        self.expect("the dialog stays open", lambda: self.page.eval(DIALOG) is None, 10)

    def select(self, kind):
        """Opens the details of a song by a click on its row: the bundle's row (marked "KVX"), or
        the song's own."""
        title, bundle = SONGS[kind][:2]
        badge = "[aria-label='Quillborant bundle file']"
        self.click("return [...document.querySelectorAll('[data-song-index]')].find((r) =>"
                   f" r.querySelector('.song-title')?.textContent.trim() === {json.dumps(title)}"
                   f" && !!r.querySelector({json.dumps(badge)}) === {json.dumps(bundle)})"
                   "?.querySelector('.song-title') ?? null;", f"the row of {kind}")
        shown = (f"const panel = document.querySelector(\"{PANEL}\"); return !!panel &&"
                 f" panel.querySelector('h2')?.textContent === {json.dumps(title)} &&"
                 f" !!panel.querySelector({json.dumps(badge)}) === {json.dumps(bundle)};")
        self.expect(f"the details do not show {kind}", lambda: self.page.eval(shown), 15)

    def press(self, action, shot=None):
        """Moves the panel's ring onto `action` with the arrow keys and presses Return, after
        checking that the ringed action is in sight (and keeping a screenshot named `shot`)."""
        self.new_toasts()
        self.run.x("mousemove", "1599", "999")
        # Away from the pointer, the first arrow shows the ring; the next ones bring it from the
        # list or the sidebar into the panel.
        for _ in range(3):
            if self.page.eval(RINGED) is not None:
                break
            self.run.key("Right", window=self.window)
            wait_until(lambda: self.page.eval(RINGED) is not None, 3)
        entered = time.monotonic()
        seen = []
        for _ in range(40):
            ringed = self.page.eval(RINGED)
            seen.append(ringed)
            if ringed == action:
                break
            self.run.key("Down", window=self.window)
            wait_until(lambda: self.page.eval(RINGED) != ringed, 3)
        assert self.page.eval(RINGED) == action, f"the arrows never ring {action}: {seen}"
        assert wait_until(lambda: self.page.eval(RING_SEEN), 5), \
            f"{action} is ringed out of sight: {self.run.screenshot('song-actions-ring-hidden')}"
        if shot:
            self.run.screenshot(shot, self.window)
        # The panel takes no Return in its first moments with the keys (a key that brought it
        # there must not press too).
        wait_until(lambda: time.monotonic() - entered > 0.2, 1)
        self.run.key("Return", window=self.window)

    def rescan(self):
        self.run.click_at(self.page, "button[aria-label='Rescan library']", self.window)

    def open_bulk_menu(self):
        self.run.click_at(self.page, "button[aria-label='Actions on filtered songs']", self.window)
        # The menu takes the focus once it listens to the keys.
        self.expect("the bulk menu does not open", lambda: self.page.eval(
            "return !!document.activeElement?.closest('[role=menu]');"), 10)

    def bulk(self, choose):
        """Opens the toolbar's bulk menu with the pointer and chooses the item that `choose`
        names, or that it picks from the items' texts. Answers the items the menu offered."""
        self.new_toasts()
        self.open_bulk_menu()
        items = self.page.eval("return [...document.querySelectorAll('[role=menuitem]')]"
                               ".map((i) => i.textContent.trim());")
        item = choose(items) if callable(choose) else choose
        assert item in items, f"no {item} in the bulk menu: {items}"
        self.click_text("[role=menuitem]", item)
        return items

    def busy_rows(self):
        """How many songs the list shows as queued or being analysed."""
        return self.page.eval("return document.querySelectorAll('[data-song-index]"
                              " :is([data-status=queued], [data-status=analyzing])').length;")

    # -- the states the cases start from --------------------------------------------------------

    def bundle_listed(self):
        title = SONGS["bundle"][0]
        return self.page.eval(
            "return [...document.querySelectorAll('[data-song-index]')].some((r) =>"
            f" r.querySelector('.song-title')?.textContent.trim() === {json.dumps(title)}"
            " && !!r.querySelector(\"[aria-label='Quillborant bundle file']\"));")

    def song(self, kind):
        """Shows the song of `kind` in the details, in the state it is named after: out of the
        analysis queue, analysed songs ready, the bundle listed."""
        if self.page.eval(DIALOG) is not None:
            self.run.key("Escape", window=self.window)
        ready = SONGS[kind][2]
        if kind == "bundle" and not self.bundle_listed():
            self.song("timed")
            self.export(self.music)
            self.rescan()
            self.expect("the rescan lists no bundle", self.bundle_listed)
        self.select(kind)
        if "Cancel analysis" in self.actions():
            self.press("Cancel analysis")
            self.expect("the song stays in the queue",
                        lambda: "Cancel analysis" not in self.actions(), 10)
        if self.actions() != ready:
            restore_analysis(self.base, self.music, self.hashes)
            self.rescan()
        self.expect(lambda: f"{kind}: the actions {self.actions()}, not {ready}",
                    lambda: self.actions() == ready)

    def library_ready(self):
        """Every song as the library starts: analysed, timed, UltraStar and bundled songs ready,
        the unanalysed one waiting, nothing in the analysis queue."""
        for kind in ("bundle", "analysed", "timed", "unanalysed"):
            self.song(kind)
        self.expect("songs left in the analysis queue", lambda: self.busy_rows() == 0, 10)

    # -- outcomes shared by several cases ----------------------------------------------------------

    def export(self, folder, shots=False):
        """Export (.kvx) into `folder`, the folder chosen in the desktop's chooser: answers the
        bundle written."""
        before = set(folder.glob("*.kvx"))
        title = self.page.eval(f"return document.querySelector(\"{PANEL} h2\").textContent;")
        self.press("Export (.kvx)", shot="song-actions-export-ringed" if shots else None)
        self.choose(folder, shot="song-actions-export-chooser" if shots else None)
        self.toasted(f"Exported “{title}”")
        written = set(folder.glob("*.kvx")) - before
        assert len(written) == 1, f"no one new bundle in {folder}: {sorted(folder.iterdir())}"
        bundle = written.pop()
        assert str(bundle) in self.toasts(), f"the toast does not name {bundle}: {self.toasts()}"
        return bundle

    def choose(self, folder, shot=None):
        """Answers the folder chooser that the action opened, titled as the action."""
        chooser = wait_until(lambda: self.run.probe.request("chooser").get("value"), 20)
        assert chooser, f"no folder chooser opened (toasts: {self.toasts()!r})"
        assert chooser["title"] == "Export (.kvx)", chooser
        if shot:
            window = wait_until(lambda: self.run.x("search", "--onlyvisible", "--name",
                                                   "^Export \\(\\.kvx\\)$").stdout.split(), 10)
            assert window, "the chooser's window is not shown"
            self.run.screenshot(shot, window[0])
        self.run.probe.choose_folder(folder)

    def cached(self, kind):
        """The names the songs cache holds for a song, without its file hash."""
        song = self.hashes[kind]
        return sorted(path.name[len(song):] for path in (self.base / "cache").glob(f"{song}_*"))

    def queued_then_cancelled(self, song, action, toast, cache=None):
        """An action that queues the song: its toast, the song busy with the songs cache left as
        `cache` says ({kind: names}), then cancelled by the panel's Cancel analysis, which leaves
        it not analysed (the action reset it)."""
        self.press(action)
        if toast:
            self.toasted(toast.format(song=song))
        self.expect(lambda: f"{action} left the song not busy: {self.actions()}",
                    lambda: "Cancel analysis" in self.actions())
        for kind, names in (cache or {}).items():
            self.expect(lambda: f"{action} left {self.cached(kind)} in the cache, not {names}",
                        lambda: self.cached(kind) == sorted(names), 10)
        self.press("Cancel analysis")
        self.toasted(f"Cancelled analysis for “{song}”")
        self.expect(lambda: f"not offered for analysis after the cancel: {self.actions()}",
                    lambda: "Analyze song" in self.actions())

    def cancel_all(self):
        """The bulk menu's Cancel analysis, which names the songs in the queue: its toast, and
        no song left shown as queued. Answers the number it named."""
        named = []

        def cancel(items):
            named.extend(i for i in items if i.startswith("Cancel analysis ("))
            return named[0] if named else "Cancel analysis (…)"
        self.bulk(cancel)
        count = int(named[0][len("Cancel analysis ("):-1])
        self.toasted(f"analysis cancelled for {count} song{'' if count == 1 else 's'}")
        self.expect("songs left in the queue after the cancel", lambda: self.busy_rows() == 0)
        return count

    def edits_lyrics(self, words):
        self.expect(lambda: f"no lyrics editor showing {words!r}: {self.dialog()!r}",
                    lambda: "Edit lyrics" in self.dialog() and words in self.page.eval(
                        "return [...document.querySelectorAll('[role=dialog] textarea,"
                        " [role=dialog]')].map((e) => e.value ?? e.innerText).join(' ');"))
        self.run.screenshot("song-actions-lyrics-editor", self.window)
        self.close_dialog("Cancel")


@pytest.fixture(scope="module")
def lib(display, tmp_path_factory):
    """One run of the program over the fixture library, with a profile whose score is on the
    analysed song, and the songs the rescan finds listed."""
    home = tmp_path_factory.mktemp("song-actions")
    base, music, exports = home / "base", home / "music", home / "home" / "Bundles"
    base.mkdir()
    exports.mkdir(parents=True)
    hashes = make_library(base, music)
    prepare_toolchain(base)
    never_ending_analyzer(base)
    run = App(display, base).start()
    try:
        window = run.window()
        page = run.page()
        page.wait_for_text("Analysed Fixture", "Timed Fixture", timeout=60)
        for name, payload in (("create_profile", {"name": "Ann"}),
                              ("add_score", {"songHash": hashes["analysed"], "score": 870,
                                             "profile": "Ann"})):
            answer = page.invoke("dispatch_command", {"name": name, "payload": payload})
            assert answer["ok"], answer
        library = Library(run, window, page, base, music, exports, hashes)
        library.rescan()
        page.wait_for_text("Plain Fixture", "Ultra Fixture", timeout=60)
        yield library
    finally:
        run.stop()


def leaderboard(lib, song):
    lib.press("Leaderboard")
    lib.expect(lambda: f"the leaderboard does not show Ann's 870: {lib.dialog()!r}",
               lambda: song in lib.dialog() and "Ann" in lib.dialog() and "870" in lib.dialog())
    lib.close_dialog("Close")


def queues(toast, cache=None):
    return lambda lib, song, action: lib.queued_then_cancelled(song, action, toast, cache)


STEMS = ["_instrumental.mp3", "_vocals.mp3"]


def edit_lyrics(words):
    def case(lib, song, action):
        lib.press(action)
        lib.edits_lyrics(words)
    return case


def change_language(lib, song):
    """The language dialog, set to realign the saved lyrics: the song goes back into the queue."""
    lib.press("Change language")
    lib.expect(lambda: f"no language dialog: {lib.dialog()!r}",
               lambda: "Select Language" in lib.dialog() and "English" in lib.dialog())
    lib.click_text("[role=dialog] button[role=combobox]", "Force transcript")
    lib.click_text("[role=option]", "Realign saved lyrics")
    lib.new_toasts()
    lib.close_dialog("Select")
    lib.expect(lambda: f"the song is not queued again: {lib.actions()}",
               lambda: "Cancel analysis" in lib.actions())
    lib.expect(lambda: f"the saved lyrics are not kept to be aligned: {lib.cached('analysed')}",
               lambda: lib.cached("analysed") == sorted(["_lyrics.json", *STEMS]), 10)
    lib.press("Cancel analysis")
    lib.toasted(f"Cancelled analysis for “{song}”")


def refresh_metadata(album):
    def case(lib, song, action):
        lib.press(action)
        lib.toasted(f"Refreshed metadata for “{song}”")
        lib.expect(lambda: f"the refreshed album {album} is not shown: {lib.panel_text()!r}",
                   lambda: album in lib.panel_text())
    return case


def delete_cache(kind):
    def case(lib, song, action):
        lib.press(action)
        lib.toasted(f"Cache deleted for “{song}”")
        lib.expect(lambda: f"files left in the cache: {sorted((lib.base / 'cache').iterdir())}",
                   lambda: not list((lib.base / "cache").glob(f"{lib.hashes[kind]}_*")))
        lib.expect(lambda: f"not shown as not analysed: {lib.actions()}",
                   lambda: "Analyze song" in lib.actions() and "Not analyzed" in lib.panel_text())
    return case


def export(entries, into="exports", shots=False):
    """The bundle is written where the chooser said, complete, and named after the song."""
    def case(lib, song, action):
        bundle = lib.export(getattr(lib, into), shots)
        assert bundle.name.startswith("quill_" + song.lower().replace(" ", "-") + "_"), bundle
        good, manifest = bundle_entries(bundle)
        assert good == entries, (good, manifest["entries"])
        assert manifest["metadata"]["title"] == song, manifest["metadata"]
    return case


def export_refused(lib, song, action):
    """An UltraStar song has no stems to bundle: the export says so and leaves no file."""
    before = sorted(lib.exports.iterdir())
    lib.press(action)
    lib.choose(lib.exports)
    lib.toasted("Export failed: original stems are missing; re-analyze before creating a bundle")
    assert sorted(lib.exports.iterdir()) == before


def provide_lyrics(lib, song, action):
    lib.press(action)
    lib.expect(lambda: f"no lyrics editor: {lib.dialog()!r}", lambda: "Edit lyrics" in lib.dialog())
    lib.close_dialog("Cancel")


def view_lyrics(lib, song, action):
    lib.press(action)
    lib.expect(lambda: f"the bundle's lines are not shown: {lib.dialog()!r}",
               lambda: all(line["text"] in lib.dialog() for line in LINES))
    lib.run.screenshot("song-actions-bundle-lyrics", lib.window)
    lib.close_dialog("Close")


PANEL_CASES = [
    ("analysed", "Leaderboard", lambda lib, song, action: leaderboard(lib, song)),
    # The lyrics are kept to be aligned again; the stems stay.
    ("analysed", "Realign",
     queues("Realigning “{song}”", {"analysed": ["_lyrics.json", *STEMS]})),
    ("analysed", "Refetch lyrics & align",
     queues("Refetching lyrics and aligning “{song}”", {"analysed": STEMS})),
    ("analysed", "Force transcribe", queues("Force transcribing “{song}”", {"analysed": STEMS})),
    ("analysed", "Full reanalysis",
     queues("Full reanalysis with stems for “{song}”", {"analysed": []})),
    ("analysed", "Edit lyrics", edit_lyrics("golden lights")),
    ("analysed", "Change language", lambda lib, song, action: change_language(lib, song)),
    ("analysed", "Refresh metadata", refresh_metadata("Tagged Album")),
    ("analysed", "Export (.kvx)",
     export(["instrumental.mp3", "vocals.mp3", "transcript.json"], shots=True)),
    ("analysed", "Delete cache", delete_cache("analysed")),
    ("timed", "Edit lyrics (LRC)", edit_lyrics("golden lights")),
    ("timed", "Analyze with AI", queues("Analyzing “{song}” with AI", {"timed": []})),
    ("timed", "Refresh metadata", refresh_metadata("Unknown Album")),
    ("timed", "Export (.kvx)", export(["audio.mp3", "transcript.json"])),
    ("timed", "Delete cache", delete_cache("timed")),
    ("unanalysed", "Analyze song", queues(None)),
    ("unanalysed", "Provide lyrics", provide_lyrics),
    ("ultrastar", "Export (.kvx)", export_refused),
    ("bundle", "View lyrics", view_lyrics),
]


@pytest.mark.parametrize("kind, action, outcome", PANEL_CASES,
                         ids=[f"{kind}-{action}" for kind, action, _ in PANEL_CASES])
def test_song_action(lib, kind, action, outcome):
    lib.song(kind)
    if kind == "analysed" and action == "Leaderboard":
        lib.run.screenshot("song-actions-analysed", lib.window)
    outcome(lib, SONGS[kind][0], action)


# The bulk menu over all songs, from the library's starting state: each item acts on the songs it
# applies to (counted in its toast), and what it queued is cancelled from the same menu.
BULK_CASES = [
    # The unanalysed song.
    ("Analyze all", None, 1),
    # Every song but the UltraStar one.
    ("Refresh metadata", "metadata refreshed for 4 songs", 0),
    # The lyrics are reprocessed for the analysed song alone (the others hold timed lyrics).
    ("Realign", "Queued 1 song for realigning", 1),
    ("Refetch lyrics & align", "Queued 1 song for refetching lyrics and aligning", 1),
    ("Force transcribe", "Queued 1 song for force transcribing", 1),
    # The analysed and the timed song; the bundle keeps the analysis it came with.
    ("Full reanalysis", "Queued 2 songs for full reanalysis", 2),
]


@pytest.mark.parametrize("item, toast, queued", BULK_CASES, ids=[c[0] for c in BULK_CASES])
def test_bulk_action(lib, item, toast, queued):
    lib.library_ready()
    items = lib.bulk(item)
    assert items == [
        "Analyze all", "Refresh metadata", "Realign", "Refetch lyrics & align",
        "Force transcribe", "Full reanalysis", "Delete cache"], items
    if toast:
        lib.toasted(toast)
    if queued:
        lib.expect(lambda: f"{lib.busy_rows()} songs shown as queued, not {queued}",
                   lambda: lib.busy_rows() == queued)
        assert lib.cancel_all() == queued
    lib.select("bundle")
    assert lib.actions() == SONGS["bundle"][2], f"the bundle lost its analysis: {lib.actions()}"


def test_bulk_delete_cache(lib):
    lib.library_ready()
    lib.bulk("Delete cache")
    lib.close_dialog("Delete cache")
    lib.toasted("cache deleted for 2 songs")
    lib.select("bundle")
    assert lib.actions() == SONGS["bundle"][2], f"the bundle lost its analysis: {lib.actions()}"
    lib.expect("the analysed songs' files are left in the cache",
               lambda: not [path for song in lib.hashes.values()
                            for path in (lib.base / "cache").glob(f"{song}_*")])
    lib.select("analysed")
    lib.expect(lambda: f"the analysed song is not shown as not analysed: {lib.actions()}",
               lambda: "Analyze song" in lib.actions())
    lib.run.screenshot("song-actions-after-bulk", lib.window)
