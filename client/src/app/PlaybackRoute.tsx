import { useEffect, useState } from "react";
import { Navigate, useLocation } from "react-router";
import { z } from "zod";
import { callCommand, listenEvent } from "@/transport/transport";
import type { PlaybackSession } from "@/records/types";
import { PlayerScreen } from "@/playback/screen/PlayerScreen";
import { checkLineup } from "@/records/lineup";
import { isSessionPlaybackWindow } from "@/queries/launcher";
import { playerMicrophones } from "./slots";

export const playbackSessionSchema = z.object({
  song: z.object({ file_hash: z.string(), path: z.string(), title: z.string() }).passthrough(),
  queuePlayback: z.boolean().optional(),
  playbackId: z.string().nullable().optional(),
  // Absent or empty for a single singer, else a valid lineup of two to four.
  players: z
    .array(z.unknown())
    .superRefine((players, context) => {
      if (players.length === 0) return;
      const { failure } = checkLineup(players, "session");
      if (failure !== undefined) context.addIssue({ code: "custom", ...(failure !== null ? { message: failure } : {}) });
    })
    .nullable()
    .optional(),
});

function SessionPlayback() {
  const [session, setSession] = useState<PlaybackSession | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | undefined;
    const valid = (value: unknown): PlaybackSession | null => (playbackSessionSchema.safeParse(value).success ? (value as PlaybackSession) : null);
    listenEvent<unknown>("playback-session-changed", (event) => {
      if (live) setSession(valid(event.payload));
    }).then((off) => {
      if (!live) {
        off();
        return;
      }
      unlisten = off;
      // Loaded only once the listening is in place, so a save in between is not missed.
      callCommand("load_playback_session")
        .then((loaded) => {
          if (live) setSession((current) => (current === undefined ? valid(loaded) : current));
        })
        .catch(() => {
          if (live) setSession((current) => (current === undefined ? null : current));
        });
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
  if (session === undefined) return null;
  if (session === null) return <Navigate to="/" replace />;
  return <PlayerScreen key={session.playbackId ?? session.song.file_hash} session={session} sessionPlayback microphones={playerMicrophones} />;
}

export function PlaybackRoute() {
  const location = useLocation();
  if (isSessionPlaybackWindow()) return <SessionPlayback />;
  const parsed = playbackSessionSchema.safeParse(location.state);
  if (!parsed.success) return <Navigate to="/" replace />;
  const session = location.state as PlaybackSession;
  return (
    <PlayerScreen
      key={session.playbackId ?? session.song.file_hash}
      session={{ ...session, queuePlayback: session.queuePlayback ?? false }}
      sessionPlayback={false}
      microphones={playerMicrophones}
    />
  );
}
