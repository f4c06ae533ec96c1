// The song's own video behind the "source" theme, following the stem player's clock.
import { useEffect, useRef, useState } from "react";
import { usePlaybackTransportActions, usePlaybackTransportState } from "../transport/PlaybackTransportProvider";
import { playbackAdapter, type PlaybackAdapter } from "../transport/adapter";
import { VideoFollower } from "./videoFollower";

const browserClock = {
  now: () => performance.now(),
  setInterval: (callback: () => void, ms: number) => window.setInterval(callback, ms),
  clearInterval: (handle: number) => window.clearInterval(handle),
};

export function SourceVideo({
  path,
  tempoRatio,
  active,
  onReady,
  adapter = playbackAdapter,
}: {
  path: string | null;
  tempoRatio: number;
  active: boolean;
  onReady: () => void;
  adapter?: PlaybackAdapter;
}) {
  const { isReady, isPlaying } = usePlaybackTransportState();
  const { subscribe, getCurrentTime } = usePlaybackTransportActions();
  const video = useRef<HTMLVideoElement | null>(null);
  const follower = useRef<VideoFollower | null>(null);
  const [source, setSource] = useState<{ path: string; url: string } | null>(null);
  // Shown only once it stands at the song's moment, so no wrong picture flashes up first.
  const [ready, setReady] = useState(false);
  const reportReady = useRef(onReady);
  reportReady.current = onReady;

  useEffect(() => {
    if (!path) return;
    let live = true;
    adapter.init().then(
      () => {
        if (live) setSource({ path, url: adapter.toMediaUrl(path) });
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [adapter, path]);

  const url = source && source.path === path ? source.url : null;

  useEffect(() => {
    const el = video.current;
    if (!el || !url) return;
    setReady(false);
    const f = new VideoFollower(
      el,
      getCurrentTime,
      () => {
        setReady(true);
        reportReady.current();
      },
      browserClock,
    );
    f.setTempoRatio(tempoRatio);
    follower.current = f;
    f.firstSeek();
    const off = subscribe((t) => f.follow(t));
    return () => {
      off();
      f.dispose();
      follower.current = null;
    };
    // The tempo ratio has an effect of its own below; a change must not start a new first seek.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [getCurrentTime, subscribe, url]);

  useEffect(() => follower.current?.setTempoRatio(tempoRatio), [tempoRatio, url]);
  const shouldPlay = isReady && isPlaying && active;
  useEffect(() => follower.current?.setShouldPlay(shouldPlay), [shouldPlay, url]);

  if (!url) return null;
  return <video ref={video} className="background-video" src={url} muted playsInline preload="auto" style={{ visibility: active && ready ? "visible" : "hidden" }} aria-hidden />;
}
