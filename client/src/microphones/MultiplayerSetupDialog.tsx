// Sets up the singers of a multiplayer song: two to four players, each with a profile or as a
// guest, a microphone of its own and a colour.
import { useQuery } from "@tanstack/react-query";
import { X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { translate } from "@/i18n/core";
import { useNavDialog } from "@/nav/useNavDialog";
import { validLineup, type LocalInputDevice } from "@/records/lineup";
import type { StartWithPlayers } from "@/ui/playerSetup";
import { configQuery, profilesQuery } from "@/queries/resources";
import { useConfigMutation } from "@/queries/config";
import { callCommand } from "@/transport/transport";
import { isDesktopHost } from "@/transport/host";
import type { PlayerColor } from "@/records/types";
import { Button, Dialog, Select } from "@/ui/kit";
import { playerColors, playerColorByValue } from "@/records/profiles";
import { CheckBox } from "@/ui/controls";
import { useMicDevices } from "./hooks";
import { activeMicTransport, type MicTransport } from "./micTransport";
import { addRow, chooseValue, initialLineup, lineupChecks, playerNumber, type Row, type SetupDevice } from "./lineupRows";
import "./microphones.css";

function useRemoteMicrophones(enabled: boolean) {
  return useQuery({
    queryKey: ["remote-microphones"],
    queryFn: async () => ((await callCommand("load_remote_microphones")) ?? []) as { deviceId: string; label: string }[],
    enabled,
  });
}

export function MultiplayerSetupDialog({
  open,
  onOpenChange,
  onStart,
  queuePlayback = false,
  submitLabel,
  remote = false,
  transport = activeMicTransport(),
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onStart: StartWithPlayers;
  queuePlayback?: boolean;
  submitLabel?: string;
  remote?: boolean;
  transport?: MicTransport;
}) {
  // Phones may not read the settings; a closed dialog needs none.
  const config = useQuery({ ...configQuery(), enabled: open && !remote }).data;
  const save = useConfigMutation();
  const combine = config?.multiplayer_combine_multi_channel !== false;
  const local = useMicDevices(transport, open && !remote, combine);
  const remoteList = useRemoteMicrophones(open && remote);
  const profiles = useQuery({ ...profilesQuery(), enabled: open });
  const devices: SetupDevice[] = remote
    ? (remoteList.data ?? []).map((d) => ({ deviceId: d.deviceId, label: d.label, name: d.label }))
    : (local.data ?? []).map((d) => ({ deviceId: d.deviceId, label: d.label, name: d.name }));
  const deviceQuery = remote ? remoteList : local;
  const loading = deviceQuery.isPending || profiles.isPending || (!remote && config === undefined);
  const [rows, setRows] = useState<Row[]>([]);
  const [colorRow, setColorRow] = useState<number | null>(null);
  const filled = useRef(false);

  useEffect(() => {
    if (!open) {
      filled.current = false;
      return;
    }
    if (filled.current || loading) return;
    filled.current = true;
    const store = profiles.data;
    setRows(
      initialLineup(remote ? null : validLineup(config?.multiplayer_players), devices, store?.profiles ?? [], store?.active ?? null, remote ? null : config?.preferred_mic),
    );
  }, [open, loading, profiles.data, config, devices, remote]);

  // A valid lineup is remembered on the desktop for the next time.
  const savedKey = useRef("");
  useEffect(() => {
    if (!open || remote || rows.length === 0) return;
    const lineup = validLineup(rows);
    if (!lineup) return;
    const key = JSON.stringify(lineup);
    if (key === savedKey.current || key === JSON.stringify(config?.multiplayer_players ?? null)) return;
    savedKey.current = key;
    save.mutate({ multiplayer_players: lineup });
  }, [open, remote, rows, config?.multiplayer_players, save]);

  const { canStart, message } = lineupChecks(rows, devices, { loading, failed: deviceQuery.isError });
  const multiChannel = !remote && (local.data ?? []).some((d) => d.channelCount > 1);
  const profileNames = profiles.data?.profiles ?? [];
  const close = () => onOpenChange(false);
  const start = () => {
    if (!canStart) return;
    onStart(rows.map((r) => ({ id: r.id, profile: r.profile, microphoneId: r.microphoneId, color: r.color })));
    close();
  };
  const setup = useNavDialog({ open, covered: colorRow !== null, onClose: close });
  const colors = useNavDialog({ open: colorRow !== null, onClose: () => setColorRow(null) });

  const description = remote
    ? translate("playback.players.remoteSetupDescription")
    : queuePlayback
      ? translate("playback.players.queueSetupDescription")
      : translate("playback.players.setupDescription");

  return (
    <>
      <Dialog
        {...setup.dialog}
        title={translate("playback.dialogs.multiplayerSetup.setUpPlayers")}
        description={description}
        className="multiplayer-setup"
        footer={
          <>
            <Button variant="outline" onClick={close}>
              {translate("common.actions.cancel")}
            </Button>
            <Button disabled={!canStart} onClick={start}>
              {submitLabel ?? translate("playback.players.startMultiplayer")}
            </Button>
          </>
        }
      >
        {multiChannel ? (
          <CheckBox
            label={translate("playback.dialogs.multiplayerSetup.combineMultiChannel")}
            checked={combine}
            onChange={(checked) => save.mutate({ multiplayer_combine_multi_channel: checked })}
          />
        ) : null}
        <table className="lineup-table">
          <thead>
            <tr>
              <th>{translate("playback.dialogs.multiplayerSetup.player")}</th>
              <th>{translate("playback.dialogs.multiplayerSetup.profile")}</th>
              <th>{translate("playback.dialogs.multiplayerSetup.microphone")}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row, index) => {
              const number = playerNumber(row);
              const micOptions = devices.map((d) => ({ value: d.deviceId, label: d.label }));
              if (row.microphoneId !== "" && !devices.some((d) => d.deviceId === row.microphoneId)) {
                micOptions.push({ value: row.microphoneId, label: translate("playback.dialogs.multiplayerSetup.selectedMicrophoneValue1", { value1: row.microphoneId }) });
              }
              return (
                <tr key={row.id}>
                  <td>
                    <span className="row">
                      <button
                        type="button"
                        className="color-dot"
                        aria-label={translate("playback.players.chooseColorLabel", { number })}
                        style={{ background: `rgb(${playerColorByValue(row.color).rgb.map((c) => Math.round(c * 255)).join(",")})` }}
                        onClick={() => setColorRow(index)}
                      />
                      {translate("playback.dialogs.multiplayerSetup.playerValue1", { value1: number })}
                      {number >= 3 ? (
                        <Button variant="ghost" size="icon" aria-label={translate("playback.players.removeLabel", { number })} onClick={() => setRows(rows.filter((_, i) => i !== index))}>
                          <X size={14} />
                        </Button>
                      ) : null}
                    </span>
                  </td>
                  <td>
                    <Select
                      label={translate("playback.dialogs.multiplayerSetup.profile")}
                      value={row.profile === null ? "guest" : `profile:${row.profile}`}
                      options={[
                        { value: "guest", label: translate("playback.dialogs.multiplayerSetup.guest") },
                        ...profileNames.map((name) => ({ value: `profile:${name}`, label: name })),
                      ]}
                      onValueChange={(value) => setRows(chooseValue(rows, index, "profile", value === "guest" ? null : value.slice("profile:".length)))}
                    />
                  </td>
                  <td>
                    <Select
                      label={translate("playback.dialogs.multiplayerSetup.microphone")}
                      placeholder={translate("playback.dialogs.multiplayerSetup.selectMicrophone")}
                      value={row.microphoneId === "" ? undefined : row.microphoneId}
                      options={micOptions}
                      onValueChange={(value) => setRows(chooseValue(rows, index, "microphoneId", value))}
                    />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        <Button variant="outline" disabled={rows.length >= 4} onClick={() => setRows(addRow(rows, devices))}>
          {translate("playback.dialogs.multiplayerSetup.addPlayer")}
        </Button>
        {message ? <p className="lineup-message" role="status">{translate(`playback.players.${message}`)}</p> : null}
      </Dialog>
      <Dialog
        {...colors.dialog}
        title={translate("playback.dialogs.multiplayerSetup.choosePlayerColor")}
        description={translate("playback.dialogs.multiplayerSetup.chooseTheColorUsedForDescription")}
      >
        <div className="row">
          {playerColors.map((c) => (
            <Button
              key={c.value}
              variant="outline"
              onClick={() => {
                if (colorRow !== null) setRows(rows.map((r, i) => (i === colorRow ? { ...r, color: c.value as PlayerColor } : r)));
                setColorRow(null);
              }}
            >
              {translate(c.labelKey)}
            </Button>
          ))}
        </div>
      </Dialog>
    </>
  );
}

/** This computer's microphones, published by the desktop's main window for the phones' lineups. */
export function useHostMicrophones(): readonly LocalInputDevice[] {
  const devices = useMicDevices(undefined, isDesktopHost, true).data;
  return useMemo(() => (devices ? devices.map((d) => ({ deviceId: d.deviceId, label: d.label })) : noDevices), [devices]);
}

const noDevices: readonly LocalInputDevice[] = [];
