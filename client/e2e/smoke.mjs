// The bundle on its own, with no backend: it boots, routes, picks its language and keeps the
// native context menu shut.
import assert from "node:assert/strict";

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
      // A scripted pad: the page polls navigator.getGamepads every frame.
      await page.addInitScript(() => {
        const buttons = Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 }));
        window.__pad = { index: 0, connected: true, buttons, axes: [0, 0], id: "test pad", mapping: "standard" };
        navigator.getGamepads = () => [window.__pad];
      });
      await page.goto(baseUrl + "/");
      await page.getByText("No selected profile").waitFor();
      const tap = async (button) => {
        await page.evaluate((b) => (window.__pad.buttons[b].pressed = true), button);
        await page.waitForTimeout(100);
        await page.evaluate((b) => (window.__pad.buttons[b].pressed = false), button);
        await page.waitForTimeout(100);
      };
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
];

/** Answers the commands of a folder library of `size` plain songs in the table view. */
async function answerWithLibrary(page, size) {
  const song = (i) => ({
    path: `/music/song-${i}.mp3`,
    file_hash: i.toString(16).padStart(32, "0"),
    title: `Song ${i}`,
    artist: `Artist ${i % 50}`,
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
    load_library_menu_items: () => ({ hot: [], no_metadata: [], artists: [], albums: [], playlists: [], folders: [] }),
    load_profiles: () => ({ active: null, profiles: [], scores: [] }),
    load_playback_queue: () => [],
    load_songs: ({ params }) => {
      const processed = [];
      for (let i = params.skip; i < Math.min(size, params.skip + params.take); i += 1) processed.push(song(i));
      return { folder: "/music", count: size, processed, processed_count: size, analyzed_count: 0, analysis_busy_count: 0 };
    },
  };
  await page.route("**/api/cmd/**", (route) => {
    const answer = answers[new URL(route.request().url()).pathname.split("/").pop()];
    if (!answer) return route.fulfill({ status: 404, body: "unknown command" });
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer(JSON.parse(route.request().postData() || "{}"))) });
  });
}
