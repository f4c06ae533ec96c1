import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ReleaseNotes } from "./ReleaseNotes";
import { downloadLine, installStep, type InstallStage } from "./UpdateDialog";
import { isOfflineError, updateStatusOf } from "@/queries/updater";

describe("release notes", () => {
  it("renders Markdown but never raw HTML, and keeps only web links", () => {
    const { container } = render(
      <ReleaseNotes markdown={'- **Faster** scans\n- <img src=x onerror="alert(1)"> <script>alert(2)</script>\n\n[notes](https://example.org/n) [bad](javascript:alert(3)) `code`'} />,
    );
    expect(container.querySelector("li strong")?.textContent).toBe("Faster");
    expect(container.querySelector("img, script")).toBeNull();
    const links = [...container.querySelectorAll("a")].map((a) => a.getAttribute("href"));
    expect(links).toContain("https://example.org/n");
    expect(links.some((href) => href?.startsWith("javascript"))).toBe(false);
    expect(screen.getByText("code").tagName).toBe("CODE");
  });
});

describe("install flow", () => {
  it("counts chunks after Started and installs after Finished", () => {
    let stage: InstallStage = { kind: "downloading", downloaded: 0, contentLength: null };
    stage = installStep(stage, { event: "Started", contentLength: 2000 });
    stage = installStep(stage, { event: "Progress", chunkLength: 500 });
    stage = installStep(stage, { event: "Progress", chunkLength: 700 });
    expect(stage).toEqual({ kind: "downloading", downloaded: 1200, contentLength: 2000 });
    expect(installStep(stage, { event: "Finished" })).toEqual({ kind: "installing" });
  });

  it.each([
    [1200, 2000, "1.2 kB of 2 kB (60%)"],
    [1200, null, "1.2 kB"],
    [1200, 0, "1.2 kB"],
    [2500, 2000, "2.5 kB of 2 kB (100%)"],
  ])("%i of %s bytes reads %s", (downloaded, length, line) => expect(downloadLine(downloaded, length)).toBe(line));
});

describe("update status", () => {
  const query = { isFetching: false, isPending: false, error: null, data: null };
  it("never checks outside the auto channel", () => {
    expect(updateStatusOf("linux-desktop", { ...query, isFetching: true })).toEqual({ kind: "unsupported", channel: "linux-desktop" });
    expect(updateStatusOf("self-hosted-web", query)).toEqual({ kind: "unsupported", channel: "self-hosted-web" });
  });
  it("tells a timed-out check as offline", () => {
    expect(isOfflineError(new Error("request timed out after 30000 ms"), true)).toBe(true);
    expect(isOfflineError(new Error("bad signature"), true)).toBe(false);
    expect(isOfflineError(new Error("bad signature"), false)).toBe(true);
    expect(updateStatusOf("auto", query)).toEqual({ kind: "up-to-date" });
  });
});
