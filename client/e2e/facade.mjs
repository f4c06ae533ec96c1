// The built bundle against the real command facade, over a library made by a folder scan of the
// fixture songs. Runs when the facade test server exists (QUILL_FACADE_TEST_SERVER).
import assert from "node:assert/strict";
import { fixtureSongs } from "./fixtures.mjs";

async function selectLibraryFolder(page, folder) {
  page.once("dialog", (dialog) => dialog.accept(folder));
  await page.getByRole("button", { name: "Select folder" }).first().click();
  await page.getByText(fixtureSongs[0].title).waitFor({ timeout: 60000 });
}

export const facadeTests = [
  {
    name: "facade: walks the setup steps of a fresh data folder",
    vendorReady: false,
    async run({ page, baseUrl, screenshot }) {
      await page.goto(baseUrl + "/");
      await page.getByRole("heading", { name: "Welcome to Quillborant!" }).waitFor();
      await page.getByRole("button", { name: "Continue" }).click();
      await page.getByRole("heading", { name: "Data Folder" }).waitFor();
      await screenshot("facade-setup-folder");
      await page.getByRole("button", { name: "Continue" }).click();
      // Offline the toolchain download fails: the dialog reports progress, then the failure.
      await page.getByRole("heading", { name: /Setting up Quillborant|Something went wrong/ }).first().waitFor({ timeout: 60000 });
      await screenshot("facade-setup-progress");
    },
  },
  {
    name: "facade: browses, searches, filters and opens a song's details",
    vendorReady: true,
    async run({ page, baseUrl, screenshot, libraryDir }) {
      await page.goto(baseUrl + "/");
      await page.getByText("No library yet").waitFor();
      await selectLibraryFolder(page, libraryDir);
      for (const song of fixtureSongs.filter((s) => s.title)) await page.getByText(song.title).first().waitFor();
      await screenshot("facade-library");
      await page.getByRole("searchbox", { name: "Search songs" }).fill("champions");
      await page.getByText("Bohemian Fixture").waitFor({ state: "detached" });
      assert.equal(await page.getByText("Fixture Champions").count(), 1);
      await page.getByRole("searchbox", { name: "Search songs" }).fill("");
      await page.getByRole("button", { name: /Artists/ }).click();
      await page.getByRole("button", { name: /^Abba/ }).click();
      await page.getByText("Bohemian Fixture").waitFor({ state: "detached" });
      await page.getByText("Dancing Fixture").click();
      await page.getByRole("region", { name: "Song details" }).waitFor();
      await screenshot("facade-details");
    },
  },
  {
    name: "facade: creates a profile",
    vendorReady: true,
    async run({ page, baseUrl }) {
      await page.goto(baseUrl + "/");
      await page.locator(".profile-button").click();
      await page.getByRole("menuitem", { name: "Profile" }).click();
      await page.getByRole("textbox").fill("Émile");
      await page.getByRole("button", { name: "Create" }).click();
      await page.locator(".profile-button", { hasText: "Émile" }).waitFor();
    },
  },
  {
    name: "facade: follows the stored interface language",
    vendorReady: true,
    async run({ page, baseUrl, screenshot }) {
      await page.goto(baseUrl + "/");
      await page.evaluate(async () => {
        const config = await (await fetch("/api/cmd/load_config", { method: "POST", body: "{}" })).json();
        await fetch("/api/cmd/save_config", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ config: { ...config, language: "de" } }) });
      });
      await page.reload();
      await page.getByText("Kein Profil gewählt").or(page.getByText("Noch keine Bibliothek")).first().waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
      await screenshot("facade-german");
    },
  },
];
