import { mount } from 'svelte';
import Root from './Root.svelte';
import { windowLabel } from '../shell';

const target = document.getElementById('app')!;
mount(Root, { target, props: { label: windowLabel() } });
