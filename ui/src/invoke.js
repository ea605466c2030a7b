// The one way the pages reach the program's commands: the desktop shell's script
// message handler "valdrin". Its reply is {ok: true, value} or {ok: false, error}.

function bridge() {
  return window.webkit?.messageHandlers?.valdrin ?? null;
}

/**
 * Calls a command with named arguments. Resolves with its value, rejects with its
 * error text. This shell has no per-call options: `options` is accepted and unused.
 */
export async function invoke(cmd, args = {}, options = undefined) {
  const handler = bridge();
  if (!handler) throw `Command ${cmd} not available outside the desktop window`;
  let reply;
  try {
    reply = await handler.postMessage({ cmd, args });
  } catch (error) {
    throw error instanceof Error ? error.message : error;
  }
  if (reply && reply.ok === true) return reply.value ?? null;
  throw reply && 'error' in reply ? reply.error : `Command ${cmd} gave no reply`;
}
