// Add-mode merge of two JSON files with JSON.parse and a key-sorting writer.
//
//     node merge.js SOURCE DELTA OUTPUT
//
// Objects are merged member by member and recursively; an array in the source meeting an array
// in the delta is merged element by element, matching elements (objects) by their "name":
// source elements keep their place and take the delta's changes, delta elements with a new name
// are appended in delta order, and of several elements with one name the last one counts (in
// the place of the first). A delta member the source lacks is added; any other value replaces
// the source's. Output: keys sorted by UTF-8 bytes, tab indentation, non-ASCII as UTF-8.
'use strict';
const fs = require('fs');

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

function indexByName(elements) {
  const index = new Map();
  for (const e of elements) {
    if (!isObject(e) || typeof e.name !== 'string') throw new Error('array element without a string name');
    index.set(e.name, e);
  }
  return index;
}

function mergeArrays(source, delta) {
  const merged = indexByName(source);
  for (const [name, e] of indexByName(delta)) {
    const s = merged.get(name);
    if (s === undefined) merged.set(name, e);
    else mergeObjects(s, e);
  }
  return Array.from(merged.values());
}

function mergeObjects(source, delta) {
  for (const name of Object.keys(delta)) {
    const value = delta[name];
    if (!hasOwn(source, name)) {
      source[name] = value;
      continue;
    }
    const current = source[name];
    if (isObject(current)) {
      if (!isObject(value)) throw new Error('type mismatch at ' + name);
      mergeObjects(current, value);
    } else if (Array.isArray(current)) {
      if (!Array.isArray(value)) throw new Error('not an array at ' + name);
      source[name] = mergeArrays(current, value);
    } else {
      source[name] = value;
    }
  }
}

// Member names in the order of their UTF-8 bytes: code point order, which for strings with
// characters beyond U+FFFF differs from the UTF-16 order of a plain sort().
function byCodePoint(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.codePointAt(i);
    const y = b.codePointAt(i);
    if (x !== y) return x - y;
    if (x > 0xffff) i++;
  }
  return a.length - b.length;
}

class Writer {
  constructor(fd) {
    this.fd = fd;
    this.text = '';
  }
  put(s) {
    this.text += s;
    if (this.text.length > (1 << 20)) this.flush();
  }
  flush() {
    fs.writeSync(this.fd, this.text);
    this.text = '';
  }
  value(v, indent) {
    if (Array.isArray(v)) {
      if (v.length === 0) return this.put('[]');
      const inner = indent + '\t';
      this.put('[\n');
      for (let i = 0; i < v.length; i++) {
        this.put(inner);
        this.value(v[i], inner);
        this.put(i + 1 < v.length ? ',\n' : '\n');
      }
      this.put(indent + ']');
    } else if (isObject(v)) {
      const keys = Object.keys(v).sort(byCodePoint);
      if (keys.length === 0) return this.put('{}');
      const inner = indent + '\t';
      this.put('{\n');
      for (let i = 0; i < keys.length; i++) {
        this.put(inner + JSON.stringify(keys[i]) + ': ');
        this.value(v[keys[i]], inner);
        this.put(i + 1 < keys.length ? ',\n' : '\n');
      }
      this.put(indent + '}');
    } else {
      this.put(Object.is(v, -0) ? '-0' : JSON.stringify(v));
    }
  }
}

function main() {
  const [sourcePath, deltaPath, outputPath] = process.argv.slice(2);
  const source = JSON.parse(fs.readFileSync(sourcePath, 'utf8'));
  const delta = JSON.parse(fs.readFileSync(deltaPath, 'utf8'));
  mergeObjects(source, delta);
  const fd = fs.openSync(outputPath, 'w');
  const w = new Writer(fd);
  w.value(source, '');
  w.put('\n');
  w.flush();
  fs.closeSync(fd);
}

main();
