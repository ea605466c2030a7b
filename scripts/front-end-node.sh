# Sourced by the scripts that run Node: the front end's build and tests (vite, vitest,
# the browser tests) and the Node clients of the hub tests.
#
# Those tools need Node 20.19 or later (vite: ^20.19 or >=22.12; vitest: ^20, ^22 or
# >=24); Debian 12 ships 18.20. Where the system's Node is older, use_front_end_node
# installs the one pinned in tools/node (the official build from the npm registry,
# checked against the integrity in tools/node/package-lock.json) and puts it first on
# PATH for the rest of the calling script, with the npm of that Node: Debian's npm
# finds its modules only when Debian's Node runs it.

# True when the `node` on PATH can run the front end's tools.
front_end_node_fits() {
  local version major minor
  version=$(node -p 'process.versions.node' 2>/dev/null) || return 1
  IFS=. read -r major minor _ <<<"$version"
  ((major == 20 && minor >= 19 || major == 22 && minor >= 12 || major >= 24))
}

# $1: the repository's root.
use_front_end_node() {
  local root=$1
  front_end_node_fits && return 0
  echo "node: the system's Node ($(node --version 2>/dev/null || echo none)) cannot run the front end's" \
       "tools, which need 20.19 or later; using the one in tools/node" >&2
  # Quiet: the old Node that runs this install would draw a warning for each of the new
  # npm's own modules, which need the Node installed beside them.
  npm_config_loglevel=error bash "$root/scripts/npm-modules.sh" "$root/tools/node"
  # npm installs only the Node package of this processor, when there is one.
  local bin
  for bin in "$root"/tools/node/node_modules/node-linux-*/bin; do
    [[ -x $bin/node ]] && PATH="$bin:$root/tools/node/node_modules/.bin:$PATH"
  done
  if ! front_end_node_fits; then
    echo "node: tools/node has no Node for this system ($(uname -m));" \
         "install Node 20.19 or later and run again" >&2
    return 1
  fi
}
