import { useQuery } from "@tanstack/react-query";
import { useEffect } from "react";
import { applyStoredLanguage } from "@/i18n/core";
import { callCommand } from "@/transport/transport";

/** The phone page comes with the remote-control work; this keeps its route and language. */
export function PhoneApp() {
  const language = useQuery({
    queryKey: ["remote-language"],
    queryFn: () => callCommand("load_interface_language"),
    retry: false,
  });
  useEffect(() => {
    if (language.data !== undefined) applyStoredLanguage(language.data);
  }, [language.data]);
  return <div className="phone-placeholder" data-testid="phone-page" />;
}
