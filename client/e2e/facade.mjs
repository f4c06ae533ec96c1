// The built bundle against the real command facade, over a library made by a folder scan of the
// fixture songs. Runs when the facade test server exists (QUILL_FACADE_TEST_SERVER).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fixtureSongs } from "./fixtures.mjs";
import { installPad } from "./gamepad.mjs";

const titled = fixtureSongs.filter((song) => song.title);

async function selectLibraryFolder(page, folder) {
  await chooseFolder(page, folder);
  for (const song of titled) await page.getByText(song.title, { exact: true }).first().waitFor({ timeout: 60000 });
  // The menu is counted after the list: until it counts every song, a section can still appear
  // above the one a test clicks and move it from under the pointer.
  await page
    .waitForFunction(
      (count) =>
        [...document.querySelectorAll(".menu-entry")].some(
          (entry) => entry.querySelector(".menu-label")?.textContent === "All songs" && entry.querySelector(".count-badge")?.textContent === String(count),
        ),
      fixtureSongs.length,
      { timeout: 60000 },
    )
    .catch(() => {
      throw new Error(`the menu never counted all ${fixtureSongs.length} songs under "All songs"`);
    });
}

/** Waits until the song list shows exactly `titles`, in any order. */
async function waitForTitles(page, titles, timeout = 10000) {
  const wanted = [...titles].sort().join(", ");
  let shown = "";
  for (const deadline = Date.now() + timeout; Date.now() < deadline; await page.waitForTimeout(50)) {
    shown = (await page.locator(".song-row .song-title").allTextContents()).sort().join(", ");
    if (shown === wanted) return;
  }
  throw new Error(`the list shows ${shown || "no song"} where ${wanted} was expected`);
}

/** Makes a profile through the profile menu and waits until it is the current one. */
async function createProfile(page, name) {
  await page.locator(".profile-button").click();
  await page.getByRole("menuitem", { name: "Profile" }).click();
  await page.getByRole("textbox").fill(name);
  await page.getByRole("button", { name: "Create" }).click();
  await page.locator(".profile-button", { hasText: name }).waitFor();
}

/** Switches the interface to German in the settings and waits until it speaks it. */
async function chooseGerman(page) {
  await page.locator(".profile-button").click();
  await page.getByRole("menuitem", { name: "Settings" }).click();
  await page.getByRole("combobox", { name: "Language" }).click();
  await page.getByRole("option", { name: "German" }).click();
  await page.getByText("Sprache der Oberfläche").first().waitFor();
}

/** The song index of the row or card holding the navigation ring, or null. */
const ringedSong = (page) => page.evaluate(() => document.querySelector("[data-song-index].nav-focus")?.getAttribute("data-song-index") ?? null);

/**
 * Chooses `folder` as the library through the "Select folder" button, as a browser user does; a
 * library already chosen first asks to confirm the change.
 */
async function chooseFolder(page, folder) {
  page.once("dialog", (dialog) => dialog.accept(folder));
  await page.getByRole("button", { name: "Select folder" }).first().click();
}

export const facadeTests = [
  {
    name: "facade: a scan that finds no playable song says so, with the files it could not read",
    vendorReady: true,
    async run({ page, baseUrl, screenshot }) {
      const root = mkdtempSync(join(tmpdir(), "quill-e2e-nothing-"));
      try {
        const empty = join(root, "empty");
        mkdirSync(empty);
        // An empty mp3, and an UltraStar text whose audio is not there.
        const broken = join(root, "broken");
        mkdirSync(join(broken, "Missing Audio"), { recursive: true });
        writeFileSync(join(broken, "empty.mp3"), "");
        writeFileSync(join(broken, "Missing Audio", "song.txt"), "#TITLE:Missing Audio\n#ARTIST:Broken\n#MP3:gone.mp3\n#BPM:300\n: 0 4 60 la\nE\n");

        await page.goto(baseUrl + "/");
        await page.getByText("No library yet").waitFor();
        await chooseFolder(page, empty);
        await page.getByText("No playable songs were found in this folder.", { exact: true }).waitFor({ timeout: 10000 });
        assert.equal(await page.getByText(/^Connecting to/).count(), 0);
        assert.equal(await page.getByText("This library is empty or still being scanned.").count(), 0);
        await screenshot("facade-scan-found-nothing");

        await chooseFolder(page, broken);
        await page.getByRole("button", { name: "Choose folder" }).click();
        await page.getByText("No playable songs were found in this folder. 2 files could not be read.", { exact: true }).waitFor({ timeout: 10000 });
        assert.equal(await page.getByText(/^Connecting to/).count(), 0);
        await screenshot("facade-scan-found-nothing-unreadable");
      } finally {
        rmSync(root, { recursive: true, force: true });
      }
    },
  },
  {
    name: "facade: walks the setup steps of a fresh data folder",
    vendorReady: false,
    async run({ page, baseUrl, screenshot }) {
      await page.goto(baseUrl + "/");
      await page.getByRole("heading", { name: "Welcome to Quillborant!" }).waitFor();
      await screenshot("facade-setup-welcome");
      await page.getByRole("button", { name: "Continue" }).click();
      await page.getByRole("heading", { name: "Data Folder" }).waitFor();
      await screenshot("facade-setup-folder");
      await page.getByRole("button", { name: "Continue" }).click();
      await page.getByRole("heading", { name: "Setting up Quillborant" }).waitFor();
      await screenshot("facade-setup-progress");
      await page.getByRole("heading", { name: "You're all set!" }).waitFor({ timeout: 60000 });
      await screenshot("facade-setup-done");
      await page.getByRole("button", { name: "Get Started" }).click();
      await page.getByText("No library yet").waitFor();
      assert.equal(await page.getByRole("heading", { name: "You're all set!" }).count(), 0);
    },
  },
  {
    name: "facade: browses, searches, filters and opens a song's details",
    vendorReady: true,
    async run({ page, baseUrl, screenshot, libraryDir }) {
      await page.goto(baseUrl + "/");
      await page.getByText("No library yet").waitFor();
      await selectLibraryFolder(page, libraryDir);
      // The song without tags is listed under its file name.
      await page.getByText("No Tags", { exact: true }).waitFor();
      await screenshot("facade-library");

      const search = page.getByRole("searchbox", { name: "Search songs" });
      await search.fill("champions");
      await waitForTitles(page, ["Fixture Champions"]);
      await screenshot("facade-search");
      await search.fill("");
      await page.getByText("Bohemian Fixture").waitFor();

      await page.getByRole("button", { name: /Artists/ }).click();
      await page.getByRole("button", { name: /^Abba/ }).click();
      await waitForTitles(page, ["Dancing Fixture", "Fixture Mia"]);
      await screenshot("facade-filter-artist");

      // The card grid lists the same songs and keeps the choice in the configuration.
      await page.getByRole("button", { name: "Card grid view" }).click();
      await page.locator("[data-song-layout='grid'] [data-song-index='1']").waitFor();
      assert.equal(await page.locator(".song-card").count(), 2);
      await screenshot("facade-grid");
      await page.getByRole("button", { name: "Table view" }).click();
      await page.locator(".song-row[data-song-index='1']").waitFor();

      await page.getByText("Dancing Fixture").click();
      const details = page.getByRole("region", { name: "Song details" });
      await details.waitFor();
      await details.getByText("Arrival Fixtures").first().waitFor();
      await screenshot("facade-details");
    },
  },
  {
    name: "facade: moves through the library and opens a song with the keyboard and a gamepad",
    vendorReady: true,
    async run({ page, baseUrl, screenshot, libraryDir }) {
      const tap = await installPad(page);
      await page.goto(baseUrl + "/");
      await page.getByText("No library yet").waitFor();
      await selectLibraryFolder(page, libraryDir);

      // Keyboard: pointing at the first row puts the list in focus; the first key shows the ring
      // there, the arrows move it and Enter opens the ringed song.
      await page.locator("[data-song-index='0']").hover();
      await page.keyboard.press("ArrowDown");
      assert.equal(await ringedSong(page), "0");
      await page.keyboard.press("ArrowDown");
      assert.equal(await ringedSong(page), "1");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowUp");
      assert.equal(await ringedSong(page), "1");
      await page.keyboard.press("Enter");
      const details = page.getByRole("region", { name: "Song details" });
      await details.waitFor();
      const keyboardTitle = await page.locator("[data-song-index='1'] .song-title").textContent();
      await details.getByText(keyboardTitle, { exact: true }).first().waitFor();
      await screenshot("facade-keyboard");
      await page.getByRole("button", { name: "Close song details" }).click();
      await details.waitFor({ state: "detached" });

      // Gamepad: the d-pad shows the ring, moves it two rows down, the confirm button opens that
      // song.
      await page.locator("[data-song-index='0']").hover();
      await tap(13);
      await tap(13);
      await tap(13);
      assert.equal(await ringedSong(page), "2");
      await tap(0);
      await details.waitFor();
      const padTitle = await page.locator("[data-song-index='2'] .song-title").textContent();
      await details.getByText(padTitle, { exact: true }).first().waitFor();
      await screenshot("facade-gamepad");
    },
  },
  {
    name: "facade: reaches the search field and the filter menus of the toolbar with the keyboard",
    vendorReady: true,
    async run({ page, baseUrl, screenshot, libraryDir }) {
      await page.goto(baseUrl + "/");
      await page.getByText("No library yet").waitFor();
      await selectLibraryFolder(page, libraryDir);
      const ringed = () =>
        page.evaluate(() => {
          const ring = document.querySelector(".library-toolbar .nav-focus");
          if (!ring) return null;
          const field = ring.querySelector("input");
          if (field) return field.getAttribute("aria-label");
          return ring.getAttribute("role") === "combobox" ? ring.textContent.trim() : ring.getAttribute("aria-label");
        });
      const search = page.getByRole("searchbox", { name: "Search songs" });
      const searchHasKeys = () => search.evaluate((input) => document.activeElement === input);
      const confirm = async () => {
        // Confirms closer than 140 ms count as one.
        await page.waitForTimeout(200);
        await page.keyboard.press("Enter");
      };

      // Up from the first song rings the search field; Enter gives it the keys, and the arrows
      // then move its caret instead of the ring.
      await page.locator("[data-song-index='0']").hover();
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowUp");
      assert.equal(await ringed(), "Search songs");
      await confirm();
      assert.equal(await searchHasKeys(), true);
      await page.keyboard.type("champions");
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowLeft");
      assert.equal(await search.evaluate((input) => input.selectionStart), 7);
      assert.equal(await ringed(), "Search songs");
      await page.getByText("Bohemian Fixture").waitFor({ state: "detached" });
      await screenshot("facade-toolbar-search-keyboard");
      // Down leaves the field for the first song.
      await page.keyboard.press("ArrowDown");
      assert.equal(await searchHasKeys(), false);
      assert.equal(await ringedSong(page), "0");
      assert.equal(await search.inputValue(), "champions");
      await page.keyboard.press("ArrowUp");
      await confirm();
      await page.keyboard.press("Control+A");
      await page.keyboard.press("Backspace");
      await page.keyboard.press("Escape");
      assert.equal(await searchHasKeys(), false);
      await page.getByText("Bohemian Fixture").waitFor();

      // Right rings the status menu; Enter opens it, the arrows and Enter choose in it.
      await page.keyboard.press("ArrowRight");
      assert.equal(await ringed(), "All statuses");
      await confirm();
      const listbox = page.getByRole("listbox");
      // The menu takes the keys once it shows its options.
      const menuHasKeys = () => page.waitForFunction(() => document.activeElement?.closest("[role='listbox']") != null);
      // The arrows move the menu's highlight a moment later.
      const highlighted = (name) => page.waitForFunction((label) => document.activeElement?.getAttribute("role") === "option" && document.activeElement.textContent.trim() === label, name);
      await menuHasKeys();
      await screenshot("facade-toolbar-status-menu-keyboard");
      await page.keyboard.press("ArrowDown");
      await highlighted("Not analyzed");
      await page.keyboard.press("Enter");
      await listbox.waitFor({ state: "detached" });
      assert.equal(await ringed(), "Not analyzed");
      await confirm();
      await menuHasKeys();
      await page.keyboard.press("ArrowUp");
      await highlighted("All statuses");
      await page.keyboard.press("Enter");
      await listbox.waitFor({ state: "detached" });
      assert.equal(await ringed(), "All statuses");

      // The type menu: Enter opens it, Escape closes it unchanged.
      await page.keyboard.press("ArrowRight");
      assert.equal(await ringed(), "All types");
      await confirm();
      await menuHasKeys();
      await page.keyboard.press("ArrowDown");
      await highlighted("Generated");
      await page.keyboard.press("Escape");
      await listbox.waitFor({ state: "detached" });
      assert.equal(await ringed(), "All types");

      // Tab: on through the sidebar's items, then into the search field, on to each filter menu and
      // the next button.
      for (let i = 0; i < 3; i += 1) await page.keyboard.press("ArrowLeft");
      assert.equal(await ringed(), null);
      const tabs = [];
      // A select closed just before hands the focus back to its trigger a moment later, and the
      // field takes it over again on the next frame: the field is asked once that has had time.
      const fieldTakesKeys = () =>
        search
          .evaluate((input) => new Promise((done) => {
            const until = performance.now() + 2000;
            const poll = () => (document.activeElement === input || performance.now() > until ? done(document.activeElement === input) : requestAnimationFrame(poll));
            poll();
          }));
      for (let i = 0; i < 40 && (await ringed()) === null; i += 1) await page.keyboard.press("Tab");
      for (let i = 0; i < 4; i += 1) {
        if (i > 0) await page.keyboard.press("Tab");
        const ring = await ringed();
        tabs.push([ring, ring === "Search songs" ? await fieldTakesKeys() : await searchHasKeys()]);
      }
      assert.deepEqual(tabs.slice(0, 3), [
        ["Search songs", true],
        ["All statuses", false],
        ["All types", false],
      ]);
      assert.equal(await page.locator(".queue-button.nav-focus").count(), 1);
      await screenshot("facade-toolbar-tab");

      // A narrow window draws the sidebar's toggle first in the toolbar: the arrows and Tab reach
      // it, Enter opens the sidebar.
      await page.setViewportSize({ width: 700, height: 800 });
      const sidebar = page.locator("aside.app-sidebar");
      if (await sidebar.isVisible()) await page.getByRole("button", { name: "Close", exact: true }).click();
      await sidebar.waitFor({ state: "detached" });
      await page.locator("[data-song-index='0']").hover();
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowUp");
      assert.equal(await ringed(), "Toggle sidebar");
      await page.keyboard.press("ArrowLeft");
      assert.equal(await ringed(), null);
      await page.keyboard.press("Tab");
      assert.equal(await ringed(), "Toggle sidebar");
      await page.keyboard.press("ArrowRight");
      assert.equal(await ringed(), "Search songs");
      await page.keyboard.press("ArrowLeft");
      assert.equal(await ringed(), "Toggle sidebar");
      await screenshot("facade-toolbar-narrow-toggle");
      await confirm();
      await sidebar.waitFor();
      await screenshot("facade-toolbar-narrow-sidebar-open");
    },
  },
  {
    name: "facade: opens a section of the library menu and filters by an artist with the keyboard and a gamepad",
    vendorReady: true,
    async run({ page, baseUrl, screenshot, libraryDir }) {
      const tap = await installPad(page);
      await page.goto(baseUrl + "/");
      await page.getByText("No library yet").waitFor();
      await selectLibraryFolder(page, libraryDir);
      const ringed = () => page.evaluate(() => document.querySelector("[data-sidebar-nav-index].nav-focus")?.textContent?.trim() ?? null);
      const stepTo = async (label, move) => {
        for (let i = 0; i < 12 && !(await ringed())?.startsWith(label); i += 1) await move();
        assert.match((await ringed()) ?? "", new RegExp(`^${label}`));
      };

      // Keyboard: from the song list left into the sidebar, down to the Artists header, which
      // Enter opens; Enter on an artist filters the list by it.
      await page.locator("[data-song-index='0']").hover();
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowLeft");
      await stepTo("Artists", () => page.keyboard.press("ArrowDown"));
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: /^Abba/ }).waitFor();
      await stepTo("Abba", () => page.keyboard.press("ArrowDown"));
      // Confirms closer than 140 ms count as one.
      await page.waitForTimeout(200);
      await page.keyboard.press("Enter");
      await page.getByText("Bohemian Fixture").waitFor({ state: "detached" });
      await page.getByText("Dancing Fixture", { exact: true }).waitFor();
      await screenshot("facade-menu-keyboard");

      // Gamepad: the d-pad moves on to the next artist, the confirm button filters by it.
      await stepTo("Queen", () => tap(13));
      await tap(0);
      await page.getByText("Dancing Fixture").waitFor({ state: "detached" });
      await page.getByText("Bohemian Fixture", { exact: true }).waitFor();
      await screenshot("facade-menu-gamepad");
    },
  },
  {
    name: "facade: creates a profile",
    vendorReady: true,
    async run({ page, baseUrl, screenshot }) {
      await page.goto(baseUrl + "/");
      await createProfile(page, "Émile");
      await screenshot("facade-profile");
    },
  },
  {
    name: "facade: switches the interface language in the settings and keeps it",
    vendorReady: true,
    async run({ page, baseUrl, screenshot, libraryDir }) {
      await page.goto(baseUrl + "/");
      await page.getByText("No library yet").waitFor();
      await selectLibraryFolder(page, libraryDir);
      await chooseGerman(page);
      assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
      await screenshot("facade-settings-german");

      // The stored choice holds after a reload, and the library speaks it too.
      await page.goto(baseUrl + "/");
      await page.getByRole("searchbox", { name: "Songs suchen" }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
      await page.getByText("Bohemian Fixture").waitFor();
      await screenshot("facade-library-german");
    },
  },
  {
    name: "facade: the German interface fits its room: sidebar title, number rows, select arrows and the monitor gain",
    vendorReady: true,
    async run({ page, baseUrl, screenshot, libraryDir }) {
      await page.goto(baseUrl + "/");
      await page.getByText("No library yet").waitFor();
      await selectLibraryFolder(page, libraryDir);
      // A profile, so that the profile menu offers the choice between profiles.
      await createProfile(page, "Émile");
      await chooseGerman(page);

      // The library's title beside its five buttons is shown whole.
      const title = await page.locator(".source-title").evaluate((e) => ({ text: e.textContent, cut: e.scrollWidth > e.clientWidth }));
      assert.deepEqual(title, { text: "Bibliothek", cut: false });
      // A select's arrow sits at its right edge, not after the value.
      const arrowGap = (trigger) =>
        trigger.evaluate((e) => e.getBoundingClientRect().right - e.querySelector("svg").getBoundingClientRect().right);
      assert.ok((await arrowGap(page.getByRole("combobox", { name: "Sprache" }))) < 16, "the language arrow is not at the edge");
      // The monitor gain's value reads as a percentage in brackets.
      await page.getByText(/wiedergegeben wird \(65 %\)$/).waitFor({ timeout: 5000 });
      await screenshot("fit-german-general");

      // Beam size and batch size: every number button is inside its row's visible box.
      await page.getByRole("tab", { name: "Analyse" }).click();
      const rows = page.locator(".number-row");
      await rows.first().waitFor();
      const overflow = await rows.evaluateAll((all) =>
        all.map((row) => {
          const box = row.getBoundingClientRect();
          const outside = [...row.querySelectorAll("button")].filter((b) => {
            const r = b.getBoundingClientRect();
            return r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5;
          });
          return { buttons: row.querySelectorAll("button").length, outside: outside.map((b) => b.textContent), scrolls: row.scrollWidth > row.clientWidth };
        }),
      );
      assert.deepEqual(overflow, [
        { buttons: 16, outside: [], scrolls: false },
        { buttons: 16, outside: [], scrolls: false },
      ]);
      await page.getByText(/\(\d+ % des lautesten Moments\)$/).waitFor({ timeout: 5000 });
      await screenshot("fit-german-analysis");

      // The profile menu's choice of profile: its arrow at the edge too.
      await page.locator(".profile-button").click();
      await page.getByRole("menuitem", { name: "Profil" }).click();
      const profile = page.getByRole("combobox", { name: "Profil" });
      await profile.waitFor();
      assert.ok((await arrowGap(profile)) < 16, "the profile arrow is not at the edge");
      await screenshot("fit-german-profile");
    },
  },
];
