// Reads a JSON array of scripts (arrays of UTF-16 units), each "window.__INITIAL_STATE__=…"
// as a note page holds it, runs each in an engine of its own and answers what the note's
// state says: null when the engine rejects the script, else
// [has key (0 or 1), video or null, [clip…]], a video being [masterUrl, backupUrl…] and a
// clip [picture address, masterUrl, backupUrl…], every text an array of units.
'use strict';
const fs = require('fs');
const vm = require('vm');

const {units, fromUnits} = require('../support/units.js');
const {isObject, isText, firstHolder} = require('./note_objects.js');

const side = (v) => (typeof v === 'number' && v > 0 ? Math.min(Math.floor(v), 2 ** 31) : 0);

// Lists in codec order, entries in list order; only a larger size replaces the one held.
function bestStream(stream) {
  if (!isObject(stream)) return null;
  let best = null;
  for (const codec of ['h264', 'h265', 'h266', 'av1']) {
    const list = stream[codec];
    if (!Array.isArray(list)) continue;
    for (const entry of list) {
      if (!isObject(entry) || !isText(entry.masterUrl)) continue;
      const area = side(entry.width) * side(entry.height);
      if (best === null || area > best.area) best = {area, entry};
    }
  }
  if (best === null) return null;
  const backups = Array.isArray(best.entry.backupUrls) ? best.entry.backupUrls.filter(isText) : [];
  return [best.entry.masterUrl, ...backups].map(units);
}

function pickNote(state) {
  const map = isObject(state) && isObject(state.note) ? state.note.noteDetailMap : undefined;
  if (isObject(map)) {
    const ids = Object.keys(map).filter((id) => isObject(map[id]) && isObject(map[id].note));
    if (ids.length > 0) {
      const first = state.note.firstNoteId;
      return map[ids.includes(first) ? first : ids[0]].note;
    }
  }
  return firstHolder(state);
}

function facts(note) {
  if (!note) return [0, null, []];
  const video = isObject(note.video) ? note.video : null;
  const key = video !== null &&
      ((isObject(video.consumer) && isText(video.consumer.originVideoKey)) ||
       isText(video.originVideoKey));
  const stream = video !== null && isObject(video.media) ? bestStream(video.media.stream) : null;
  const clips = [];
  if (Array.isArray(note.imageList)) {
    for (const image of note.imageList) {
      if (!isObject(image) || image.livePhoto !== true || !isText(image.urlDefault)) continue;
      const clip = bestStream(image.stream);
      if (clip) clips.push([units(image.urlDefault), ...clip]);
    }
  }
  return [key ? 1 : 0, stream, clips];
}

const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const answers = inputs.map((a) => {
  const context = vm.createContext({window: {}});
  try {
    vm.runInContext(fromUnits(a), context);
  } catch (e) {
    if (e && e.name === 'SyntaxError') return null;
    throw e;
  }
  return facts(pickNote(context.window.__INITIAL_STATE__));
});
process.stdout.write(JSON.stringify(answers));
