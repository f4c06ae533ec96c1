// A background the user added: a picture or a silent looping video filling the screen, or a
// shader of their own drawn by a worker once it has passed its check, given up for the default
// visual when it draws too slowly.
import { useEffect, useRef, useState } from "react";
import { translate } from "@/i18n/core";
import type { CustomBackground } from "@/records/themes";
import { callCommand, errorMessage } from "@/transport/transport";
import type { BackgroundEnvironment } from "@/records/backgrounds";
import { checkShader } from "../shaders/shaderCheck";
import { loadShaderSource } from "../shaders/shaderSource";
import { WorkerSurface } from "../shaders/WorkerSurface";

const reducedMotionQuery = "(prefers-reduced-motion: reduce)";

/** Whether the system asks for reduced motion, followed live. */
export function useReducedMotion(): boolean {
  const [reduced, setReduced] = useState(() => typeof window.matchMedia === "function" && window.matchMedia(reducedMotionQuery).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(reducedMotionQuery);
    const onChange = () => setReduced(query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);
  return reduced;
}

const fill = { position: "absolute", inset: 0, width: "100%", height: "100%", objectFit: "cover" } as const;

function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

function CustomMedia({ background, env }: { background: CustomBackground; env: BackgroundEnvironment }) {
  const [url, setUrl] = useState<string | null>(null);
  const reports = useLatest(env.reports);
  const reduced = useReducedMotion();
  const video = useRef<HTMLVideoElement | null>(null);
  const couldNotLoad = translate("playback.background.customCouldNotLoad", { name: background.name });

  useEffect(() => {
    let live = true;
    const source = background.source as { kind?: unknown; url?: unknown } | undefined;
    const address =
      source?.kind === "url" && typeof source.url === "string"
        ? Promise.resolve(source.url)
        : callCommand("resolve_custom_background_path", { id: background.id }).then(async (path) => {
            if (typeof path !== "string") throw new Error(translate("playback.background.couldNotLoad"));
            await env.media.init();
            return env.media.toMediaUrl(path);
          });
    address.then(
      (found) => {
        if (live) setUrl(found);
      },
      (error: unknown) => {
        if (live) reports.current.failed(errorMessage(error) || translate("playback.background.couldNotLoad"));
      },
    );
    return () => {
      live = false;
    };
  }, [background, env.media, reports]);

  const shouldPlay = env.playing && !reduced;
  useEffect(() => {
    const el = video.current;
    if (!el) return;
    if (shouldPlay) el.play().catch(() => undefined);
    else el.pause();
  }, [shouldPlay, url]);

  if (!url) return null;
  if (background.background_type === "video") {
    return (
      <video
        ref={video}
        src={url}
        style={fill}
        loop
        muted
        playsInline
        preload="auto"
        data-testid="custom-background-video"
        onCanPlay={() => reports.current.ready()}
        onError={() => reports.current.failed(couldNotLoad)}
      />
    );
  }
  return <img src={url} alt="" style={fill} data-testid="custom-background-image" onLoad={() => reports.current.ready()} onError={() => reports.current.failed(couldNotLoad)} />;
}

function CustomShader({ background, env }: { background: CustomBackground; env: BackgroundEnvironment }) {
  const [program, setProgram] = useState<{ fragment: string; worstMsPerPixel: number | null } | null>(null);
  const reports = useLatest(env.reports);
  const reduced = useReducedMotion();

  useEffect(() => {
    const abort = new AbortController();
    loadShaderSource(background, abort.signal)
      .then(async (text) => (abort.signal.aborted ? null : checkShader(text)))
      .then(
        (check) => {
          if (abort.signal.aborted || check === null) return;
          if ("failure" in check) reports.current.failed(translate("playback.shader.compileError", { error: check.failure }));
          else setProgram(check);
        },
        (error: unknown) => {
          if (!abort.signal.aborted) reports.current.failed(errorMessage(error) || translate("playback.background.couldNotLoad"));
        },
      );
    return () => abort.abort();
  }, [background, reports]);

  if (program === null) return null;
  return (
    <WorkerSurface
      fragment={program.fragment}
      worstMsPerPixel={program.worstMsPerPixel}
      playing={env.playing && !reduced}
      analyser={reduced ? null : env.analyser}
      onReady={() => reports.current.ready()}
      onFailed={(message) => reports.current.failed(message)}
    />
  );
}

export function CustomBackgroundView({ background, env }: { background: CustomBackground; env: BackgroundEnvironment }) {
  return background.background_type === "shader" ? <CustomShader background={background} env={env} /> : <CustomMedia background={background} env={env} />;
}
