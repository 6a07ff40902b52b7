import { call } from './bridge';
import { commandsOver } from '../generated/contract';

// The host's commands as typed functions; their names, arguments and results are the contract's.
export const {
  show_panel,
  hide_panel,
  toggle_panel,
  move_pet_window,
  check_local_tidewisp,
  panel_ready,
  detect_local_llm,
  pet_settings,
} = commandsOver((name, args) => call('command', name, args));
