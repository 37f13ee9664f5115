// The headless driver (build/velmora-driver, or $VELMORA_DRIVER) for end-to-end page tests: one
// command per line in, answers and events out (contracts section 2).
import { spawn } from "node:child_process";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { withHostBridge } from "./host-bridge.mjs";

const BUILD = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../build");
export const DRIVER = process.env.VELMORA_DRIVER || path.join(BUILD, "velmora-driver");
// The native tests' stand-ins in one process (tools/test-peers).
export const PEERS = path.join(path.dirname(DRIVER), "velmora-test-peers");

// onEvent(name, payload) receives every event the core emits to the page.
export function startDriver(env, args, onEvent = () => {}) {
  const child = spawn(DRIVER, args, { env, stdio: ["pipe", "pipe", "pipe"] });
  const waiting = new Map();
  let next = 0;
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (typeof message.event === "string") {
      onEvent(message.event, message.payload);
      return;
    }
    const reply = waiting.get(message.id);
    if (!reply) return;
    waiting.delete(message.id);
    reply("err" in message ? { err: message.err } : { ok: message.ok });
  });
  child.stderr.resume();
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return {
    child,
    exited,
    call(cmd, args) {
      const id = ++next;
      child.stdin.write(JSON.stringify({ id, cmd, args: args ?? {} }) + "\n");
      return new Promise((resolve) => waiting.set(id, resolve));
    },
    // Ends its input and waits for it to exit (killed after limitMs).
    async finish(limitMs = 8000) {
      child.stdin.end();
      const ended = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve("late"), limitMs))]);
      if (ended === "late") child.kill("SIGKILL");
      return ended;
    },
  };
}

// Gives the page a bridge whose calls go to call(name, args) -> { ok } | { err } on the test's
// side (the driver for the commands under test, plain answers for the rest). Returns emit(event,
// payload), which hands an event to the page's subscribed handlers.
export async function installDriverBridge(page, call) {
  await page.exposeFunction("__nativeCall", (name, args) => call(name, args));
  await page.addInitScript(withHostBridge((_, installHostBridge) => {
    localStorage.setItem("welcomed", "true");
    installHostBridge({
      postMessage(text) {
        const { id, name, args } = JSON.parse(text);
        window.__nativeCall(name, args ?? {}).then((r) =>
          window.__velmoraBridge.resolve(id, !("err" in r), JSON.stringify(("err" in r ? r.err : r.ok) ?? null)));
      },
    });
  }, null));
  return (event, payload) => page.evaluate(([e, p]) => window.__velmoraBridge.emitAll(JSON.stringify([[e, p ?? null]])), [event, payload]).catch(() => {});
}
