// A small static server on 127.0.0.1 for the page tests: ui/ at the root, test fixtures under /__fixtures/.
import http from "node:http";
import fs from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_ROOT = path.resolve(here, "../../../ui");
export const FIXTURES_ROOT = path.resolve(here, "../fixtures");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".json": "application/json",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

function resolveInside(root, urlPath) {
  const file = path.resolve(root, "." + urlPath);
  return file === root || file.startsWith(root + path.sep) ? file : null;
}

export async function startServer() {
  const requests = [];
  const server = http.createServer(async (req, res) => {
    let urlPath;
    try {
      urlPath = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    requests.push(urlPath);
    let root = UI_ROOT;
    if (urlPath.startsWith("/__fixtures/")) {
      root = FIXTURES_ROOT;
      urlPath = urlPath.slice("/__fixtures".length);
    }
    if (urlPath === "/") urlPath = "/index.html";
    const file = resolveInside(root, urlPath);
    try {
      if (!file) throw new Error("outside");
      const body = await fs.readFile(file);
      res.writeHead(200, { "content-type": TYPES[path.extname(file)] || "application/octet-stream", "cache-control": "no-store" });
      res.end(body);
    } catch {
      res.writeHead(404, { "content-type": "text/plain" }).end("not found");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
