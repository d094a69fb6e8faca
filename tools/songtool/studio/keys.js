// The keyboard map of the grid: two rows of the computer keyboard as a piano (the lower row from
// C of the current octave, the upper row from C an octave higher), as trackers lay it out.
// Keys are matched by their place (KeyboardEvent.code), so the map is the same on every layout.

export const pianoKeys = {
  KeyZ: 0, KeyS: 1, KeyX: 2, KeyD: 3, KeyC: 4, KeyV: 5, KeyG: 6, KeyB: 7, KeyH: 8, KeyN: 9,
  KeyJ: 10, KeyM: 11, Comma: 12, KeyL: 13, Period: 14, Semicolon: 15, Slash: 16,
  KeyQ: 12, Digit2: 13, KeyW: 14, Digit3: 15, KeyE: 16, KeyR: 17, Digit5: 18, KeyT: 19,
  Digit6: 20, KeyY: 21, Digit7: 22, KeyU: 23, KeyI: 24, Digit9: 25, KeyO: 26, Digit0: 27, KeyP: 28,
};

// What the page shows as its key table (docs/studio.md has the same).
export const keyTable = [
  ['Z S X D C V G B H N J M , L . ; /', 'notes from C of the octave (lower row)'],
  ['Q 2 W 3 E R 5 T 6 Y 7 U I 9 O 0 P', 'notes from C an octave up (upper row)'],
  ['[ and ]', 'octave down and up'],
  ['1', 'note off'],
  ['`', 'note cut'],
  ['Delete', 'empty the cell'],
  ['0-9 A-F', 'hex digits in a command column'],
  ['arrow keys, Tab, Shift+Tab', 'move the cursor; Tab to the next channel'],
  ['Page Up, Page Down, Home, End', 'move by a bar; to the first or last row'],
  ['Ctrl+Z, Ctrl+Y (Ctrl+Shift+Z)', 'undo, redo'],
];

const names = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];

// The note cell text of a semitone above C of `octave`, or null past B-9.
export function noteName(octave, semitone) {
  const n = octave * 12 + semitone;
  if (n < 0 || n > 119) return null;
  return names[n % 12] + Math.floor(n / 12);
}

// A command cell with hex digit `digit` (0..3, the two digits of the command then of the value)
// set to `value` (0..15).
export function setHexDigit(cell, digit, value) {
  const hex = cell === '.. ..' ? '0000' : cell.replace(' ', '');
  const text = hex.slice(0, digit) + value.toString(16).toUpperCase() + hex.slice(digit + 1);
  return text.slice(0, 2) + ' ' + text.slice(2);
}
