#!/usr/bin/env node
// Entry point of the npm bin: runs the compiled service (npm run build -w service).
import { main } from '../dist/cli.js';

// Signal handlers are in place before the ready line goes out, so whoever waits for that
// line can stop the service cleanly at once.
function stopOnSignals(service) {
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    service.close().then(
      () => process.exit(0),
      () => process.exit(1),
    );
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

// A stray failure in one request must not take the whole service down.
process.on('unhandledRejection', (reason) => {
  process.stderr.write(
    `tidewisp-pet: unexpected failure: ${reason instanceof Error ? reason.stack : String(reason)}\n`,
  );
});

const result = await main(process.argv.slice(2), undefined, stopOnSignals);
if (typeof result === 'number') process.exitCode = result;
