#!/usr/bin/env node
// Entry point of the npm bin: runs the compiled service (npm run build -w service).
import { main } from "../dist/cli.js";

const result = await main(process.argv.slice(2));
if (typeof result === "number") {
  process.exitCode = result;
} else {
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    result.close().then(
      () => process.exit(0),
      () => process.exit(1),
    );
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}
