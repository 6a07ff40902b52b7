// The routes of the root document. The host serves that document, with status 404, for any
// path that names no page or file, so such a path lands here and shows the routing error.

export interface RouteError {
  status: number;
  message: string;
}

/** The paths the root document itself is served under. */
const ROOT_PATHS = new Set(['', '/', '/index.html']);

/** The routing error for the root document at `pathname`, or null for its own paths. */
export function routeError(pathname: string): RouteError | null {
  return ROOT_PATHS.has(pathname) ? null : { status: 404, message: 'Not Found' };
}
