// The bundle on its own, with no backend: it boots, routes, picks its language and keeps the
// native context menu shut.
import assert from "node:assert/strict";
import { installPad } from "./gamepad.mjs";

export const smokeTests = [
  {
    name: "boots without a backend and shows the sidebar",
    async run({ page, baseUrl, screenshot }) {
      await page.goto(baseUrl + "/");
      await page.getByText("No selected profile").waitFor();
      await screenshot("smoke-boot");
    },
  },
  {
    name: "mounts the phone page for /q/ and the main app for /queue",
    async run({ page, baseUrl }) {
      await page.goto(baseUrl + "/q/");
      await page.getByTestId("phone-page").waitFor();
      // "/queue" is the main application, whose routes show no screen for that path.
      await page.goto(baseUrl + "/queue");
      await page.locator('section[aria-label^="Notifications"]').waitFor({ state: "attached" });
      assert.equal(await page.getByTestId("phone-page").count(), 0);
    },
  },
  {
    name: "opens no native context menu on a right click",
    async run({ page, baseUrl }) {
      await page.goto(baseUrl + "/");
      await page.getByText("No selected profile").waitFor();
      const prevented = await page.evaluate(() => {
        const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.body.dispatchEvent(event);
        return event.defaultPrevented;
      });
      assert.equal(prevented, true);
    },
  },
  {
    name: "follows the browser's language list",
    locale: "de-AT",
    async run({ page, baseUrl, screenshot }) {
      await page.goto(baseUrl + "/");
      await page.getByText("Kein Profil gewählt").waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
      await screenshot("smoke-german");
    },
  },
  {
    name: "moves the focus ring through the sidebar with the keyboard",
    async run({ page, baseUrl }) {
      await page.goto(baseUrl + "/");
      await page.getByText("No selected profile").waitFor();
      // The first key shows the ring where it is; Tab then goes on to the sidebar.
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      const focused = await page.evaluate(() => document.querySelector(".nav-focus-row, .nav-focus")?.getAttribute("data-sidebar-nav-index"));
      assert.equal(focused, "2");
    },
  },
  {
    name: "moves the focus ring with a gamepad's d-pad",
    async run({ page, baseUrl }) {
      const tap = await installPad(page);
      await page.goto(baseUrl + "/");
      await page.getByText("No selected profile").waitFor();
      // The first press shows the ring; left then moves it to the sidebar.
      await tap(14);
      await tap(14);
      await tap(13);
      await tap(13);
      const focused = await page.evaluate(() => document.querySelector(".nav-focus-row, .nav-focus")?.getAttribute("data-sidebar-nav-index"));
      assert.equal(focused, "2");
    },
  },
  {
    name: "keeps the keyboard focus on its song while the song list scrolls it away and back",
    async run({ page, baseUrl }) {
      await answerWithLibrary(page, 3000);
      await page.goto(baseUrl + "/");
      const row = (index) => page.locator(`.window-body [data-song-index="${index}"]`);
      await row(0).waitFor();
      const scrollTo = async (top) => {
        await page.evaluate((y) => (document.querySelector(".song-scroller").scrollTop = y), top);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      };
      const focusedSong = () =>
        page.evaluate(() => {
          const row = document.activeElement?.closest("[data-song-index]");
          return row ? row.querySelector(".song-title")?.textContent : null;
        });
      await row(2).focus();
      assert.equal(await focusedSong(), "Song 2");
      await scrollTo(120);
      assert.equal(await focusedSong(), "Song 2");
      // Rows go out of view while others come in, a few at a time and all at once: the focus
      // stays with its song or leaves the list, and never lands on another song.
      for (let top = 200; top <= 6000; top += 300) {
        await scrollTo(top);
        assert.ok([null, "Song 2"].includes(await focusedSong()), `focus on ${await focusedSong()} at ${top} px`);
      }
      await scrollTo(0);
      assert.ok([null, "Song 2"].includes(await focusedSong()));
      // Every row shows its own song once scrolled back.
      for (const index of [0, 1, 2, 3]) assert.equal(await row(index).locator(".song-title").textContent(), `Song ${index}`);
    },
  },
  {
    name: "moves the ring through a library menu of thousands of artists and filters by one far down",
    async run({ page, baseUrl, screenshot }) {
      const tap = await installPad(page);
      const artists = 3000;
      await answerWithLibrary(page, 2 * artists, { artists, menu: largeMenu(artists) });
      await page.goto(baseUrl + "/");
      await page.locator('.window-body [data-song-index="0"]').waitFor();
      await page.locator(".main-navigation .menu-header", { hasText: "Artists" }).waitFor();

      // The ring's row, once it shows whole in the sidebar's scroller; and the drawn rows, which
      // must follow each other without gap or overlap, each with its own artist.
      const ringShows = async (label) => {
        await page.waitForFunction((label) => {
          const row = document.querySelector(".main-navigation .nav-focus");
          const scroller = document.querySelector(".sidebar-scroll");
          if (!row || !scroller) return false;
          const text = (row.querySelector(".menu-label") ?? row.querySelector("span"))?.textContent;
          const r = row.getBoundingClientRect();
          const s = scroller.getBoundingClientRect();
          return text === label && r.top >= s.top - 0.5 && r.bottom <= s.bottom + 0.5;
        }, label, { timeout: 10000 }).catch(async () => {
          const seen = await page.evaluate(() => document.querySelector(".main-navigation .nav-focus")?.textContent ?? null);
          throw new Error(`the ring does not show ${label} in the sidebar (ring on ${seen})`);
        });
        const rows = await page.evaluate(() =>
          [...document.querySelectorAll(".main-navigation > *")]
            .map((row) => ({ label: (row.querySelector(".menu-label") ?? row.querySelector("span"))?.textContent, top: row.getBoundingClientRect().top, bottom: row.getBoundingClientRect().bottom }))
            .sort((a, b) => a.top - b.top),
        );
        for (let i = 1; i < rows.length; i += 1) {
          assert.ok(Math.abs(rows[i].top - rows[i - 1].bottom) < 1, `${rows[i - 1].label} ends at ${rows[i - 1].bottom}, ${rows[i].label} starts at ${rows[i].top}`);
          const [previous, next] = [rows[i - 1].label, rows[i].label].map((text) => /^Artist (\d+)$/.exec(text ?? "")?.[1]);
          if (previous && next) assert.equal(Number(next), Number(previous) + 1, `${rows[i].label} follows ${rows[i - 1].label}`);
        }
      };

      // Keyboard: from the song list left into the sidebar, down to the Artists header, which
      // Enter opens.
      await page.locator("[data-song-index='0']").hover();
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowLeft");
      for (let i = 0; i < 12 && !(await page.evaluate(() => document.querySelector(".nav-focus")?.textContent?.startsWith("Artists"))); i += 1) await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await page.locator(".main-navigation .menu-label", { hasText: /^Artist 0$/ }).waitFor();
      await screenshot("smoke-menu-artists-top");

      // Far down, past every row drawn when the section opened, then on with the gamepad.
      for (let i = 0; i < 400; i += 1) await page.keyboard.press("ArrowDown");
      await ringShows("Artist 399");
      await screenshot("smoke-menu-artists-ring-far-down");
      await tap(13);
      await tap(13);
      await ringShows("Artist 401");

      // Back up to the header, with the keyboard and the last two steps with the gamepad.
      for (let i = 0; i < 400; i += 1) await page.keyboard.press("ArrowUp");
      await tap(12);
      await tap(12);
      await ringShows("Artists");
      assert.ok((await page.evaluate(() => document.querySelector(".sidebar-scroll").scrollTop)) < 300);

      // Down again to an artist with an album: the confirm button filters the list by it and
      // opens it.
      for (let i = 0; i < 250; i += 1) await page.keyboard.press("ArrowDown");
      await ringShows("Artist 249");
      await tap(13);
      await ringShows("Artist 250");
      await tap(0);
      await page.locator(".song-row", { hasText: "Song 3250" }).waitFor();
      assert.deepEqual(await page.locator(".song-row .song-title").allTextContents(), ["Song 250", "Song 3250"]);
      await page.locator(".main-navigation .menu-label", { hasText: /^Album 250$/ }).waitFor();
      assert.match((await page.locator(".main-navigation .menu-entry.active").textContent()) ?? "", /^Artist 250/);
      await page.keyboard.press("ArrowDown");
      await ringShows("Album 250");
      await page.waitForTimeout(200);
      await screenshot("smoke-menu-artist-expanded");

      // The folders, below every artist: scrolled to and opened with the pointer, scrolled on
      // half-way, a folder expanded.
      await page.evaluate(() => {
        const scroller = document.querySelector(".sidebar-scroll");
        scroller.scrollTop = scroller.scrollHeight;
      });
      await page.locator(".main-navigation .menu-header", { hasText: "Folders" }).click();
      await page.evaluate(() => {
        const scroller = document.querySelector(".sidebar-scroll");
        scroller.scrollTop = scroller.scrollHeight - 15000;
      });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const name = await page.locator(".main-navigation .menu-label", { hasText: /^f\d+$/ }).nth(3).textContent();
      await page.getByRole("button", { name: `Expand ${name}`, exact: true }).click();
      await page.locator(".main-navigation .menu-label", { hasText: new RegExp(`^${name}/a$`) }).waitFor();
      await page.waitForTimeout(200);
      await screenshot("smoke-menu-folders-scrolled");
    },
  },
];

/** A library menu of `artists` artists (every fiftieth with an album) and as many folders, a third at the top with two below each. */
function largeMenu(artists) {
  const entry = (value, label, count, depth = 0) => ({ value, label, count, queuedCount: 0, analysingCount: 0, analysedCount: count % 3, depth });
  const folders = [];
  for (let i = 0; i < artists; i += 3) folders.push(entry(`/music/f${i}`, `f${i}`, 6), entry(`/music/f${i}/a`, `f${i}/a`, 3, 1), entry(`/music/f${i}/b`, `f${i}/b`, 3, 1));
  return {
    hot: [entry("all", "all", 2 * artists)],
    no_metadata: [],
    artists: Array.from({ length: artists }, (_, i) => entry(`Artist ${i}`, `Artist ${i}`, 2)),
    albums: Array.from({ length: artists / 50 }, (_, i) => entry(`Artist ${i * 50}\u001fAlbum ${i * 50}`, `Album ${i * 50}`, 2)),
    playlists: [],
    folders,
  };
}

/**
 * Answers the commands of a folder library of `size` plain songs in the table view, song i by
 * "Artist <i % artists>"; the songs asked for by artist are that artist's. The menu is empty
 * unless one is given.
 */
async function answerWithLibrary(page, size, { artists = 50, menu = null } = {}) {
  const song = (i) => ({
    path: `/music/song-${i}.mp3`,
    file_hash: i.toString(16).padStart(32, "0"),
    title: `Song ${i}`,
    artist: `Artist ${i % artists}`,
    album: `Album ${i % 200}`,
    duration_secs: 120 + (i % 180),
    album_art_path: null,
    is_analyzed: i % 3 === 0,
    language: null,
    transcript_source: null,
    key: "C",
    override_key: null,
    tempo: 1,
    key_offset: 0,
    is_video: false,
    usdx: null,
    origin: { kind: "local_file" },
    no_stems: false,
  });
  const answers = {
    is_ready: () => true,
    load_config: () => ({ library_source: { kind: "folder", path: "/music" }, song_list_view: "table" }),
    load_songs_meta: () => ({ count: size, folder: "/music", processed_count: size, songs_count: size, videos_count: 0, analyzed_count: 0 }),
    load_analysis_queue: () => ({ entries: {} }),
    load_library_menu_items: () => menu ?? { hot: [], no_metadata: [], artists: [], albums: [], playlists: [], folders: [] },
    load_profiles: () => ({ active: null, profiles: [], scores: [] }),
    load_playback_queue: () => [],
    load_songs: ({ params }) => {
      const artist = /^Artist (\d+)$/.exec(params.filters?.artist ?? "");
      const first = artist ? Number(artist[1]) : 0;
      const step = artist ? artists : 1;
      const count = Math.max(0, Math.ceil((size - first) / step));
      const processed = [];
      for (let at = params.skip; at < Math.min(count, params.skip + params.take); at += 1) processed.push(song(first + at * step));
      return { folder: "/music", count, processed, processed_count: count, analyzed_count: 0, analysis_busy_count: 0 };
    },
  };
  await page.route("**/api/cmd/**", (route) => {
    const answer = answers[new URL(route.request().url()).pathname.split("/").pop()];
    if (!answer) return route.fulfill({ status: 404, body: "unknown command" });
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer(JSON.parse(route.request().postData() || "{}"))) });
  });
}
