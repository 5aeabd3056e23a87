// Injected into the app's own top frame at document start; the only holder of this launch's token.
(() => {
  const token = __TOLV_TOKEN__;
  const channel = window.webkit.messageHandlers.tolv;
  const post = channel.postMessage.bind(channel);
  // Own copies taken before any page script runs: a page that replaces these later never sees the token,
  // which is written into the message text here and never handed to page code inside an object.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  // A failure is an Error: its message the sentence for the user, its kind what code decides on. Read as
  // text it is the sentence alone.
  class CommandError extends Error {
    constructor(message, kind) {
      super(message);
      this.name = 'CommandError';
      this.kind = kind;
    }
    toString() {
      return this.message;
    }
  }
  const listeners = new Map();
  let nextId = 1;

  async function invoke(cmd, args) {
    const message = '{"token":"' + token + '","cmd":' + stringify(toText(cmd)) + ',"args":' + (stringify(args ?? {}) ?? '{}') + '}';
    const reply = await post(message);
    const answer = parse(reply);
    if (answer.ok) return answer.value;
    throw new CommandError(answer.error, answer.kind);
  }

  async function listen(event, handler) {
    event = String(event);
    // The handler is in place before the native side hears of it: an event sent while the answer is
    // on its way back still reaches it.
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    try {
      await invoke('plugin:event|listen', { event });
    } catch (e) {
      listeners.get(event)?.delete(id);
      throw e;
    }
    return () => {
      const m = listeners.get(event);
      if (m && m.delete(id)) invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
    };
  }

  function emit(event, payload) {
    const m = listeners.get(event);
    if (!m) return;
    for (const handler of [...m.values()]) {
      try {
        handler(payload);
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  Object.defineProperty(window, '__TOLV__', { value: Object.freeze({ invoke, listen }), enumerable: false });
  Object.defineProperty(window, '__TOLV_EMIT__', { value: emit, enumerable: false });
})();
