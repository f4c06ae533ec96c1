import { useQuery } from "@tanstack/react-query";
import { useEffect } from "react";
import { applyStoredLanguage } from "@/i18n/core";
import { remoteLanguageQuery } from "@/queries/resources";

/** The phone page comes with the remote-control work; this keeps its route and language. */
export function PhoneApp() {
  const language = useQuery(remoteLanguageQuery());
  useEffect(() => {
    if (language.data !== undefined) applyStoredLanguage(language.data);
  }, [language.data]);
  return <div className="phone-placeholder" data-testid="phone-page" />;
}
