# Sourced by the scripts. When scripts/bootstrap has put a Node.js of the project's own into
# .tools/node (the machine's was missing or too old), it comes first on PATH.
_tidewisp_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [[ -d $_tidewisp_root/.tools/node/bin && :$PATH: != *":$_tidewisp_root/.tools/node/bin:"* ]]; then
  export PATH="$_tidewisp_root/.tools/node/bin:$PATH"
fi
# Native modules (better-sqlite3) then compile against that Node.js's own headers, which its
# package carries, rather than headers fetched from nodejs.org.
if [[ -f $_tidewisp_root/.tools/node/include/node/node.h ]]; then
  export npm_config_nodedir="$_tidewisp_root/.tools/node"
fi
unset _tidewisp_root
