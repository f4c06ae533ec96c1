import { toast } from "sonner";
import { translate, type TextKey } from "@/i18n/core";
import { errorMessage } from "@/transport/transport";

/** An error toast whose `value1` is the failure's message, or the unknown-error text. */
export function errorToast(key: TextKey, error: unknown): void {
  toast.error(translate(key, { value1: errorMessage(error) ?? translate("common.errors.unknown") }));
}

export { toast };
