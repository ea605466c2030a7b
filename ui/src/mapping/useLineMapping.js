import { useCallback, useRef, useState } from 'react';
import { loadStoredMapping, saveMapping, sendInitialMapping } from './lineMapping.js';

/**
 * The working mapping list, as typed in the dialog, beside the list last sent to the
 * back end. Closing the dialog without saving goes back to the sent list, so that the
 * reflector, once the dialog is closed, shows the mapping the back end uses.
 */
export function useLineMapping() {
  const [mapping, setMapping] = useState([]);
  const sent = useRef([]);

  const keep = useCallback((list) => {
    sent.current = list;
    setMapping(list);
  }, []);

  /** At mount: the stored list (or the default), sent as loaded. */
  const load = useCallback(() => {
    const list = loadStoredMapping();
    keep(list);
    sendInitialMapping(list);
  }, [keep]);

  const save = useCallback((list) => saveMapping(list, keep), [keep]);
  const dropEdits = useCallback(() => setMapping(sent.current), []);

  return { mapping, edit: setMapping, load, save, dropEdits };
}
