// The pick list alone: what it shows of each pet, what a click reports, and its footer.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { host } from '../testing/fakeHost';
import type { PetSummary } from '../service';
import PetPickList from './PetPickList.svelte';

vi.mock('../host-api', async () => (await import('../testing/fakeHost')).hostApiModule);

const pets: PetSummary[] = [
  {
    id: 7,
    name: 'Nori',
    appearance: { emoji: '🐢', pet_type: '海龟' },
    viewer_role: 'candidate',
    extra: { kept: true },
  },
  { id: 'lumi', name: 'Lumi', appearance: { emoji: '🪼', pet_type: '水母' } },
  { id: 'x', name: 'Odd', appearance: { emoji: 5 as unknown as string } },
];

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  host.reset();
  host.serviceUrl = 'https://pets.example.test/mcp';
});

afterEach(() => cleanup());

describe('PetPickList', () => {
  it('shows emoji, name and type per row in the given order and reports the pet unchanged, every click', async () => {
    const onSelect = vi.fn();
    render(PetPickList, { props: { pets, title: '选择要一起生活的宠物', footerLabel: 'f', onSelect } });
    expect(screen.getByRole('heading').textContent).toBe('选择要一起生活的宠物');
    const rows = screen.getAllByRole('button').slice(0, 3);
    expect(rows.map((r) => [...r.querySelectorAll('span')].map((s) => s.textContent))).toEqual([
      ['🐢', 'Nori', '海龟'],
      ['🪼', 'Lumi', '水母'],
      ['', 'Odd', ''],
    ]);
    await fireEvent.click(rows[0]);
    await fireEvent.click(rows[0]);
    expect(onSelect.mock.calls).toEqual([[pets[0]], [pets[0]]]);
    expect(onSelect.mock.calls[0][0]).toBe(pets[0]);
  });

  it.each([
    { name: 'own text', emptyText: '暂无可领养宠物', shown: '暂无可领养宠物' },
    { name: 'default text', emptyText: undefined, shown: '暂无可选宠物' },
  ])('an empty list shows the dashed box with the $name', ({ emptyText, shown }) => {
    render(PetPickList, {
      props: { pets: [], title: 't', footerLabel: 'f', onSelect: () => {}, ...(emptyText ? { emptyText } : {}) },
    });
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['f']);
  });

  it('the footer runs onFooter when given, and never opens a page then', async () => {
    const onFooter = vi.fn();
    render(PetPickList, { props: { pets, title: 't', footerLabel: '重新扫码', onFooter, onSelect: () => {} } });
    await fireEvent.click(screen.getByRole('button', { name: '重新扫码' }));
    await settle();
    expect(onFooter).toHaveBeenCalledTimes(1);
    expect(host.opened).toEqual([]);
  });

  it.each([
    { name: 'opens', failure: null, opened: ['https://pets.example.test/adopt'] },
    { name: 'fails quietly', failure: new Error('no handler'), opened: [] },
  ])(
    'without onFooter the footer opens the adoption page at the service origin ($name)',
    async ({ failure, opened }) => {
      host.openFailure = failure;
      render(PetPickList, { props: { pets: [], title: 't', footerLabel: '+ 去官网再领养一个', onSelect: () => {} } });
      await fireEvent.click(screen.getByRole('button', { name: '+ 去官网再领养一个' }));
      await settle();
      expect(host.opened).toEqual(opened);
    },
  );
});
