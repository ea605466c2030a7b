// Test helpers: frames written as the hexadecimal text used in the device documentation.
export const hex = (bytes) =>
  Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');

/** A DeviceWriter that records every frame, optionally refusing from the nth write on. */
export function recordingWriter({ failFrom = Infinity, error = 'serial port not open' } = {}) {
  const frames = [];
  return {
    frames,
    write: async (bytes) => {
      if (frames.length + 1 >= failFrom) throw error;
      frames.push(hex(bytes));
    },
  };
}
