import { isBundle, type SongDisplayStatus } from "./songs";
import type { Song } from "./types";

export interface SongCapabilities {
  ready: boolean;
  busy: boolean;
  bundle: boolean;
  waitingForKey: boolean;
  supportsShifts: boolean;
  supportsAnalysisActions: boolean;
  canExport: boolean;
  canViewLyrics: boolean;
}

export function songCapabilities(song: Song, status: SongDisplayStatus): SongCapabilities {
  const ready = status.kind === "ready";
  const bundle = isBundle(song);
  const usdx = song.transcript_source === "Usdx";
  const waitingForKey = song.is_analyzed && song.transcript_source === "Lrc" && song.no_stems && song.key === null;
  return {
    ready,
    busy: status.busy,
    bundle,
    waitingForKey,
    supportsShifts: song.is_analyzed && !usdx && !waitingForKey,
    supportsAnalysisActions: ready && !bundle && !usdx,
    canExport: ready && !bundle,
    canViewLyrics: ready && bundle,
  };
}

/** The song as the list shows it once its cache is gone. */
export function resetSongAnalysis(song: Song): Song {
  return {
    ...song,
    is_analyzed: false,
    language: null,
    transcript_source: null,
    key: null,
    override_key: null,
    tempo: 1,
    key_offset: 0,
    no_stems: false,
  };
}

const keyNames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

/** A key name moved by n semitones; texts that name no key of the twelve stay unchanged. */
export function shiftedKey(key: string, semitones: number): string {
  const match = /^([A-G]#?)(m?)$/.exec(key);
  const index = match ? keyNames.indexOf(match[1]!) : -1;
  if (!match || index < 0) return key;
  const shifted = (((index + semitones) % 12) + 12) % 12;
  return `${keyNames[shifted]}${match[2]}`;
}

export const pitchRatio = (semitones: number) => 2 ** (semitones / 12);

export const tempoLimits = { min: 0.5, max: 2.0, step: 0.1 } as const;
export const keyOffsetLimits = { min: -5, max: 5 } as const;

export const stepTempo = (tempo: number, delta: number) => Math.round((tempo + delta) * 10) / 10;
