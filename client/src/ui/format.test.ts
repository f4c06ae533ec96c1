import { describe, expect, it } from "vitest";
import { formatByteSize, formatDuration } from "./format";

describe("durations and sizes", () => {
  it.each([
    [0, "0:00"],
    [59.9, "0:59"],
    [61, "1:01"],
    [3600, "60:00"],
    [Number.NaN, "0:00"],
  ])("%f seconds is %s", (seconds, text) => expect(formatDuration(seconds)).toBe(text));

  it.each([
    [0, 1024, "0 B"],
    [1023, 1024, "1023 B"],
    [1536, 1024, "1.5 KiB"],
    [123456789, 1024, "118 MiB"],
    [1024 ** 3 * 2.25, 1024, "2.25 GiB"],
    [1500, 1000, "1.5 kB"],
    [999_999, 1000, "1000 kB"],
    [12_345_678, 1000, "12.3 MB"],
  ] as const)("%d bytes in powers of %d is %s", (bytes, base, text) => expect(formatByteSize(bytes, base)).toBe(text));
});
