"""Every action of a song's details panel and of the toolbar's bulk menu, pressed in the real
program on an analysed song, a song with timed lyrics, an unanalysed one, an UltraStar one and a
bundle, each judged by what it leaves on disk and on screen.

The analyzer stand-in never ends, so a song put into the analysis queue stays there until it is
cancelled: each action that queues shows its song as busy, and the cancel brings it back."""

import json
import shutil
import subprocess
import zipfile

from desktop import prepare_toolchain, wait_until
from test_singing import file_hash

PANEL = "section[aria-label='Song details']"

LINES = [
    {"text": "sing along tonight", "start": 0.2, "end": 1.0},
    {"text": "under golden lights", "start": 1.1, "end": 1.9},
]


def tone(path, frequency, **tags):
    path.parent.mkdir(parents=True, exist_ok=True)
    metadata = [arg for name, value in tags.items() for arg in ("-metadata", f"{name}={value}")]
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={frequency}:duration=2", *metadata, "-codec:a", "libmp3lame",
                    "-b:a", "64k", str(path)], check=True)
    return path


def transcript(lines=LINES):
    return {"language": "en", "source": "generated", "segments": [
        {**line, "words": [{"word": w, "start": line["start"] + i * 0.2,
                            "end": line["start"] + i * 0.2 + 0.2}
                           for i, w in enumerate(line["text"].split())]} for line in lines]}


def make_library(base, music):
    """The songs a user has after some use: an analysed song (stems and transcript in the songs
    cache) and one with timed lyrics and no stems, which the program imports from its list of
    songs; a song never analysed and an UltraStar song, which the rescan finds. Answers the two
    analysed songs' file hashes."""
    cache = base / "cache"
    cache.mkdir(parents=True, exist_ok=True)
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
    restore_analysis(base, music, hashes["analysed"])
    (cache / f"{hashes['timed']}_transcript.json").write_text(json.dumps(transcript()))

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


def restore_analysis(base, music, song_hash):
    """Puts the analysed song's stems and transcript back into the songs cache, as an analysis
    that ended after the song's reset would have."""
    cache = base / "cache"
    for part in ("instrumental.mp3", "vocals.mp3"):
        shutil.copyfile(music / "Analysed" / "Analysed Fixture.mp3", cache / f"{song_hash}_{part}")
    (cache / f"{song_hash}_transcript.json").write_text(json.dumps(transcript()))


def never_ending_analyzer(base):
    python = base / "vendor" / "venv" / "bin" / "python"
    python.write_text("#!/bin/sh\nexec sleep 3600\n")


class Library:
    """The library screen of one run, driven as a user drives it; every outcome that does not
    hold is kept in `faults`, so that one run tells each action's result."""

    def __init__(self, run, window, page):
        self.run, self.window, self.page = run, window, page
        self.faults = []

    def check(self, what, holds, timeout=60):
        if not wait_until(holds, timeout, 0.2):
            self.faults.append(what)
            return False
        return True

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

    def toasted(self, what, text, timeout=60):
        """Waits for a toast that says `text`, shown since the last `new_toasts`."""
        return self.check(f"{what}: no toast “{text}” (toasts: {self.toasts()!r})",
                          lambda: text in self.toasts(), timeout)

    def chooser(self, what, folder):
        """Answers the folder chooser that the last action opened with `folder`."""
        try:
            self.run.probe.choose_folder(folder)
            return True
        except AssertionError as error:
            self.faults.append(f"{what} opened no folder chooser ({error}; toasts:"
                               f" {self.toasts()!r})")
            return False

    def select(self, title, bundle=False):
        """Opens the details of the song listed as `title`: of its bundle (a .kvx file, marked
        "KVX" in the details), or of the song itself."""
        heading = f"return document.querySelector(\"{PANEL} h2\")?.textContent ?? null;"
        marked = (f"return document.querySelector(\"{PANEL} [aria-label='Quillborant bundle"
                  " file']\") !== null;")
        for nth in range(3):
            body = ("const rows = [...document.querySelectorAll('[data-song-index]')].filter((r) =>"
                    f" r.querySelector('.song-title')?.textContent.trim() === {json.dumps(title)});"
                    f" const row = rows[{nth}]; if (!row) return false; row.click(); return true;")
            assert wait_until(lambda: self.page.eval(body), 30, 0.3), f"no {title} as {bundle}"
            if wait_until(lambda: self.page.eval(heading) == title
                          and self.page.eval(marked) == bundle, 15):
                return
        raise AssertionError(f"no {title} listed {'as' if bundle else 'but as'} a bundle")

    def actions(self):
        return self.page.eval(
            f"return [...document.querySelectorAll(\"{PANEL} .action-item\")]"
            ".map((b) => b.querySelector('.action-title').textContent);")

    def press(self, title):
        self.new_toasts()
        body = (f"const b = [...document.querySelectorAll(\"{PANEL} .action-item\")].find((b) =>"
                f" b.querySelector('.action-title').textContent === {json.dumps(title)}"
                " && !b.disabled); if (!b) return false; b.click(); return true;")
        assert wait_until(lambda: self.page.eval(body), 20, 0.2), \
            f"no enabled action {title}: {self.actions()}"

    def queued_then_cancelled(self, song, action, toast):
        """An action that queues the song: its toast, the song busy, then cancelled by the
        panel's Cancel analysis, which leaves it not analysed (the action reset it)."""
        self.press(action)
        if toast:
            self.toasted(f"{song}: {action}", toast)
        if not self.check(f"{song}: {action} left the song not busy: {self.actions()}",
                          lambda: "Cancel analysis" in self.actions()):
            return
        self.press("Cancel analysis")
        self.toasted(f"{song}: Cancel analysis after {action}",
                     f"Cancelled analysis for “{song}”")
        self.check(f"{song}: not offered for analysis after the cancel of {action}:"
                   f" {self.actions()}", lambda: "Analyze song" in self.actions())

    def rescan(self, toast=None):
        self.new_toasts()
        self.run.click_at(self.page, "button[aria-label='Rescan library']", self.window)
        if toast:
            self.toasted("Rescan library", toast)

    def reanalysed(self, base, music, song_hash, song="Analysed Fixture"):
        """The analysed song made ready again the way a user's rescan does it: its analysis is
        in the songs cache, and the rescan marks it ready."""
        restore_analysis(base, music, song_hash)
        self.rescan("Marked 1 song ready from the cache")
        self.select(song)
        assert wait_until(lambda: "Realign" in self.actions(), 30), self.actions()

    def export(self, song, folder, prefix, entries):
        """Export (.kvx) into `folder`: a bundle named `prefix` and six random characters, whose
        entries are `entries`, each as its manifest describes it."""
        self.press("Export (.kvx)")
        if not (self.chooser(f"{song}: Export (.kvx)", folder)
                and self.toasted(f"{song}: Export (.kvx)", f"Exported “{song}”")):
            return
        written = [path.name for path in folder.glob(f"{prefix}??????.kvx")]
        if self.check(f"{song}: no bundle {prefix}… in {list(folder.iterdir())}",
                      lambda: len(written) == 1, 1):
            good, manifest = bundle_entries(folder / written[0])
            self.check(f"{song}: the bundle's entries {good} of {manifest['entries']}",
                       lambda: good == entries, 1)
            self.check(f"{song}: the toast does not name {written[0]}",
                       lambda: written[0] in self.toasts(), 1)

    def dialog_opens(self, what, title, close="Cancel"):
        dialog = ("const d = document.querySelector('[role=dialog]');"
                  " return d ? d.innerText : null;")
        if self.check(f"{what}: no dialog “{title}”",
                      lambda: title in (self.page.eval(dialog) or "")):
            self.page.click(close, selector="[role=dialog] button")
            wait_until(lambda: self.page.eval(dialog) is None, 10)
            return True
        return False

    def bulk(self, item):
        """Chooses `item` of the toolbar's bulk menu, opened by the pointer."""
        self.new_toasts()
        self.run.click_at(self.page, "button[aria-label='Actions on filtered songs']", self.window)
        items = ("return [...document.querySelectorAll('[role=menuitem]')]"
                 ".map((i) => i.textContent);")
        assert wait_until(lambda: item in self.page.eval(items), 20), \
            f"no {item} in the bulk menu: {self.page.eval(items)}"
        self.page.click(item, selector="[role=menuitem]")

    def cancel_all(self, after):
        """The bulk menu's Cancel analysis, which names the songs in the queue: its toast, and
        nothing left in the queue."""
        busy = next((i for i in self.bulk_items() if i.startswith("Cancel analysis (")), None)
        if not self.check(f"{after}: no Cancel analysis in the bulk menu", lambda: busy, 1):
            return
        count = int(busy[len("Cancel analysis ("):-1])
        self.bulk(busy)
        self.toasted(f"Cancel analysis after {after}",
                     f"analysis cancelled for {count} song{'' if count == 1 else 's'}")
        self.check(f"{after}: songs left in the queue after the cancel",
                   lambda: not any(i.startswith("Cancel analysis") for i in self.bulk_items()))
        return count

    def bulk_items(self):
        self.run.click_at(self.page, "button[aria-label='Actions on filtered songs']", self.window)
        wait_until(lambda: self.page.eval("return !!document.querySelector('[role=menu]');"), 10)
        items = self.page.eval("return [...document.querySelectorAll('[role=menuitem]')]"
                               ".map((i) => i.textContent.trim());")
        self.run.key("Escape", window=self.window)
        wait_until(lambda: self.page.eval("return !document.querySelector('[role=menu]');"), 10)
        return items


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


def test_every_song_action_and_bulk_action_does_what_it_says(app, base, tmp_path):
    music = tmp_path / "music"
    exports = tmp_path / "home" / "Bundles"
    exports.mkdir(parents=True)
    hashes = make_library(base, music)
    prepare_toolchain(base)
    never_ending_analyzer(base)
    run = app()
    window = run.window()
    page = run.page()
    lib = Library(run, window, page)
    page.wait_for_text("Analysed Fixture", "Timed Fixture", timeout=60)
    for name, payload in (("create_profile", {"name": "Ann"}),
                          ("add_score", {"songHash": hashes["analysed"], "score": 870,
                                         "profile": "Ann"})):
        answer = page.invoke("dispatch_command", {"name": name, "payload": payload})
        assert answer["ok"], answer
    # The rescan finds the songs the list did not name, and keeps the analysed ones.
    lib.rescan()
    page.wait_for_text("Plain Fixture", "Ultra Fixture", timeout=60)

    # The analysed song: every action of its list.
    song = "Analysed Fixture"
    lib.select(song)
    assert lib.actions() == [
        "Leaderboard", "Realign", "Refetch lyrics & align", "Force transcribe", "Full reanalysis",
        "Edit lyrics", "Change language", "Refresh metadata", "Delete cache", "Export (.kvx)"
    ], lib.actions()
    run.screenshot("song-actions-analysed", window)
    lib.press("Leaderboard")
    lib.check(f"{song}: the leaderboard does not show Ann's 870",
              lambda: "Ann" in page.text() and "870" in page.text())
    lib.dialog_opens(f"{song}: Leaderboard", song, close="Close")
    for action, toast in (("Realign", "Realigning"),
                          ("Refetch lyrics & align", "Refetching lyrics and aligning"),
                          ("Force transcribe", "Force transcribing"),
                          ("Full reanalysis", "Full reanalysis with stems for")):
        lib.queued_then_cancelled(song, action, f"{toast} “{song}”")
        lib.reanalysed(base, music, hashes["analysed"])
    lib.press("Edit lyrics")
    lib.check(f"{song}: Edit lyrics does not show the song's words",
              lambda: "golden lights" in page.eval(
                  "return [...document.querySelectorAll('[role=dialog] textarea, [role=dialog]')]"
                  ".map((e) => e.value ?? e.innerText).join(' ');"))
    lib.dialog_opens(f"{song}: Edit lyrics", "Edit lyrics")
    lib.press("Change language")
    lib.dialog_opens(f"{song}: Change language", "Select Language")
    lib.press("Refresh metadata")
    lib.toasted(f"{song}: Refresh metadata", f"Refreshed metadata for “{song}”")
    lib.check(f"{song}: the refreshed album is not shown",
              lambda: "Tagged Album" in page.eval(f"return document.querySelector(\"{PANEL}\")"
                                                  "?.innerText ?? '';"))

    # Export: the folder is chosen in the desktop's chooser, the bundle is complete.
    lib.export(song, exports, "quill_analysed-fixture_",
               ["instrumental.mp3", "vocals.mp3", "transcript.json"])
    lib.press("Delete cache")
    lib.toasted(f"{song}: Delete cache", f"Cache deleted for “{song}”")
    lib.check(f"{song}: Delete cache left files in the cache",
              lambda: not list((base / "cache").glob(f"{hashes['analysed']}_*")))
    lib.check(f"{song}: not shown as not analysed after Delete cache",
              lambda: "Analyze song" in lib.actions())

    # The song with timed lyrics and no stems: its export takes the song's own audio file.
    song = "Timed Fixture"
    lib.select(song)
    assert lib.actions() == ["Edit lyrics (LRC)", "Analyze with AI", "Refresh metadata",
                             "Delete cache", "Export (.kvx)"], lib.actions()
    lib.press("Edit lyrics (LRC)")
    lib.dialog_opens(f"{song}: Edit lyrics (LRC)", "Edit lyrics")
    lib.press("Refresh metadata")
    lib.toasted(f"{song}: Refresh metadata", f"Refreshed metadata for “{song}”")
    lib.export(song, music, "quill_timed-fixture_", ["audio.mp3", "transcript.json"])
    # A full reanalysis replaces the timed lyrics: cancelled, the song is left to analyse.
    lib.queued_then_cancelled(song, "Analyze with AI", f"Analyzing “{song}” with AI")

    # The song never analysed.
    song = "Plain Fixture"
    lib.select(song)
    assert lib.actions() == ["Analyze song", "Provide lyrics"], lib.actions()
    lib.queued_then_cancelled(song, "Analyze song", None)
    lib.press("Provide lyrics")
    lib.dialog_opens(f"{song}: Provide lyrics", "Edit lyrics")

    # The UltraStar song: its only action is the export, which needs stems it has not got.
    song = "Ultra Fixture"
    lib.select(song)
    assert lib.actions() == ["Export (.kvx)"], lib.actions()
    lib.press("Export (.kvx)")
    lib.chooser(f"{song}: Export (.kvx)", exports)
    lib.toasted(f"{song}: Export (.kvx)", "Export failed: original stems are missing; re-analyze"
                " before creating a bundle")
    lib.check(f"{song}: a failed export left a file: {list(exports.iterdir())}",
              lambda: len(list(exports.iterdir())) <= 1, 1)

    # The bundle written into the library is read by the next rescan, and shows its lyrics.
    lib.rescan()
    if lib.check("the rescan lists no bundle",
                 lambda: page.eval("return document.body.innerText.split('Timed Fixture').length")
                 > 3, 60):
        lib.select("Timed Fixture", bundle=True)
        lib.check(f"the bundle's actions: {lib.actions()}",
                  lambda: lib.actions() == ["View lyrics"])
        lib.press("View lyrics")
        lib.check("View lyrics does not show the bundle's lines",
                  lambda: all(line["text"] in page.text() for line in LINES))
        run.screenshot("song-actions-bundle-lyrics", window)
        lib.dialog_opens("the bundle: View lyrics", "Lyrics", close="Close")

    # The bulk menu, over the songs of the filter in force (all of them): the analysed song is
    # ready again, the timed and the plain song wait for analysis.
    lib.reanalysed(base, music, hashes["analysed"])
    run.screenshot("song-actions-before-bulk", window)
    assert lib.bulk_items() == [
        "Analyze all", "Refresh metadata", "Realign", "Refetch lyrics & align",
        "Force transcribe", "Full reanalysis", "Delete cache"], lib.bulk_items()
    lib.bulk("Analyze all")
    lib.check("Analyze all: the two songs to analyse are not both queued",
              lambda: lib.cancel_all("Analyze all") == 2, 1)
    # Every song but the UltraStar one has metadata to refresh.
    lib.bulk("Refresh metadata")
    lib.toasted("bulk Refresh metadata", "metadata refreshed for 4 songs")
    # The lyrics are reprocessed for the analysed song alone (the bundle's are timed lyrics); a
    # full reanalysis takes the bundle too.
    for item, toast in (("Realign", "1 song for realigning"),
                        ("Refetch lyrics & align", "1 song for refetching lyrics and aligning"),
                        ("Force transcribe", "1 song for force transcribing"),
                        ("Full reanalysis", "2 songs for full reanalysis")):
        lib.bulk(item)
        lib.toasted(f"bulk {item}", f"Queued {toast}")
        lib.cancel_all(f"bulk {item}")
        lib.reanalysed(base, music, hashes["analysed"])
    lib.bulk("Delete cache")
    page.click("Delete cache", selector="[role=dialog] button")
    lib.toasted("bulk Delete cache", "cache deleted for 1 song")
    lib.check("bulk Delete cache left the analysed song's files",
              lambda: not list((base / "cache").glob(f"{hashes['analysed']}_*")))
    lib.check("bulk Delete cache: the analysed song is not shown as not analysed",
              lambda: "Analyze song" in lib.actions())
    run.screenshot("song-actions-after-bulk", window)
    assert lib.faults == [], "\n".join(lib.faults)
