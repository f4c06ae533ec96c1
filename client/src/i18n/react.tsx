import { Fragment, useSyncExternalStore, type ReactNode } from "react";
import {
  getLocale,
  getPreference,
  setLanguage,
  subscribeLanguage,
  translate,
  type LanguageCode,
  type LanguagePreference,
  type TextKey,
  type Values,
} from "./core";

function snapshot(): string {
  return `${getPreference()}|${getLocale()}`;
}

/** Re-renders the caller whenever the preference or the locale changes. */
export function useLanguage(): {
  locale: LanguageCode;
  preference: LanguagePreference;
  setLanguage: (value: unknown) => void;
  t: (key: TextKey, values?: Values) => string;
} {
  useSyncExternalStore(subscribeLanguage, snapshot, snapshot);
  return { locale: getLocale(), preference: getPreference(), setLanguage, t: translate };
}

/** The text of a key split at its placeholders, each replaced by the given element. */
export function TranslatedText({ k, values = {} }: { k: TextKey; values?: Readonly<Record<string, ReactNode>> }) {
  useLanguage();
  const text = translate(k);
  const parts = text.split(/(\{\{\w+\}\})/);
  return (
    <>
      {parts.map((part, index) => {
        const match = /^\{\{(\w+)\}\}$/.exec(part);
        const name = match?.[1];
        if (name !== undefined && Object.prototype.hasOwnProperty.call(values, name)) {
          return <Fragment key={index}>{values[name]}</Fragment>;
        }
        return <Fragment key={index}>{part}</Fragment>;
      })}
    </>
  );
}
