// Starts the facade test server: a small program that serves client/dist and forwards
// POST /api/cmd/:name and the /ws event stream to the command facade's dispatch over a real data
// directory. Contract: `<server> --dist <dir> --base-dir <dir> --vendor-ready` prints one line
// "listening http://127.0.0.1:<port>" once it accepts connections, and exits on SIGTERM.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export function facadeServerPath() {
  return process.env.QUILL_FACADE_TEST_SERVER ?? null;
}

export function startFacadeServer({ binary, dist, baseDir, vendorReady, env = {} }) {
  const args = ["--dist", dist, "--base-dir", baseDir];
  if (vendorReady) args.push("--vendor-ready");
  const child = spawn(binary, args, { env: { ...process.env, ...env, QUILLBORANT_DATA_PATH: baseDir }, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGTERM");
      reject(new Error("facade test server did not start within 30 s"));
    }, 30000);
    child.once("exit", (code) => reject(new Error(`facade test server exited with ${code}`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      const match = /^listening (http:\/\/127\.0\.0\.1:\d+)$/.exec(line.trim());
      if (!match) return;
      clearTimeout(timer);
      resolve({
        url: match[1],
        close: () =>
          new Promise((done) => {
            child.once("exit", () => done());
            child.kill("SIGTERM");
          }),
      });
    });
  });
}
