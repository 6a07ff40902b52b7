// Page tests that run an MCP service in their own process need node's own fetch classes: the
// test DOM's versions break the service's streams. Use it before anything else loads:
//   await vi.hoisted(async () => (await import('<path to>/testing/nodeFetch')).useNodeFetch());
export async function useNodeFetch(): Promise<void> {
  const undici = await import('undici');
  Object.assign(globalThis, {
    Response: undici.Response,
    Headers: undici.Headers,
    Request: undici.Request,
    fetch: undici.fetch,
  });
}
