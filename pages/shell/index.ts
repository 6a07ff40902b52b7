// The pages' only way to the host. Page tests replace this module with a fake host.
export { emit, listen, windowLabel, serviceUrl } from './bridge';
export type { HostCall, HostCallKind } from './bridge';
export { show_panel, hide_panel, toggle_panel, move_pet_window, check_local_tidewisp, panel_ready, detect_local_llm } from './commands';
export { currentWindow } from './window';
export type { PageWindow, PhysicalPosition, PhysicalSize, MonitorInfo } from './window';
export { httpSend, HTTP_CANCELLED } from './http';
export type { HttpRequest, HttpResponse } from './http';
export { Store } from './store';
export { openUrl, revealItemInDir } from './opener';
export { setSecret, getSecret, deleteSecret } from './credentials';
export { credentialProblem } from './credentialErrors';
export { HostError, hasCode } from './errors';
export type { ErrorCode } from './errors';
export type { CredentialProblem } from './credentialErrors';
