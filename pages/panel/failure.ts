// How a failed call reads on the panel's screens: plain words for a service that cannot be
// reached, the service's own words for a refusal, the error's message otherwise; never the token.
import { isUnreachable, ToolError } from '../service';

export const UNREACHABLE_TEXT = '无法连接到宠物服务，请检查网络或稍后再试';

const MIN_SECRET_LENGTH = 6;

export function reasonOf(err: unknown, secret?: string | null): string {
  let text: string;
  if (isUnreachable(err)) text = UNREACHABLE_TEXT;
  else if (err instanceof ToolError) text = err.message;
  else if (err instanceof Error) text = err.message || err.name;
  else text = String(err);
  // Short texts are no credential, and replacing them would garble the message.
  return secret && secret.length >= MIN_SECRET_LENGTH ? text.split(secret).join('[redacted]') : text;
}
