// Reads a JSON array of working texts (arrays of UTF-16 units) and answers, for each, what
// the engine makes of "function xx(){var x='" + text + "';return unescape(x);}": null when
// it rejects the script, else [literal value, xx()] as arrays of units.
'use strict';
const fs = require('fs');
const vm = require('vm');

const {units, fromUnits} = require('../support/units.js');

const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const answers = inputs.map((a) => {
  const text = fromUnits(a);
  try {
    const context = vm.createContext({});
    vm.runInContext("function xx(){var x='" + text + "';return unescape(x);}", context);
    const literal = vm.runInContext("(function(){return '" + text + "';})()", context);
    return [units(literal), units(context.xx())];
  } catch (e) {
    if (e instanceof SyntaxError || (e && e.name === 'SyntaxError')) return null;
    throw e;
  }
});
process.stdout.write(JSON.stringify(answers));
