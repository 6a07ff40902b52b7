// The pages' only way to the host. Page tests replace this module with a fake host.
export { emit, listen, windowLabel, serviceUrl } from './bridge';
export { reportPageErrors } from './pageErrors';
export type { HostCall, HostCallKind } from './bridge';
export {
  show_panel,
  hide_panel,
  toggle_panel,
  move_pet_window,
  check_local_tidewisp,
  panel_ready,
  detect_local_llm,
  pet_settings,
} from './commands';
export { currentWindow } from './window';
export type { DragOutcome, PageWindow, PhysicalPosition, PhysicalSize, MonitorInfo } from './window';
export { httpSend } from './http';
export type { HttpRequest, HttpResponse } from './http';
export { Store } from './store';
export { openUrl } from './opener';
export { setSecret, getSecret, deleteSecret } from './credentials';
export { credentialProblem } from './credentialErrors';
export { HostError, hasCode } from './errors';
export type { ErrorCode } from './errors';
export type { CredentialProblem } from './credentialErrors';
