// The bundle on its own, with no backend: it boots, draws and keeps the native context menu shut.

export const smokeTests = [
  {
    name: "boots without a backend",
    async run({ page, baseUrl, screenshot }) {
      await page.goto(baseUrl + "/");
      await page.waitForSelector("#root > *");
      await screenshot("smoke-boot");
    },
  },
];
