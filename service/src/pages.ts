import { CATALOGUE } from './catalogue.js';
import { Html, html, page } from './html.js';
import type { Provider } from './signin.js';

const PROVIDER_TITLE: Record<Provider, string> = {
  wechat: '扫码登录 tidewisp 宠物',
  google: '登录 tidewisp 宠物',
};

export function approvalPage(provider: Provider, user: string, error?: string): string {
  return page(
    PROVIDER_TITLE[provider],
    html`<h1>${PROVIDER_TITLE[provider]}</h1>
      <p>确认后，桌面上的宠物面板会自动完成登录。</p>
      ${error ? html`<p class="error">${error}</p>` : ''}
      <form method="post">
        <label for="user">用户名</label>
        <input type="text" id="user" name="user" value="${user}" maxlength="32" required autocomplete="username" />
        <button type="submit">确认登录</button>
      </form>`,
  );
}

export function approvedPage(provider: Provider, user: string, already: boolean): string {
  return page(
    '登录成功',
    html`<h1>${already ? '已经确认过了' : '登录成功'}</h1>
      <p>
        已以
        <strong>${user}</strong> 的身份确认${provider === 'google' ? '浏览器' : '扫码'}登录，现在可以回到桌面宠物了。
      </p>`,
  );
}

export function expiredPage(message: string): string {
  return page(
    '登录已过期',
    html`<h1>登录已过期</h1>
      <p>${message}</p>
      <p>请回到桌面宠物面板重新开始。</p>`,
  );
}

export function adoptPage(notice?: { ok: boolean; text: string }, user = 'demo'): string {
  const rows = CATALOGUE.map(
    (e) =>
      html`<li>
        <span class="emoji">${e.emoji}</span><span class="name">${e.name}</span>
        <span class="swatch" style="background:${e.color}"></span><span class="type">${e.pet_type}</span>
      </li>`,
  );
  const options = CATALOGUE.map((e) => html`<option value="${e.id}">${e.emoji} ${e.name}（${e.pet_type}）</option>`);
  return page(
    '领养一只水母',
    html`<h1>领养一只水母</h1>
      <p>这些小水母正在等待主人：</p>
      <ul>
        ${rows}
      </ul>
      ${notice ? html`<p class="${notice.ok ? '' : 'error'}">${notice.text}</p>` : ''}
      <form method="post">
        <label for="user">你的用户名</label>
        <input type="text" id="user" name="user" value="${user}" maxlength="32" required />
        <label for="pet_id">想领养的宠物</label>
        <select id="pet_id" name="pet_id">
          ${options}
        </select>
        <button type="submit">领养</button>
      </form>
      <p>领养后，在桌面宠物面板重新登录即可看到它。</p>`,
  );
}

export function messagePage(title: string, message: string): string {
  return page(
    title,
    html`<h1>${title}</h1>
      <p>${message}</p>`,
  );
}

export function indexPage(): string {
  return page(
    'tidewisp 宠物服务',
    html`<h1>tidewisp 宠物服务</h1>
      <p>服务正在运行。桌面宠物通过 <code>/mcp</code> 与它对话。</p>
      <p><a href="/adopt" style="color:#92ecff">去领养一只水母</a></p>`,
  );
}

export function notFoundPage(): string {
  return page('找不到页面', new Html('<h1>找不到页面</h1>'));
}
