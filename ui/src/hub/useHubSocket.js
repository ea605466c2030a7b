import {
  useCallback, useEffect, useLayoutEffect, useRef, useState,
} from 'react';
import { parseHubMessage } from './hubMessage.js';

/**
 * A page's one hub connection, opened when the component mounts and never reopened:
 * once it closes, live data stays away until the page loads again. Each text is read
 * by `parseHubMessage`; `onMessage` gets the accepted ones, `onUnreadable` hears of
 * texts that are not JSON.
 */
export function useHubSocket(url, {
  onOpen, onMessage, onClosed, onUnreadable,
}) {
  const [open, setOpen] = useState(false);
  const socketRef = useRef(null);
  const handlers = useRef({});
  // A layout effect: the main page renders on every running time, and a passive effect
  // would cost one more task after each of those renders.
  useLayoutEffect(() => {
    handlers.current = {
      onOpen, onMessage, onClosed, onUnreadable,
    };
  });

  useEffect(() => {
    const socket = new WebSocket(url);
    socketRef.current = socket;
    socket.onopen = () => {
      setOpen(true);
      handlers.current.onOpen?.();
    };
    socket.onerror = (event) => console.debug('WS onerror:', event);
    socket.onclose = () => {
      setOpen(false);
      handlers.current.onClosed?.();
    };
    socket.onmessage = (event) => {
      const message = parseHubMessage(event.data, handlers.current.onUnreadable);
      if (message) handlers.current.onMessage?.(message);
    };
    return () => {
      socket.onopen = socket.onerror = socket.onclose = socket.onmessage = null;
      if (socket.readyState === WebSocket.CONNECTING || socket.readyState === WebSocket.OPEN) {
        socket.close();
      }
      socketRef.current = null;
    };
  }, [url]);

  /** Sends a text while the socket is open; nothing is queued otherwise. */
  const send = useCallback((text) => {
    const socket = socketRef.current;
    if (!socket || socket.readyState !== WebSocket.OPEN) return false;
    socket.send(text);
    return true;
  }, []);

  return { open, send };
}
