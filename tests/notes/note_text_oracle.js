// Reads a JSON array of scripts (arrays of UTF-16 units), each "window.__INITIAL_STATE__=…"
// as a note page holds it, runs each in an engine of its own and answers what its note
// says: null when the engine cannot run the script, 0 when no object is the note, else
// [title, nickname, time or null, [tag…], desc], every text an array of units ("" when the
// state gives no text there).
'use strict';
const fs = require('fs');
const vm = require('vm');

const {units, fromUnits} = require('../support/units.js');
const {isObject, isText, firstHolder} = require('./note_objects.js');

const text = (v) => units(isText(v) ? v : '');

// A state whose note.noteIds names only "undefined", and whose map holds no note, names none.
function pickNote(state) {
  const ids = isObject(state) && isObject(state.note) && Array.isArray(state.note.noteIds) ?
      state.note.noteIds.filter((id) => typeof id === 'string') :
      [];
  const map = isObject(state) && isObject(state.note) ? state.note.noteDetailMap : undefined;
  if (isObject(map)) {
    const ids = Object.keys(map).filter(
        (id) => id !== 'undefined' && isObject(map[id]) && isObject(map[id].note));
    if (ids.length > 0) {
      const first = state.note.firstNoteId;
      return map[ids.includes(first) ? first : ids[0]].note;
    }
    return null;
  }
  if (ids.length > 0 && ids.every((id) => id === 'undefined')) return null;
  return firstHolder(state);
}

function says(note) {
  if (!note) return 0;
  const user = isObject(note.user) ? note.user : {};
  const time = typeof note.time === 'number' && Number.isInteger(note.time) ? note.time : null;
  const tags = Array.isArray(note.tagList) ?
      note.tagList.filter((t) => isObject(t) && isText(t.name)).map((t) => units(t.name)) :
      [];
  return [text(note.title), text(user.nickname), time, tags, text(note.desc)];
}

const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const answers = inputs.map((a) => {
  const context = vm.createContext({window: {}});
  try {
    vm.runInContext(fromUnits(a), context);
  } catch (e) {
    return null;
  }
  return says(pickNote(context.window.__INITIAL_STATE__));
});
process.stdout.write(JSON.stringify(answers));
