// How a failed call reads on the panel's screens: plain words for a service that cannot be
// reached, the service's own words for a refusal, the error's message otherwise; never the token.
import { isUnreachable, redact, ToolError } from '../service';

export const UNREACHABLE_TEXT = '无法连接到宠物服务，请检查网络或稍后再试';

export function failureText(err: unknown, secret?: string | null): string {
  let text: string;
  if (isUnreachable(err)) text = UNREACHABLE_TEXT;
  else if (err instanceof ToolError) text = err.message;
  else if (err instanceof Error) text = err.message || err.name;
  else text = String(err);
  return redact(text, secret);
}
