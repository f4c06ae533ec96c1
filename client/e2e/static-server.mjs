// A static server for the built bundle: files from client/dist, index.html for every other GET
// path. The smoke suite runs the page with no backend, so command posts and the bootstrap answer
// 503 and the websocket upgrade is refused.
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, resolve, sep } from "node:path";

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
  ".woff2": "font/woff2",
};

export function startStaticServer(distDir) {
  const root = resolve(distDir);
  const server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    if (url.pathname.startsWith("/api/")) {
      response.writeHead(503, { "Content-Type": "text/plain" });
      response.end("no backend in this test");
      return;
    }
    const candidate = normalize(join(root, decodeURIComponent(url.pathname)));
    const inside = candidate === root || candidate.startsWith(root + sep);
    const file =
      inside && existsSync(candidate) && statSync(candidate).isFile() ? candidate : join(root, "index.html");
    response.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(response);
  });
  server.on("upgrade", (_request, socket) => socket.destroy());
  return new Promise((resolveStart) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      // Closing also drops the connections a page still holds open, which would otherwise keep
      // close() waiting for the browser that is only closed after it.
      const close = () =>
        new Promise((r) => {
          server.close(() => r());
          server.closeAllConnections();
        });
      resolveStart({ url: `http://127.0.0.1:${port}`, close });
    });
  });
}
