import { mount } from 'svelte';
import Root from './Root.svelte';
import { windowLabel } from '../shell';

const target = document.getElementById('app')!;
mount(Root, { target, props: { label: windowLabel() } });

// Marks the first frame the page draws (read by the start-up benchmark).
requestAnimationFrame(() => performance.mark('tidewisp-first-frame'));
