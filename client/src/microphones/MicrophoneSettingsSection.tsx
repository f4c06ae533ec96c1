import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState } from "react";
import { translate } from "@/i18n/core";
import { micDevicesKey, useMicDevices } from "./hooks";
import { activeMicTransport, type MicTransport } from "./micTransport";
import { useConfigMutation } from "@/queries/config";
import { errorMessage } from "@/transport/transport";
import { Button, Select } from "@/ui/kit";
import { CheckBox, SettingRow, Slider } from "@/ui/controls";
import { MicLatencyField } from "./MicLatencyField";
import { MicTestField } from "./MicTestField";

export const defaultMicValue = "__default__";

export function MicrophoneSettingsSection({
  savedMicId,
  combineMultiChannel,
  monitorGain,
  latencySec,
  onMultiChannelAvailabilityChange,
  onMonitorGainChange,
  onLatencyChange,
  transport = activeMicTransport(),
  measureLatency,
}: {
  savedMicId: string | null;
  combineMultiChannel: boolean;
  monitorGain: number;
  latencySec: number;
  onMultiChannelAvailabilityChange: (available: boolean) => void;
  onMonitorGainChange: (value: number) => void;
  onLatencyChange: (value: number) => void;
  transport?: MicTransport;
  measureLatency?: (mic: string | null) => Promise<number>;
}) {
  const save = useConfigMutation();
  const client = useQueryClient();
  const current = useMicDevices(transport, true, combineMultiChannel);
  const combined = useMicDevices(transport, !combineMultiChannel, true);
  const devices = useMemo(() => current.data ?? [], [current.data]);
  const combinedList = combineMultiChannel ? devices : (combined.data ?? []);
  const multiChannel = combinedList.some((d) => d.channelCount > 1);
  const [chosen, setChosen] = useState<string | null | undefined>(undefined);
  const selected = chosen !== undefined ? chosen : savedMicId;
  const [testBusy, setTestBusy] = useState(false);
  const [measuring, setMeasuring] = useState(false);

  const report = useRef(onMultiChannelAvailabilityChange);
  report.current = onMultiChannelAvailabilityChange;
  useEffect(() => {
    report.current(multiChannel);
  }, [multiChannel]);

  // A microphone remembered by its name is stored under its id once the list shows it.
  const rewritten = useRef(false);
  useEffect(() => {
    if (rewritten.current || selected === null) return;
    const byName = devices.find((d) => d.name === selected && d.deviceId !== selected);
    if (!byName) return;
    rewritten.current = true;
    setChosen(byName.deviceId);
    save.mutate({ preferred_mic: byName.deviceId });
  }, [devices, selected, save]);

  const choose = (value: string) => {
    const id = value === defaultMicValue ? null : value;
    setChosen(id);
    save.mutate({ preferred_mic: id });
  };

  const options = [
    { value: defaultMicValue, label: translate("settings.microphoneSettings.default") },
    ...devices.map((d) => ({ value: d.deviceId, label: d.label })),
  ];
  if (selected !== null && !devices.some((d) => d.deviceId === selected)) {
    options.push({ value: selected, label: translate("settings.microphone.selected", { id: selected }) });
  }

  const description = current.isError
    ? translate("settings.microphone.listError", { error: errorMessage(current.error) ?? String(current.error) })
    : current.isFetching && devices.length === 0
      ? translate("settings.microphone.searching")
      : translate("settings.microphone.description");

  return (
    <section className="settings-section" aria-label={translate("settings.microphone.label")}>
      <SettingRow label={translate("settings.microphoneSettings.microphone")} description={description}>
        {multiChannel ? (
          <CheckBox
            label={translate("settings.microphoneSettings.combineMultiChannel")}
            checked={combineMultiChannel}
            onChange={(checked) => save.mutate({ combine_multi_channel: checked })}
          />
        ) : null}
        <Select
          label={translate("settings.microphoneSettings.microphone")}
          placeholder={translate("settings.microphoneSettings.defaultMicrophone")}
          value={selected ?? defaultMicValue}
          onValueChange={choose}
          options={options}
          disabled={testBusy || measuring}
        />
        {current.isError ? (
          <Button variant="ghost" onClick={() => void current.refetch()}>
            {translate("settings.microphoneSettings.retryMicrophoneDiscovery")}
          </Button>
        ) : null}
      </SettingRow>
      <SettingRow
        label={translate("settings.microphoneSettings.micMonitorGain")}
        description={translate("settings.microphoneSettings.volumeOfYourMicrophonePlayedDescription", { value1: Math.round(monitorGain * 100) })}
      >
        <Slider
          label={translate("settings.microphoneSettings.micMonitorGain")}
          value={Math.round(monitorGain * 100)}
          min={0}
          max={200}
          step={1}
          valueRow="mic_monitor_gain"
          onChange={(value) => onMonitorGainChange(value / 100)}
        />
      </SettingRow>
      <MicLatencyField
        selectedMicId={selected}
        latencySec={latencySec}
        disabled={testBusy}
        onMeasuringChange={setMeasuring}
        onLatencyChange={onLatencyChange}
        measure={measureLatency}
      />
      <MicTestField
        selectedMicId={selected}
        disabled={measuring}
        onBusyChange={setTestBusy}
        onCaptureStarted={() => void client.invalidateQueries({ queryKey: [micDevicesKey] })}
        transport={transport}
      />
    </section>
  );
}
