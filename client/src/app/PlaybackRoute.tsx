import { useEffect, useState } from "react";
import { Navigate, useLocation } from "react-router";
import { z } from "zod";
import { callCommand, listenEvent } from "@/transport/transport";
import type { PlaybackSession } from "@/records/types";
import { PlayerScreen } from "@/playback/screen/PlayerScreen";
import { checkLineup } from "@/records/lineup";
import { isSessionPlaybackWindow } from "@/queries/launcher";
import { playerBackgrounds, playerMicrophones } from "./playbackSlots";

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

// Every session saved is a new run, also of the song already on screen: the screen is keyed by the
// run, so that playing a song again starts it afresh instead of going on with the run before.
function SessionPlayback() {
  const [{ session, run }, setState] = useState<{ session: PlaybackSession | null | undefined; run: number }>({ session: undefined, run: 0 });
  const settle = (session: PlaybackSession | null) => setState((s) => (s.session === undefined ? { session, run: s.run + 1 } : s));
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | undefined;
    const valid = (value: unknown): PlaybackSession | null => (playbackSessionSchema.safeParse(value).success ? (value as PlaybackSession) : null);
    listenEvent<unknown>("playback-session-changed", (event) => {
      if (live) setState((s) => ({ session: valid(event.payload), run: s.run + 1 }));
    }).then((off) => {
      if (!live) {
        off();
        return;
      }
      unlisten = off;
      // Loaded only once the listening is in place, so a save in between is not missed.
      callCommand("load_playback_session")
        .then((loaded) => {
          if (live) settle(valid(loaded));
        })
        .catch(() => {
          if (live) settle(null);
        });
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
  if (session === undefined) return null;
  if (session === null) return <Navigate to="/" replace />;
  return <PlayerScreen key={run} session={session} sessionPlayback microphones={playerMicrophones} backgrounds={playerBackgrounds} />;
}

export function PlaybackRoute() {
  const location = useLocation();
  if (isSessionPlaybackWindow()) return <SessionPlayback />;
  const parsed = playbackSessionSchema.safeParse(location.state);
  if (!parsed.success) return <Navigate to="/" replace />;
  const session = location.state as PlaybackSession;
  return (
    <PlayerScreen
      key={location.key}
      session={{ ...session, queuePlayback: session.queuePlayback ?? false }}
      sessionPlayback={false}
      microphones={playerMicrophones}
      backgrounds={playerBackgrounds}
    />
  );
}
