// The `local_proof` tool of a local pet service that holds `token`, for fixtures that stand in
// for the user's own local service. `authority` is the address the pages use for it.
import { LOCAL_ENDPOINT } from '../generated/contract';
import { localProof } from '../service/localProof';
import type { ToolHandler } from './petServer';

export function localProofTool(token: string, authority = new URL(LOCAL_ENDPOINT).host): ToolHandler {
  return async (args) => {
    const proof = await localProof(token, authority, String(args.nonce));
    return { content: [{ type: 'text', text: JSON.stringify({ proof }) }], structuredContent: { proof } };
  };
}
