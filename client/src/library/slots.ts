// The parts of the library screen that other features draw: the queue panel, a song's details,
// the bulk actions and each row's quick actions. The app shell hands them over.
import { createContext, useContext, type ComponentType } from "react";
import type { SongDisplayStatus } from "@/records/songs";
import type { AnalysisQueue, Song } from "@/records/types";

export interface LibrarySlots {
  QueuePanel: ComponentType<{ onClose: () => void }>;
  SongDetails: ComponentType<{ song: Song; queue: AnalysisQueue | undefined; onClose: () => void }>;
  BulkActions: ComponentType<{ focused: boolean; firstPageLoaded: boolean; actionsIndex: number }>;
  SongActions: ComponentType<{ song: Song; status: SongDisplayStatus }>;
}

export const LibrarySlotsContext = createContext<LibrarySlots | null>(null);

export function useLibrarySlots(): LibrarySlots {
  const slots = useContext(LibrarySlotsContext);
  if (!slots) throw new Error("useLibrarySlots must be used within LibraryScreen");
  return slots;
}
