import { useRef, useState } from "react";
import { translate } from "@/i18n/core";
import { measureMicLatency } from "./latency";
import { Button, Tooltip } from "@/ui/kit";
import { errorToast, toast } from "@/ui/toast";
import { SettingRow, Slider } from "@/ui/controls";

export function MicLatencyField({
  selectedMicId,
  latencySec,
  disabled,
  onMeasuringChange,
  onLatencyChange,
  measure = measureMicLatency,
}: {
  selectedMicId: string | null;
  latencySec: number;
  disabled: boolean;
  onMeasuringChange: (measuring: boolean) => void;
  onLatencyChange: (seconds: number) => void;
  measure?: (mic: string | null) => Promise<number>;
}) {
  const [running, setRunning] = useState(false);
  const runningRef = useRef(false);
  const ms = Math.round(latencySec * 1000);
  const run = async () => {
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    onMeasuringChange(true);
    try {
      const result = await measure(selectedMicId);
      onLatencyChange(result);
      toast.success(translate("settings.micLatencyField.micLatencyMeasuredMs", { value1: Math.round(result * 1000) }));
    } catch (error) {
      errorToast("settings.micLatencyField.micLatencyTestFailed", error);
    } finally {
      runningRef.current = false;
      setRunning(false);
      onMeasuringChange(false);
    }
  };
  return (
    <SettingRow
      label={translate("settings.micLatencyField.micLatencyCompensation")}
      description={translate("settings.micLatencyField.alignsMicPitchWithGuideDescription", { value1: ms })}
    >
      <Slider
        label={translate("settings.micLatencyField.micLatencyCompensation")}
        value={ms}
        min={0}
        max={500}
        step={5}
        valueRow="mic_latency_compensation_sec"
        onChange={(value) => onLatencyChange(value / 1000)}
      />
      <Tooltip content={translate("settings.micLatencyField.playsAShortBeepListensDescription")}>
        <Button variant="outline" disabled={running || disabled} onClick={() => void run()}>
          {running ? translate("settings.microphone.measuringLatency") : translate("settings.microphone.measureLatency")}
        </Button>
      </Tooltip>
    </SettingRow>
  );
}
