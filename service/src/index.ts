export { startService, type RunningService, type ServiceOptions } from './server.js';
export { main, parseCommandLine } from './cli.js';
export { STATE_URI } from './mcp.js';
export { CATALOGUE } from './catalogue.js';
