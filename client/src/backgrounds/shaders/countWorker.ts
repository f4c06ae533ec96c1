// The count of a user's program off the page's thread: preprocessing and parsing a large or
// cunning program may take seconds, which the page must not wait through.
import { countOnPage, unreadCount, type Counted } from "./countOffPage";

self.onmessage = (event: MessageEvent<{ assembled: string }>) => {
  let counted: Counted;
  try {
    counted = countOnPage(event.data.assembled);
  } catch {
    counted = unreadCount(false);
  }
  self.postMessage(counted);
};
