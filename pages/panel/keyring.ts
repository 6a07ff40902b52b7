// What the panel tells the user when the system keyring (the only place the sign-in token is
// kept) cannot be used.
import type { CredentialProblem } from '../host-api';

export type KeyringAction = 'save' | 'read';

const LEAD: Record<KeyringAction, string> = {
  save: '无法保存登录信息',
  read: '无法读取登录信息',
};

const CAUSE: Record<CredentialProblem, string> = {
  unavailable: '系统钥匙环不可用。请解锁或启用钥匙环后重试。',
  locked: '系统钥匙环已锁定，或解锁请求被取消。请解锁钥匙环后重试。',
  refused: '系统钥匙环拒绝了请求。请检查钥匙环设置后重试。',
  failed: '系统钥匙环出错了。请稍后重试。',
};

/** The sentence shown for a keyring problem, e.g. "无法保存登录信息：系统钥匙环不可用。…". */
export function keyringMessage(action: KeyringAction, problem: CredentialProblem): string {
  return `${LEAD[action]}：${CAUSE[problem]}`;
}

/** Shown under the message: the token goes nowhere else. */
export const KEYRING_NOTE = '登录信息只保存在系统钥匙环中，不会存到别处。';
