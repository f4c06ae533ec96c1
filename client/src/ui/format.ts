import type { Bytes, Seconds } from "@/records/types";

/** Whole minutes, a colon and the whole seconds with two digits: 61 s is "1:01", 3600 s "60:00". */
export function formatDuration(seconds: Seconds): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const minutes = Math.floor(total / 60);
  const rest = Math.floor(total) % 60;
  return `${minutes}:${String(rest).padStart(2, "0")}`;
}

const binaryUnits = ["B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"];
const decimalUnits = ["B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"];

/**
 * A byte count with three significant digits (all digits of the whole part when it has more),
 * in powers of 1024 (cache sizes) or 1000 (download sizes), without trailing zeros.
 */
export function formatByteSize(bytes: Bytes, base: 1000 | 1024 = 1024): string {
  const units = base === 1024 ? binaryUnits : decimalUnits;
  if (!(bytes >= 1)) return `${Number.isFinite(bytes) ? bytes : 0} B`;
  const power = Math.min(8, Math.floor(Math.log(bytes) / Math.log(base)));
  const value = bytes / base ** power;
  const wholeDigits = Math.floor(value).toString().length;
  const decimals = Math.max(0, 3 - wholeDigits);
  const fixed = value.toFixed(decimals);
  const text = fixed.includes(".") ? fixed.replace(/\.?0+$/, "") : fixed;
  return `${text} ${units[power]}`;
}
