// Reads a JSON array of [pattern, subject, replacement] (arrays of UTF-16 units) and
// answers, for each, what RegExp with flags "gim" finds: null when the pattern is
// rejected, else [matches, replaced], each match [index, text, group 1, group 2, ...]
// with null for a group that took no part.
'use strict';
const fs = require('fs');

const {units, fromUnits} = require('../support/units.js');

const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const answers = inputs.map(([pattern, subject, replacement]) => {
  let re;
  try {
    re = new RegExp(fromUnits(pattern), 'gim');
  } catch (e) {
    return null;
  }
  const s = fromUnits(subject);
  const matches = [];
  for (const m of s.matchAll(re)) {
    matches.push([m.index, ...m.map((g) => (g === undefined ? null : units(g)))]);
  }
  return [matches, units(s.replace(re, fromUnits(replacement)))];
});
process.stdout.write(JSON.stringify(answers));
