'use strict';
// Framing and argument splitting, without a browser.

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { LineSplitter, LineTooLong, frameLine, messageText, parseRequest, splitArgs } = require('../lib/wire');

describe('LineSplitter', () => {
  // Feeds the chunks and returns the decoded lines.
  const split = (chunks, max) => {
    const s = new LineSplitter(max);
    const lines = [];
    for (const c of chunks) {
      s.push(Buffer.from(c));
      for (let line; (line = s.nextLine()) !== null; ) lines.push(line.toString('utf8'));
    }
    return lines;
  };

  test('cuts lines wherever the chunks end', () => {
    const euro = Buffer.from('€'); // three bytes, split across chunks below
    const cases = [
      [['a\nb\n'], ['a', 'b']],
      [['a', 'b', 'c\n'], ['abc']],
      [['a\r\n', '\n'], ['a', '']],
      [['no end'], []],
      [[Buffer.concat([Buffer.from('x'), euro.subarray(0, 1)]), Buffer.concat([euro.subarray(1), Buffer.from('\n')])], ['x€']],
    ];
    for (const [chunks, lines] of cases) assert.deepEqual(split(chunks), lines, JSON.stringify(chunks));
  });

  test('a line may be as long as the limit, not longer, with or without its end', () => {
    assert.deepEqual(split(['12345\n'], 5), ['12345']);
    assert.throws(() => split(['123', '456\n'], 5), LineTooLong);
    assert.throws(() => split(['123', '456'], 5), LineTooLong);
  });

  // A line that says how many raw bytes follow it: the reader takes exactly those, line ends
  // and all, then reads lines again; wherever the chunks end.
  test('takes the bytes a line announces, then lines again', () => {
    const read = (chunks) => {
      const s = new LineSplitter(16);
      const out = [];
      for (const c of chunks) {
        s.push(Buffer.from(c));
        for (;;) {
          const count = out.length > 0 && /^bytes (\d+)$/.exec(out.at(-1));
          const next = count ? s.nextBytes(Number(count[1])) : s.nextLine();
          if (next === null) break;
          out.push(count ? `<${next.toString('utf8')}>` : next.toString('utf8'));
        }
      }
      return out;
    };
    const cases = [
      [['bytes 3\nabcnext\n'], ['bytes 3', '<abc>', 'next']],
      [['bytes 4\na\n\r\n', 'x\n'], ['bytes 4', '<a\n\r\n>', 'x']],
      [['bytes 0\n', 'y\n'], ['bytes 0', '<>', 'y']],
      [['bytes 5', '\nab', 'c', 'de', 'z\n'], ['bytes 5', '<abcde>', 'z']],
      [['bytes 3\n\xe2', '\x82\xacq\n'].map((t) => Buffer.from(t, 'latin1')), ['bytes 3', '<€>', 'q']],
      [['bytes 20\n', 'short'], ['bytes 20']],
      // The bytes may be longer than a line may be (the limit is the caller's to apply).
      [['bytes 20\n' + 'b'.repeat(20) + 'end\n'], ['bytes 20', `<${'b'.repeat(20)}>`, 'end']],
    ];
    for (const [chunks, out] of cases) assert.deepEqual(read(chunks), out, JSON.stringify(chunks));
  });
});

test('messageText reads only UTF-8', () => {
  assert.equal(messageText(Buffer.from('ünï 😀\n"\\')), 'ünï 😀\n"\\');
  assert.equal(messageText(Buffer.alloc(0)), '');
  assert.throws(() => messageText(Buffer.from([0x61, 0xff])), /message is not valid UTF-8/);
  assert.throws(() => messageText(Buffer.from([0xed, 0xa0, 0x80])), /message is not valid UTF-8/); // a lone surrogate
});

test('parseRequest accepts only a JSON object in UTF-8', () => {
  assert.deepEqual(parseRequest(Buffer.from('{"id":1,"op":"version"}')), { id: 1, op: 'version' });
  for (const [bytes, error] of [
    [Buffer.from('{"id":'), /malformed JSON/],
    [Buffer.from('"text"'), /JSON object/],
    [Buffer.from('null'), /JSON object/],
    [Buffer.from([0x7b, 0xff, 0x7d]), /UTF-8/],
  ]) {
    assert.throws(() => parseRequest(bytes), error, bytes.toString('hex'));
  }
});

test('splitArgs splits like a command line', () => {
  const cases = [
    ['', []],
    ['  --a  --b=1 ', ['--a', '--b=1']],
    ['"--rules=MAP x 127.0.0.1, MAP y 127.0.0.1" --z', ['--rules=MAP x 127.0.0.1, MAP y 127.0.0.1', '--z']],
    ['--lang="de DE"', ['--lang=de DE']],
    ['""', ['']],
    ['--say=\\"hi\\"', ['--say="hi"']],
  ];
  for (const [text, args] of cases) assert.deepEqual(splitArgs(text), args, text);
  assert.throws(() => splitArgs('"open'), /unbalanced/);
});

describe('frameLine', () => {
  // Whatever the frame holds, its line is one line of JSON that reads back as the frame.
  test('is the frame as one JSON line, also when its text would need escapes', () => {
    const frame = (jpeg, width = 640) => ({ event: 'frame', controller: 3, frame: 7, width, height: 480, jpeg });
    const cases = [
      frame('/9j/4AAQSkZJRg=='),
      frame(''),
      frame('a"b'),
      frame('a\\b'),
      frame('a\nb'),
      frame('a\rb'),
      frame('"}\n{"event":"message"'),
      frame('é\u2028€'),
      frame('QUJD', 640.5),
    ];
    for (const f of cases) {
      const { parts, encoding } = frameLine(f);
      const line = Buffer.concat(parts.map((p) => Buffer.from(p, encoding)));
      assert.equal(line.indexOf(0x0a), line.length - 1, JSON.stringify(f.jpeg));
      assert.deepEqual(JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(line)), f, JSON.stringify(f.jpeg));
    }
  });
});
