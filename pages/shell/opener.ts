import { call } from './bridge';

/** Opens a URL (mailto:, tel:, http://, https://) in the desktop's default handler. */
export function openUrl(url: string): Promise<void> {
  return call('facility', 'opener.open_url', { url });
}

export function revealItemInDir(path: string): Promise<void> {
  return call('facility', 'opener.reveal_item_in_dir', { path });
}
