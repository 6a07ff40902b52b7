import type { IncomingMessage, ServerResponse } from 'node:http';
import { findCatalogueEntry } from './catalogue.js';
import { BodyTooLarge, readBody } from './guard.js';
import { PAGE_HEADERS } from './html.js';
import type { Mode } from './mcp.js';
import { adoptPage, approvalPage, approvedPage, expiredPage, indexPage, messagePage, notFoundPage } from './pages.js';
import type { Pets } from './pets.js';
import { normaliseUserName, type Provider, type SignIns } from './signin.js';
import type { Store } from './store.js';

const FORM_LIMIT = 16 * 1024;

function sendPage(res: ServerResponse, status: number, body: string) {
  res.writeHead(status, PAGE_HEADERS);
  res.end(body);
}

/**
 * The service's web pages: sign-in approval (QR and browser), adoption, a front page.
 * Host and Origin have been checked before a request gets here.
 */
export function createSite(deps: { signIns: SignIns; pets: Pets; store: Store; mode: Mode }) {
  const { signIns, pets, store, mode } = deps;

  async function readForm(req: IncomingMessage, res: ServerResponse): Promise<URLSearchParams | null> {
    const type = (req.headers['content-type'] ?? '').split(';')[0]!.trim().toLowerCase();
    if (type !== 'application/x-www-form-urlencoded') {
      sendPage(res, 415, messagePage('无法处理', '请通过页面上的表单提交。'));
      return null;
    }
    try {
      return new URLSearchParams((await readBody(req, FORM_LIMIT)).toString('utf8'));
    } catch (e) {
      if (e instanceof BodyTooLarge) {
        res.setHeader('connection', 'close');
        sendPage(res, 413, messagePage('无法处理', '提交的内容太大了。'));
        req.resume();
        return null;
      }
      throw e;
    }
  }

  async function handleApproval(provider: Provider, id: string, req: IncomingMessage, res: ServerResponse) {
    if (req.method === 'GET' || req.method === 'HEAD') {
      const scene = signIns.lookup(provider, id);
      if (!scene) return sendPage(res, 404, expiredPage('这个登录请求已过期或不存在。'));
      if (scene.approvedAs) return sendPage(res, 200, approvedPage(provider, scene.approvedAs, true));
      return sendPage(res, 200, approvalPage(provider, 'demo'));
    }
    if (req.method !== 'POST') {
      res.setHeader('allow', 'GET, POST');
      return sendPage(res, 405, notFoundPage());
    }
    const form = await readForm(req, res);
    if (!form) return;
    const user = form.get('user') ?? '';
    const result = signIns.approve(provider, id, user);
    if (result.ok) return sendPage(res, 200, approvedPage(provider, result.userName, result.already));
    if (result.reason === 'bad-user') return sendPage(res, 400, approvalPage(provider, user, result.message));
    return sendPage(res, 404, expiredPage(result.message));
  }

  async function handleAdopt(req: IncomingMessage, res: ServerResponse) {
    if (req.method === 'GET' || req.method === 'HEAD') return sendPage(res, 200, adoptPage());
    if (req.method !== 'POST') {
      res.setHeader('allow', 'GET, POST');
      return sendPage(res, 405, notFoundPage());
    }
    const form = await readForm(req, res);
    if (!form) return;
    const rawUser = form.get('user') ?? '';
    const user = normaliseUserName(rawUser);
    const entry = findCatalogueEntry(form.get('pet_id') ?? '');
    if (mode === 'adopter')
      return sendPage(res, 403, adoptPage({ ok: false, text: '本地领养模式只照顾启动时指定的宠物。' }, rawUser));
    if (!user) return sendPage(res, 400, adoptPage({ ok: false, text: '请填写 1 到 32 个字符的用户名。' }, rawUser));
    if (!entry) return sendPage(res, 400, adoptPage({ ok: false, text: '请选择要领养的宠物。' }, user));
    const account = store.findUserByName(user);
    if (!account) {
      return sendPage(
        res,
        404,
        adoptPage({ ok: false, text: `还没有名为“${user}”的账号，请先在桌面宠物里登录一次。` }, user),
      );
    }
    const added = pets.adoptForUser(account.id, entry);
    return sendPage(
      res,
      200,
      adoptPage(
        { ok: true, text: added ? `${entry.name} 已经是 ${user} 的宠物啦！` : `${user} 已经领养过 ${entry.name} 了。` },
        user,
      ),
    );
  }

  return async function site(path: string, req: IncomingMessage, res: ServerResponse): Promise<void> {
    const approval = /^\/(approve|google)\/([^/]+)$/.exec(path);
    if (approval) {
      let id: string;
      try {
        id = decodeURIComponent(approval[2]!);
      } catch {
        return sendPage(res, 404, notFoundPage());
      }
      return handleApproval(approval[1] === 'approve' ? 'wechat' : 'google', id, req, res);
    }
    if (path === '/adopt') return handleAdopt(req, res);
    if (path === '/' && (req.method === 'GET' || req.method === 'HEAD')) return sendPage(res, 200, indexPage());
    return sendPage(res, 404, notFoundPage());
  };
}
