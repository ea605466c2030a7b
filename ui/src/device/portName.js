// Port labels from list_serial_ports carry a busy mark and a USB product after the
// name ("COM3 [BUSY] · FT232R"); the select shows and sends the bare name.

const COM_NAME = /(?:^|[\s(\\/.])(com\d+)/i;
const TTY_NAME = /(?:^|\/)(tty[A-Za-z0-9_]+|cu\.[A-Za-z0-9_.-]+)/i;

export function portName(label) {
  const text = String(label ?? '');
  // Linux labels start with the device path: a "COM2" in the product text after it
  // must not win over the port itself.
  if (text.startsWith('/')) {
    const path = text.split(/[ \t]/, 1)[0];
    const tty = TTY_NAME.exec(path);
    return tty ? tty[1] : path;
  }
  const com = COM_NAME.exec(text);
  if (com) return com[1].toUpperCase();
  const tty = TTY_NAME.exec(text);
  if (tty) return tty[1];
  return text.split(/[ \t]/, 1)[0];
}
