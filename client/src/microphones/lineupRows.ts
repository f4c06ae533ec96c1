// The rows of the multiplayer set-up: their first fill, the swaps of edits, new rows and the
// checks that decide whether the lineup may start.
import type { PlaybackPlayer, PlayerColor } from "@/records/types";

export interface Row {
  id: string;
  profile: string | null;
  microphoneId: string;
  color: PlayerColor;
}

export interface SetupDevice {
  deviceId: string;
  label: string;
  name: string;
}

const colorsByIndex: PlayerColor[] = ["rose", "fuchsia", "amber", "emerald"];
export const colorAt = (index: number): PlayerColor => colorsByIndex[((index % 4) + 4) % 4]!;
/** The slot number 1 to 4 of a row's id "player-N". */
export const playerNumber = (row: Row) => Number(row.id.replace("player-", ""));

/** The preferred microphone first (by id, name or label), then the others in list order. */
export function microphoneOrder(devices: readonly SetupDevice[], preferred: string | null | undefined): string[] {
  const ids = devices.map((d) => d.deviceId);
  const first = preferred ? devices.find((d) => d.deviceId === preferred || d.name === preferred || d.label === preferred) : undefined;
  return first ? [first.deviceId, ...ids.filter((id) => id !== first.deviceId)] : ids;
}

export function initialLineup(
  remembered: readonly PlaybackPlayer[] | null,
  devices: readonly SetupDevice[],
  profiles: readonly string[],
  active: string | null,
  preferred: string | null | undefined,
): Row[] {
  const order = microphoneOrder(devices, preferred);
  if (!remembered || remembered.length === 0) {
    return [
      { id: "player-1", profile: active && profiles.includes(active) ? active : null, microphoneId: order[0] ?? "", color: "rose" },
      { id: "player-2", profile: null, microphoneId: order[1] ?? "", color: "fuchsia" },
    ];
  }
  const taken = new Set<string>();
  return remembered.map((p, n) => {
    const mic = p.microphoneId !== "" && !taken.has(p.microphoneId) ? p.microphoneId : (order.find((id) => !taken.has(id)) ?? "");
    taken.add(mic);
    return { id: `player-${n + 1}`, profile: p.profile && profiles.includes(p.profile) ? p.profile : null, microphoneId: mic, color: p.color };
  });
}

/** Sets a row's profile or microphone; another row that had the value gets this row's old one. */
export function chooseValue(rows: readonly Row[], index: number, field: "profile" | "microphoneId", value: string | null): Row[] {
  const previous = rows[index]![field];
  const other = value === null || value === "" ? -1 : rows.findIndex((r, i) => i !== index && r[field] === value);
  return rows.map((r, i) => {
    if (i === index) return { ...r, [field]: value ?? (field === "profile" ? null : "") };
    if (i === other) return { ...r, [field]: previous };
    return r;
  });
}

export function addRow(rows: readonly Row[], devices: readonly SetupDevice[]): Row[] {
  if (rows.length >= 4) return [...rows];
  const used = new Set(rows.map(playerNumber));
  const number = [1, 2, 3, 4].find((n) => !used.has(n))!;
  const chosen = new Set(rows.map((r) => r.microphoneId));
  const mic = devices.find((d) => !chosen.has(d.deviceId))?.deviceId ?? "";
  const next = [...rows, { id: `player-${number}`, profile: null, microphoneId: mic, color: colorAt(number - 1) }];
  return next.sort((a, b) => playerNumber(a) - playerNumber(b));
}

export type LineupMessage = "microphonesError" | "minimumMicrophonesError" | "duplicateMicrophoneError" | "duplicateProfileError" | "missingMicrophoneError";

export function lineupChecks(rows: readonly Row[], devices: readonly SetupDevice[], { loading, failed }: { loading: boolean; failed: boolean }) {
  const profiles = rows.map((r) => r.profile).filter((p): p is string => p !== null);
  const duplicateProfile = new Set(profiles).size !== profiles.length;
  const mics = new Set(rows.map((r) => r.microphoneId).filter((m) => m !== ""));
  const duplicateMicrophone = mics.size !== rows.length;
  const validMicrophones = rows.every((r) => r.microphoneId !== "" && devices.some((d) => d.deviceId === r.microphoneId));
  const message: LineupMessage | null = failed
    ? "microphonesError"
    : devices.length < 2
      ? "minimumMicrophonesError"
      : duplicateMicrophone
        ? "duplicateMicrophoneError"
        : duplicateProfile
          ? "duplicateProfileError"
          : !validMicrophones
            ? "missingMicrophoneError"
            : null;
  const canStart = rows.length >= 2 && !loading && !duplicateProfile && !duplicateMicrophone && validMicrophones;
  return { canStart, message };
}
