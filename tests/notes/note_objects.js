// What both note oracles ask of a state's values: which are objects and texts, and the first
// object that holds a note.
'use strict';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string' && v.length > 0;

const holdsNote = (o) => isObject(o.video) || Array.isArray(o.imageList);

// Objects in document order, an object before what it holds.
function firstHolder(value) {
  if (value === null || typeof value !== 'object') return null;
  if (isObject(value) && holdsNote(value)) return value;
  for (const child of Object.values(value)) {
    const found = firstHolder(child);
    if (found) return found;
  }
  return null;
}

module.exports = {isObject, isText, firstHolder};
