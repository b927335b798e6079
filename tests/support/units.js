// Texts as the oracles pass them: arrays of UTF-16 units, which JSON carries unchanged
// where the characters themselves might not survive (lone surrogates).
'use strict';

const units = (s) => Array.from({length: s.length}, (_, i) => s.charCodeAt(i));
const fromUnits = (a) => {
  let s = '';
  for (let i = 0; i < a.length; i += 4096) s += String.fromCharCode(...a.slice(i, i + 4096));
  return s;
};

module.exports = {units, fromUnits};
