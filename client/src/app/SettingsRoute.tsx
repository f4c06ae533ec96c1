import { BackgroundManagerDialog } from "@/backgrounds/manager/BackgroundManagerDialog";
import { MicrophoneSettingsSection } from "@/microphones/MicrophoneSettingsSection";
import { SettingsScreen } from "@/settings/SettingsScreen";

/** The settings screen with the sections other features draw in it; loaded when first opened. */
export function SettingsRoute() {
  return <SettingsScreen MicrophoneSection={MicrophoneSettingsSection} BackgroundManager={BackgroundManagerDialog} />;
}
