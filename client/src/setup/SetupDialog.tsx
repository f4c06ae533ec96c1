import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { TranslatedText } from "@/i18n/react";
import { translate } from "@/i18n/core";
import { postponeSetup, useSetupGate } from "@/queries/setupGate";
import { useNavIntent } from "@/nav/NavInput";
import { useConfigQuery } from "@/queries/config";
import { createStore, useStore } from "@/ui/store";
import { isDesktopHost, serverFlags } from "@/transport/host";
import { chooseFolder, exitApp } from "@/transport/hostHelpers";
import { callCommand, listenEvent, transport } from "@/transport/transport";
import type { CachePaths, SetupProgress } from "@/records/types";
import { Button, Dialog } from "@/ui/kit";

export const progressSteps = ["migratedata", "clearvendor", "ffmpeg", "uv", "python", "venv", "dependencies", "extractscripts", "videos"];

export const setupStateStore = createStore<SetupProgress>({ step: "init", percent: 0, action: "" });
const setupQueries = ["config", "songs-meta", "songs", "menu", "analysis-queue"];

type CacheKind = keyof CachePaths;
const cacheKinds: CacheKind[] = ["songs", "videos", "models", "vendor"];

export function defaultCachePaths(dataFolder: string | null): CachePaths {
  if (!dataFolder) return { songs: null, videos: null, models: null, vendor: null };
  return { songs: `${dataFolder}/cache`, videos: `${dataFolder}/videos`, models: `${dataFolder}/models`, vendor: `${dataFolder}/vendor` };
}

/** The arguments of trigger_setup from the folder choice. */
export function setupArgs(dataFolder: string | null, separate: boolean, folders: CachePaths, pinned: boolean): { dataPath?: string; cachePaths?: CachePaths } {
  if (pinned) return {};
  const args: { dataPath?: string; cachePaths?: CachePaths } = {};
  if (dataFolder) args.dataPath = dataFolder;
  if (separate) {
    const clean = (value: string | null) => (value && value.trim() !== "" ? value.trim() : null);
    args.cachePaths = { songs: clean(folders.songs), videos: clean(folders.videos), models: clean(folders.models), vendor: clean(folders.vendor) };
  }
  return args;
}

// Registered once per page (per transport, which tests replace).
let listeningOn: unknown = null;

/** The setup's events update the dialog for the life of the page. */
function useSetupEvents(onFinish: () => void) {
  const finish = useRef(onFinish);
  useEffect(() => {
    finish.current = onFinish;
  });
  useEffect(() => {
    if (listeningOn === transport()) return;
    listeningOn = transport();
    void listenEvent<SetupProgress>("setup-progress", ({ payload }) => {
      if (!payload || typeof payload !== "object") return;
      setupStateStore.set(payload);
      if (payload.step === "finish") finish.current();
    });
    void listenEvent<string>("setup-error", ({ payload }) => {
      setupStateStore.set({ step: "error", percent: 0, action: String(payload) });
    });
  }, []);
}

function FolderRow({ title, description, path, onChoose }: { title?: string; description?: string; path: string | null; onChoose: (path: string) => void }) {
  return (
    <div className="folder-row">
      {title ? (
        <div>
          <div className="strong">{title}</div>
          <div className="muted small">{description}</div>
        </div>
      ) : null}
      <div className="row">
        <input className="text-input" readOnly value={path ?? ""} />
        <Button
          variant="outline"
          onClick={() =>
            void chooseFolder({ title: title ?? translate("setup.chooseFolder"), folder: path })
              .then((chosen) => chosen && onChoose(chosen))
              .catch(() => undefined)
          }
        >
          {translate(path ? "setup.changeFolder" : "setup.chooseFolder")}
        </Button>
      </div>
    </div>
  );
}

export function SetupDialog() {
  const { shouldRunSetup, setShouldRunSetup } = useSetupGate();
  const state = useStore(setupStateStore);
  const client = useQueryClient();
  const config = useConfigQuery().data;
  const pinned = serverFlags().dataPathPinned;
  const [chosenData, setChosenData] = useState<string | null>(null);
  const [separateChoice, setSeparateChoice] = useState<boolean | null>(null);
  const [chosenFolders, setChosenFolders] = useState<Partial<CachePaths>>({});
  const starting = useRef(false);

  const invalidate = () => setupQueries.forEach((key) => void client.invalidateQueries({ queryKey: [key] }));
  useSetupEvents(invalidate);

  const dataFolder = chosenData ?? config?.data_path ?? null;
  const stored = config?.cache_paths ?? null;
  const separate = separateChoice ?? stored != null;
  const base = stored ?? defaultCachePaths(dataFolder);
  const folders: CachePaths = {
    songs: chosenFolders.songs !== undefined ? chosenFolders.songs : base.songs,
    videos: chosenFolders.videos !== undefined ? chosenFolders.videos : base.videos,
    models: chosenFolders.models !== undefined ? chosenFolders.models : base.models,
    vendor: chosenFolders.vendor !== undefined ? chosenFolders.vendor : base.vendor,
  };

  // One setup at a time: once a start was sent, a second Continue (or confirm) sends nothing
  // until this run is over; a refused start leaves the dialog where it was.
  const start = () => {
    if (starting.current) return;
    starting.current = true;
    callCommand("trigger_setup", setupArgs(dataFolder, separate, folders, pinned)).catch(() => {
      starting.current = false;
    });
  };
  const leaveFinish = () => {
    starting.current = false;
    invalidate();
    setupStateStore.set({ step: "init", percent: 0, action: "" });
    setShouldRunSetup(false);
  };
  const exit = () => {
    if (isDesktopHost) void exitApp();
  };
  // After a failure: the same setup again, or the library without the analysis tools.
  const retry = () => {
    starting.current = false;
    setupStateStore.set({ step: "migratedata", percent: 0, action: "" });
    start();
  };
  const goOn = () => {
    starting.current = false;
    setupStateStore.set({ step: "init", percent: 0, action: "" });
    postponeSetup();
  };

  useNavIntent((intent) => {
    if (!shouldRunSetup) return;
    const step = setupStateStore.get().step;
    if (intent.back) {
      // The gamepad's Back does what the screen's leftmost button does. Escape does nothing: a
      // stray key must not end the program in the middle of its setup.
      if (intent.fromKey) return;
      if (step === "finish") leaveFinish();
      else exit();
    } else if (intent.confirm) {
      if (step === "init") start();
      else if (step === "finish") leaveFinish();
      else if (step === "error") goOn();
    }
  });

  const exitButton = isDesktopHost ? (
    <Button variant="outline" onClick={exit}>
      {translate("setup.exit")}
    </Button>
  ) : null;
  const code = (text: string) => <code>{text}</code>;
  let title = "";
  let body: React.ReactNode = null;
  let footer: React.ReactNode = exitButton;

  if (state.step === "init") {
    title = translate("setup.welcomeToQuillborant");
    body = (
      <>
        <p>
          <TranslatedText k="setup.beforeYouGetStartedWeDescription" values={{ ffmpeg: code("ffmpeg"), uv: code("uv"), python: code("python 3.10"), cuda: code("CUDA") }} />
        </p>
        <p>
          {translate("setup.thisMayTakeAFewMinutes")}
          {isDesktopHost ? ` ${translate("setup.youCanExitAtAnyDescription")}` : ""}
        </p>
        <p>{translate("setup.thisOnlyHappensOnce")}</p>
      </>
    );
    footer = (
      <>
        {exitButton}
        <Button autoFocus onClick={() => (pinned ? start() : setupStateStore.set({ step: "changedatafolder", percent: 0, action: "" }))}>
          {translate("common.actions.continue")}
        </Button>
      </>
    );
  } else if (state.step === "changedatafolder") {
    title = translate("setup.dataFolder");
    body = (
      <>
        <p>
          <TranslatedText k="setup.chooseWhereQuillborantStoresAppDescription" values={{ config: code("config.json"), log: code("quillborant.log"), path: code("~/.quillborant") }} />
        </p>
        {!separate ? <FolderRow path={dataFolder} onChoose={setChosenData} /> : null}
        <label className="check-row">
          <input type="checkbox" checked={separate} onChange={(event) => setSeparateChoice(event.target.checked)} />
          {translate("setup.useDifferentFoldersPerCacheType")}
        </label>
        {separate
          ? cacheKinds.map((kind) => (
              <FolderRow
                key={kind}
                title={translate(`setup.cacheFolders.${kind}`)}
                description={translate(`setup.cacheFolders.${kind}Description`)}
                path={folders[kind]}
                onChoose={(path) => setChosenFolders((f) => ({ ...f, [kind]: path }))}
              />
            ))
          : null}
      </>
    );
    footer = (
      <>
        {exitButton}
        <Button onClick={start}>{translate("common.actions.continue")}</Button>
      </>
    );
  } else if (progressSteps.includes(state.step)) {
    title = translate("setup.settingUpQuillborant");
    body = (
      <>
        <p>{state.action}</p>
        <progress className="wide-progress" max={100} value={state.percent} />
      </>
    );
  } else if (state.step === "finish") {
    title = translate("setup.youReAllSet");
    const folder = separate ? (folders.vendor ?? "") : `${dataFolder ?? ""}/vendor`;
    body = <p>{translate("setup.allDependenciesHaveBeenInstalledDescription", { folder })}</p>;
    footer = <Button onClick={leaveFinish}>{translate("setup.getStarted")}</Button>;
  } else if (state.step === "error") {
    title = translate("setup.somethingWentWrong");
    body = (
      <>
        <pre className="error-block setup-error">{state.action}</pre>
        <p>{translate("setup.failureWayForward")}</p>
      </>
    );
    footer = (
      <>
        {exitButton}
        <Button variant="outline" onClick={retry}>
          {translate("setup.retry")}
        </Button>
        <Button autoFocus onClick={goOn}>
          {translate("setup.continueToLibrary")}
        </Button>
      </>
    );
  }

  return (
    <Dialog open={shouldRunSetup} onOpenChange={() => undefined} outsideCloses={false} passthrough title={title || "Quillborant"} footer={footer} className="setup-dialog">
      <div className="setup-logo" aria-hidden>
        Q
      </div>
      {body}
    </Dialog>
  );
}
