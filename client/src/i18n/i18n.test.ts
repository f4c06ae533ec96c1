import { afterEach, describe, expect, it, vi } from "vitest";
import {
  applyStoredLanguage,
  getLocale,
  initLanguage,
  interfaceLanguages,
  localeForLanguages,
  setLanguage,
  translate,
  translateOrKey,
  translatePlural,
  validPreference,
  type PluralKey,
  type TextKey,
} from "./core";

const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe("dictionaries", () => {
  const [english, ...others] = interfaceLanguages;

  // The type of the dictionaries holds them to the same keys; their texts must agree too.
  it("hold the same placeholders for every key and no empty text", () => {
    const keys = Object.keys(english!.dictionary) as TextKey[];
    for (const { code, dictionary } of others) {
      for (const key of keys) {
        expect(placeholders(dictionary[key]), `${code} ${key}`).toEqual(placeholders(english!.dictionary[key]));
        expect(dictionary[key].trim(), `${code} ${key}`).not.toBe("");
      }
    }
  });

  it("hold both endings of every plural prefix", () => {
    for (const { dictionary } of interfaceLanguages) {
      for (const key of Object.keys(dictionary)) {
        if (key.endsWith(".one")) expect(dictionary[key.replace(/\.one$/, ".other") as TextKey]).toBeDefined();
      }
    }
  });
});

describe("locale choice", () => {
  it.each([
    [["fr-FR", "zh"], "zh-cn"],
    [["pt-BR"], "en"],
    [["de-AT"], "de"],
    [["zh-TW", "en-US"], "en"],
    [["ZH-CN"], "zh-cn"],
    [[], "en"],
  ])("%j gives %s", (languages, locale) => {
    expect(localeForLanguages(languages)).toBe(locale);
  });

  it.each([
    ["fr", "system"],
    [null, "system"],
    ["de", "de"],
    ["zh-cn", "zh-cn"],
    ["system", "system"],
  ])("stored %j counts as %s", (stored, preference) => {
    expect(validPreference(stored)).toBe(preference);
  });
});

describe("lookups", () => {
  afterEach(() => initLanguage("en"));

  it("fills given placeholders and keeps the others as written", () => {
    initLanguage("en");
    expect(translate("updates.available.versionAvailable", { version: "2.0.0" })).toBe("Version 2.0.0 is available");
    expect(translate("updates.available.versionAvailable")).toBe("Version {{version}} is available");
    expect(translateOrKey("Built-in mic {{n}}", { n: 2 })).toBe("Built-in mic 2");
    expect(translateOrKey("common.actions.close")).toBe("Close");
  });

  it("picks the plural category of the locale and falls back to .other, then to the prefix", () => {
    initLanguage("en");
    expect(translatePlural("settings.microphone.recording", 1)).toBe("Microphone recording for 1 second…");
    expect(translatePlural("settings.microphone.recording", 3)).toBe("Microphone recording for 3 seconds…");
    expect(translatePlural("no.such.prefix" as PluralKey, 2)).toBe("no.such.prefix");
    setLanguage("zh-cn");
    expect(translatePlural("settings.microphone.recording", 1)).toBe(
      translatePlural("settings.microphone.recording", 3).replace("3", "1"),
    );
  });

  it("sets the document language and direction and tells listeners once per change", async () => {
    initLanguage("en");
    const { subscribeLanguage } = await import("./core");
    const listener = vi.fn();
    const off = subscribeLanguage(listener);
    setLanguage("zh-cn");
    setLanguage("zh-cn");
    setLanguage("fr");
    applyStoredLanguage("zh-cn");
    expect(listener).toHaveBeenCalledTimes(1);
    expect(document.documentElement.lang).toBe("zh-cn");
    expect(document.documentElement.dir).toBe("ltr");
    expect(getLocale()).toBe("zh-cn");
    off();
  });
});
