// Interface texts: three dictionaries, the choice of the locale, lookups with named placeholders
// in double braces, plurals and cached formatters.
//
// A small module of our own rather than i18next: our rules keep unknown placeholders as written,
// fall back from a missing plural category to ".other" and then to the prefix, and look up texts
// that may or may not be keys; reproducing that through i18next's options would cost more code.
import { de } from "./dictionaries/de";
import { en } from "./dictionaries/en";
import { zhCn } from "./dictionaries/zh-cn";

/** Every interface-text key: the keys of the English dictionary. */
export type TextKey = keyof typeof en;
/** The prefixes of plural texts, whose keys end in a plural category (".one", ".other", ...). */
export type PluralKey = { [K in TextKey]: K extends `${infer Prefix}.other` ? Prefix : never }[TextKey];
export type Dictionary = Readonly<Record<TextKey, string>>;
export type LanguageCode = "en" | "de" | "zh-cn";
export type LanguagePreference = "system" | LanguageCode;
export type Values = Readonly<Record<string, unknown>>;

export const interfaceLanguages: ReadonlyArray<{ code: LanguageCode; nameKey: TextKey; dictionary: Dictionary }> = [
  { code: "en", nameKey: "languages.english", dictionary: en },
  { code: "de", nameKey: "languages.german", dictionary: de },
  { code: "zh-cn", nameKey: "languages.simplifiedChinese", dictionary: zhCn },
];

const rightToLeft = new Set(["ar", "fa", "he", "ur"]);

export function isLanguageCode(value: unknown): value is LanguageCode {
  return interfaceLanguages.some((l) => l.code === value);
}

/** Anything that is neither "system" nor a code with a dictionary counts as "system". */
export function validPreference(value: unknown): LanguagePreference {
  return value === "system" || isLanguageCode(value) ? value : "system";
}

/** The first browser language that matches a dictionary code, in list order; "en" without one. */
export function localeForLanguages(languages: readonly string[]): LanguageCode {
  for (const raw of languages) {
    const tag = raw.toLowerCase();
    for (const { code } of interfaceLanguages) {
      if (tag === code || tag.startsWith(code + "-") || code.startsWith(tag + "-")) return code;
    }
  }
  return "en";
}

export function resolveLocale(preference: LanguagePreference, languages: readonly string[]): LanguageCode {
  return preference === "system" ? localeForLanguages(languages) : preference;
}

const placeholder = /\{\{(\w+)\}\}/g;

/** Fills the placeholders whose names are given; every other placeholder stays as written. */
export function fillPlaceholders(text: string, values: Values = {}): string {
  return text.replace(placeholder, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

// ---- state ---------------------------------------------------------------------------------

let preference: LanguagePreference = "system";
let locale: LanguageCode = "en";
const listeners = new Set<() => void>();
const lookupTables = new Map<LanguageCode, Map<string, string>>();
const pluralRules = new Map<string, Intl.PluralRules>();
const numberFormats = new Map<string, Intl.NumberFormat>();
const dateFormats = new Map<string, Intl.DateTimeFormat>();

function browserLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  if (Array.isArray(navigator.languages) && navigator.languages.length > 0) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}

function table(code: LanguageCode): Map<string, string> {
  let found = lookupTables.get(code);
  if (!found) {
    const dictionary = interfaceLanguages.find((l) => l.code === code)?.dictionary ?? en;
    found = new Map(Object.entries(dictionary));
    lookupTables.set(code, found);
  }
  return found;
}

function updateDocument(): void {
  if (typeof document === "undefined") return;
  document.documentElement.lang = locale;
  document.documentElement.dir = rightToLeft.has(locale) ? "rtl" : "ltr";
}

function recompute(): void {
  const next = resolveLocale(preference, browserLanguages());
  locale = next;
  updateDocument();
  for (const listener of [...listeners]) listener();
}

export function getLocale(): LanguageCode {
  return locale;
}

export function getPreference(): LanguagePreference {
  return preference;
}

export function subscribeLanguage(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Sets a valid preference that differs from the one in force; anything else is ignored. */
export function setLanguage(value: unknown): void {
  if (value !== "system" && !isLanguageCode(value)) return;
  if (value === preference) return;
  preference = value;
  recompute();
}

/** Applies a stored value (the configuration's `language`, a phone's query answer). */
export function applyStoredLanguage(value: unknown): void {
  const valid = validPreference(value);
  if (valid !== preference) {
    preference = valid;
    recompute();
  }
}

let initialised = false;

/** Runs at module load, before the first render: the injected configuration's language. */
export function initLanguage(stored: unknown): void {
  preference = validPreference(stored);
  locale = resolveLocale(preference, browserLanguages());
  updateDocument();
  if (!initialised && typeof window !== "undefined") {
    initialised = true;
    window.addEventListener("languagechange", () => {
      if (preference === "system") recompute();
    });
  }
}

// ---- lookups -------------------------------------------------------------------------------

export function translate(key: TextKey, values: Values = {}): string {
  const text = table(locale).get(key) ?? table("en").get(key) ?? key;
  return fillPlaceholders(text, values);
}

export function translateOrKey(text: string, values: Values = {}): string {
  const found = table(locale).get(text);
  return fillPlaceholders(found ?? text, values);
}

function rulesFor(code: string): Intl.PluralRules {
  let rules = pluralRules.get(code);
  if (!rules) {
    rules = new Intl.PluralRules(code);
    pluralRules.set(code, rules);
  }
  return rules;
}

export function translatePlural(prefix: PluralKey, count: number, values: Values = {}): string {
  const entries = table(locale);
  const category = rulesFor(locale).select(count);
  const text = entries.get(`${prefix}.${category}`) ?? entries.get(`${prefix}.other`) ?? prefix;
  return fillPlaceholders(text, { ...values, count: formatNumber(count) });
}

export function formatNumber(value: number, options: Intl.NumberFormatOptions = {}): string {
  const id = `${locale}|${JSON.stringify(options)}`;
  let format = numberFormats.get(id);
  if (!format) {
    format = new Intl.NumberFormat(locale, options);
    numberFormats.set(id, format);
  }
  return format.format(value);
}

export function formatDate(date: Date | number, options: Intl.DateTimeFormatOptions = {}): string {
  const id = `${locale}|${JSON.stringify(options)}`;
  let format = dateFormats.get(id);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, options);
    dateFormats.set(id, format);
  }
  return format.format(date);
}
