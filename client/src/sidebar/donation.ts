import { useEffect, useState } from "react";

const storageKey = "quillborant:donation_seen";

export function readDonationSeen(): boolean {
  try {
    return JSON.parse(localStorage.getItem(storageKey) ?? "false") === true;
  } catch {
    return false;
  }
}

/** Shared by every window of the origin; another window's change is followed. */
export function useDonationSeen(): [boolean, (seen: boolean) => void] {
  const [seen, setSeen] = useState(readDonationSeen);
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key === storageKey || event.key === null) setSeen(readDonationSeen());
    };
    const onLocal = () => setSeen(readDonationSeen());
    window.addEventListener("storage", onStorage);
    window.addEventListener("quillborant:donation-seen", onLocal);
    return () => {
      window.removeEventListener("storage", onStorage);
      window.removeEventListener("quillborant:donation-seen", onLocal);
    };
  }, []);
  const set = (value: boolean) => {
    try {
      localStorage.setItem(storageKey, JSON.stringify(value));
    } catch {
      // Storage may be unavailable; the flag then lives for this page only.
    }
    setSeen(value);
    window.dispatchEvent(new Event("quillborant:donation-seen"));
  };
  return [seen, set];
}
