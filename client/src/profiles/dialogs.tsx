import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Popover } from "radix-ui";
import { Trophy } from "lucide-react";
import { useRef, useState } from "react";
import { formatDate, translate } from "@/i18n/core";
import { useLanguage } from "@/i18n/react";
import { closeDialog, openDialog, useDialogMode, type DialogMode } from "@/ui/dialogMode";
import { useDialogNavigation } from "@/nav/useDialogNavigation";
import { useNavDialog } from "@/nav/useNavDialog";
import { leaderboardSongsQuery, profilesQuery } from "@/queries/resources";
import { callCommand } from "@/transport/transport";
import type { ScoreRecord, Song } from "@/records/types";
import { Button, Dialog, Select } from "@/ui/kit";
import { errorToast } from "@/ui/toast";
import { activeProfileName, bestScoresBySong, globalBoard } from "@/records/profiles";

type ProfileChange = { name: string; type: "create" | "switch" | "delete" };
const commands = { create: "create_profile", switch: "switch_profile", delete: "delete_profile" } as const;

export function useProfileMutations() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ name, type }: ProfileChange) => callCommand(commands[type], { name }),
    onSuccess: () => client.invalidateQueries({ queryKey: ["profiles"] }),
    onError: (error) => errorToast("profiles.useProfileMutations.errorUpdatingProfiles", error),
  });
}

export function CreateProfileDialog() {
  const open = useDialogMode() === "create-profile";
  const [name, setName] = useState("");
  const [wasOpen, setWasOpen] = useState(false);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) setName("");
  }
  const change = useProfileMutations();
  const create = async () => {
    if (name === "") return;
    try {
      await change.mutateAsync({ name, type: "create" });
      closeDialog();
    } catch {
      // The toast says why; the dialog stays open.
    }
  };
  const { dialog } = useNavDialog({ open });
  return (
    <Dialog
      {...dialog}
      title={translate("profiles.create.createProfile")}
      description={translate("profiles.create.justEnterYourProfileNameDescription")}
      footerRow
      footer={
        <>
          <Button variant="outline" onClick={closeDialog}>
            {translate("common.actions.cancel")}
          </Button>
          <Button disabled={name === "" || change.isPending} onClick={() => void create()}>
            {translate("profiles.create.create")}
          </Button>
        </>
      }
    >
      <label className="form-row">
        <span>{translate("profiles.create.name")}</span>
        <input
          className="text-input"
          value={name}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") void create();
          }}
        />
      </label>
    </Dialog>
  );
}

export function SelectProfileDialog() {
  const open = useDialogMode() === "select-profile";
  const store = useQuery(profilesQuery()).data;
  const active = activeProfileName(store);
  const [selected, setSelected] = useState<string | null>(active);
  const [confirming, setConfirming] = useState(false);
  const [wasOpen, setWasOpen] = useState(false);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) {
      setSelected(active);
      setConfirming(false);
    }
  }
  const change = useProfileMutations();
  const remove = async () => {
    if (!selected) {
      setConfirming(false);
      return;
    }
    try {
      await change.mutateAsync({ name: selected, type: "delete" });
      setConfirming(false);
      closeDialog();
    } catch {
      // The toast says why.
    }
  };
  const select = async () => {
    if (!selected) {
      closeDialog();
      return;
    }
    try {
      await change.mutateAsync({ name: selected, type: "switch" });
      closeDialog();
    } catch {
      // The toast says why.
    }
  };
  // The delete question is a layer of its own over the dialog: the keys stay in it until it closes.
  const { dialog } = useNavDialog({ open, covered: confirming });
  const question = useRef<HTMLDivElement | null>(null);
  useDialogNavigation({ open: open && confirming, onBack: () => setConfirming(false), containerRef: question });
  return (
    <Dialog
      {...dialog}
      title={translate("profiles.select.selectProfile")}
      footer={
        <>
          <Button variant="outline" onClick={closeDialog}>
            {translate("common.actions.cancel")}
          </Button>
          <Button variant="secondary" onClick={() => openDialog("create-profile")}>
            {translate("profiles.select.createNew")}
          </Button>
          <Popover.Root open={confirming} onOpenChange={setConfirming}>
            <Popover.Trigger asChild>
              <Button variant="destructive">
                {translate("common.actions.delete")}
              </Button>
            </Popover.Trigger>
            <Popover.Portal>
              <Popover.Content className="popover" sideOffset={6} ref={question}>
                <p>{translate("profiles.select.areYouSure")}</p>
                <div className="row">
                  <Button size="sm" variant="outline" onClick={() => setConfirming(false)}>
                    {translate("profiles.select.no")}
                  </Button>
                  <Button size="sm" variant="destructive" onClick={() => void remove()}>
                    {translate("profiles.select.yes")}
                  </Button>
                </div>
              </Popover.Content>
            </Popover.Portal>
          </Popover.Root>
          <Button disabled={selected === active || change.isPending} onClick={() => void select()}>
            {translate("profiles.select.select")}
          </Button>
        </>
      }
    >
      <div className="form-row">
        <span>{translate("profiles.select.profile")}</span>
        <Select
          label={translate("profiles.select.profile")}
          placeholder={translate("profiles.select.selectAProfile")}
          value={selected ?? undefined}
          options={(store?.profiles ?? []).map((name) => ({ value: name, label: name }))}
          onValueChange={setSelected}
        />
      </div>
    </Dialog>
  );
}

type Board = { kind: "global" } | { kind: "song"; song: Song };

function boardOf(mode: DialogMode): Board | null {
  if (mode === "leaderboards") return { kind: "global" };
  if (mode && typeof mode === "object" && mode.mode === "song-leaderboard") return { kind: "song", song: mode.song };
  return null;
}

function playedAt(record: ScoreRecord): string {
  const date = new Date(record.played_at * 1000);
  return Number.isNaN(date.getTime()) ? "—" : formatDate(date, { dateStyle: "short", timeStyle: "short" });
}

export function LeaderboardsDialog() {
  useLanguage();
  const mode = useDialogMode();
  const current = boardOf(mode);
  const [remembered, setRemembered] = useState<Board>({ kind: "global" });
  if (current) {
    const changed =
      current.kind !== remembered.kind || (current.kind === "song" && remembered.kind === "song" && current.song.file_hash !== remembered.song.file_hash);
    if (changed) setRemembered(current);
  }
  const board = current ?? remembered;
  const open = current !== null;
  const store = useQuery(profilesQuery()).data;
  const scores = store?.scores ?? [];
  const rows = board.kind === "global" ? globalBoard(scores) : bestScoresBySong(scores, board.song.file_hash);
  const hashes = [...new Set(rows.map((r) => r.song_hash))].sort();
  const songs = useQuery(leaderboardSongsQuery(hashes, open && board.kind === "global" && rows.length > 0));
  const tableRef = useRef<HTMLDivElement | null>(null);
  const { dialog } = useNavDialog({
    open,
    onAction: (_s, _slot, intent) => {
      if (intent.up || intent.down) {
        tableRef.current?.scrollBy({ top: intent.down ? 48 : -48, behavior: "smooth" });
        return true;
      }
      return false;
    },
  });

  const songCell = (hash: string) => {
    if (!songs.data) return <span>{translate("common.loading")}</span>;
    const song = songs.data.find((s) => s.file_hash === hash);
    if (!song) return <span>{translate("profiles.leaderboards.unknownSong", { hash: hash.slice(0, 8) })}</span>;
    return (
      <>
        <div>{song.title !== "" ? song.title : song.file_hash}</div>
        <div className="muted small">{song.artist !== "" ? song.artist : translate("profiles.leaderboards.unknownArtist")}</div>
      </>
    );
  };

  const title =
    board.kind === "global" ? (
      translate("profiles.leaderboards.title")
    ) : (
      <>
        {board.song.title}
        <div className="muted small">{board.song.artist !== "" ? board.song.artist : translate("profiles.leaderboards.unknownArtist")}</div>
      </>
    );
  return (
    <Dialog
      {...dialog}
      title={
        <span className="row">
          <Trophy size={18} aria-hidden /> {title}
        </span>
      }
      description={translate(board.kind === "global" ? "profiles.leaderboards.globalDescription" : "profiles.leaderboards.songDescription")}
      hideDescription={board.kind === "song"}
      footer={
        <Button variant="outline" onClick={closeDialog}>
          {translate("common.actions.close")}
        </Button>
      }
    >
      {rows.length === 0 ? (
        <p className="muted">{translate("profiles.leaderboards.noScoresYet")}</p>
      ) : (
        <div className="board" ref={tableRef}>
          <table>
            <thead>
              <tr>
                <th>#</th>
                {board.kind === "global" ? <th>{translate("profiles.leaderboards.song")}</th> : null}
                <th>{translate("profiles.leaderboards.profile")}</th>
                <th className="align-end">{translate("profiles.leaderboards.score")}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row, i) => (
                <tr key={i}>
                  <td>{i + 1}</td>
                  {board.kind === "global" ? <td>{songCell(row.song_hash)}</td> : null}
                  <td>
                    <div>{row.profile}</div>
                    <div className="muted small">{playedAt(row)}</div>
                  </td>
                  <td className="align-end">{row.score}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </Dialog>
  );
}
