import { useEffect, useState } from "react";
import { Navigate, useLocation } from "react-router";
import { z } from "zod";
import { callCommand, listenEvent } from "@/transport/transport";
import type { PlaybackSession } from "@/transport/types";
import { PlayerScreen } from "@/playback/screen/PlayerScreen";
import { isSessionPlaybackWindow } from "./launcher";

const playerSchema = z.object({
  id: z.string(),
  profile: z.string().nullable(),
  microphoneId: z.string(),
  color: z.string(),
});

export const playbackSessionSchema = z.object({
  song: z.object({ file_hash: z.string(), path: z.string(), title: z.string() }).passthrough(),
  queuePlayback: z.boolean().optional(),
  playbackId: z.string().nullable().optional(),
  players: z
    .array(playerSchema)
    .min(2)
    .max(4)
    .refine((p) => new Set(p.map((x) => x.id)).size === p.length)
    .refine((p) => new Set(p.map((x) => x.microphoneId)).size === p.length)
    .refine((p) => {
      const profiles = p.map((x) => x.profile).filter((x): x is string => x !== null);
      return new Set(profiles).size === profiles.length;
    })
    .nullable()
    .optional(),
});


function SessionPlayback() {
  const [session, setSession] = useState<PlaybackSession | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | undefined;
    listenEvent<PlaybackSession | null>("playback-session-changed", (event) => {
      if (live) setSession(event.payload ?? null);
    }).then((off) => {
      if (live) unlisten = off;
      else off();
    });
    callCommand("load_playback_session")
      .then((loaded) => {
        if (live) setSession((current) => (current === undefined ? loaded : current));
      })
      .catch(() => {
        if (live) setSession((current) => (current === undefined ? null : current));
      });
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
  if (session === undefined) return null;
  if (session === null) return <Navigate to="/" replace />;
  return <PlayerScreen key={session.playbackId ?? session.song.file_hash} session={session} sessionPlayback />;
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
    />
  );
}
