// Counts a program in a worker of its own, given up (and the worker ended) when it takes longer
// than the deadline: such a program is refused as too large to read.
import { countReference, type Reference } from "./deviceSpeed";
import { expandProgram, type ExpandedText } from "./glslText";
import { countProgram, type ProgramCount } from "./programCount";

/** The longest the count of one program may take, in milliseconds. */
export const countDeadlineMs = 5_000;

/** The count as the screen (GLSL ES 3.00) compiles the program, and its text for WebGL 1 (ES 1.00). */
export interface Counted {
  count: ProgramCount;
  /** Its text for ES 1.00, or why the preprocessor could not finish it. */
  webgl1: ExpandedText;
  /** The program this device's speed is measured with. */
  reference: Reference;
}

/** A count given up on: `tooFar` when the program was too large to read in time. */
export const unreadCount = (tooFar: boolean): Counted => ({ count: { kind: "unexpanded", tooFar }, webgl1: { kind: "unexpanded", tooFar }, reference: { text: "", work: 0 } });

export function countOnPage(assembled: string): Counted {
  const count = countProgram(assembled);
  return { count, webgl1: count.kind === "unexpanded" ? count : expandProgram(assembled, 100), reference: countReference() };
}

export function countOffPage(assembled: string, deadlineMs = countDeadlineMs): Promise<Counted> {
  // Where no worker exists (the unit tests' DOM), the count runs after the current task.
  if (typeof Worker === "undefined") return new Promise((resolve) => setTimeout(() => resolve(countOnPage(assembled)), 0));
  return new Promise((resolve) => {
    const worker = new Worker(new URL("./countWorker.ts", import.meta.url), { type: "module" });
    const finish = (counted: Counted) => {
      window.clearTimeout(timer);
      worker.terminate();
      resolve(counted);
    };
    const timer = window.setTimeout(() => finish(unreadCount(true)), deadlineMs);
    worker.onmessage = (event: MessageEvent<Counted>) => finish(event.data);
    worker.onerror = () => finish(unreadCount(false));
    worker.postMessage({ assembled });
  });
}
