// The native programs that deckview's tests compare with: what is missing,
// said plainly (the release build makes them; DECK_NATIVE_BIN names another
// folder).
'use strict';

const fs = require('fs');
const path = require('path');

// null when every program is an executable file in binDir, else a message.
function nativeMissing(binDir, programs) {
  const missing = programs.filter((p) => {
    try {
      fs.accessSync(path.join(binDir, p), fs.constants.X_OK);
      return false;
    } catch (e) {
      return true;
    }
  });
  if (missing.length === 0) return null;
  return (
    `the native ${missing.join(', ')} that deckview is compared with ${missing.length > 1 ? 'are' : 'is'} not in ${binDir}: ` +
    'build the programs first (cmake -S . -B build -DBUILD_TESTING=ON && cmake --build build -j2), ' +
    'or give their folder with -DDECK_NATIVE_BIN=PATH'
  );
}

module.exports = { nativeMissing };
