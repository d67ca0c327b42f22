// The timing reference of the time-expression speed comparison: an open JavaScript date parser run over the
// same messages as temporal_bench, best of five runs per message. Its answers are not looked at.
//
//     NODE_PATH=<folder with chrono-node> node bench/temporal_chrono.js MESSAGES.jsonl
//
// Prints one JSON line: the number of messages and the mean, p50 and p99 in microseconds per message.
"use strict";
const fs = require("fs");
const chrono = require("chrono-node");

const rows = fs.readFileSync(process.argv[2], "utf8").split("\n").filter((l) => l).map((l) => JSON.parse(l));
// Without a hint the message is read as the resolver reads it: Chinese when it holds a Han character.
const parserOf = (hint, text) =>
  hint === "zh-Hant" ? chrono.zh.hant : hint === "zh-Hans" || (hint === "" && /[\u4e00-\u9fff]/.test(text)) ? chrono.zh.hans : chrono.en;
const parse = (r) => parserOf(r.hint, r.text).parse(r.text, { instant: new Date(r.epoch_ms), timezone: r.offset_min });

// Warm-up: the engine compiles its patterns and the JIT its hot paths before anything is timed.
for (let pass = 0; pass < 2; pass++) for (const r of rows) parse(r);
const best = [];
let sink = 0;
for (const r of rows) {
  let min = Infinity;
  for (let k = 0; k < 5; k++) {
    const t0 = process.hrtime.bigint();
    sink += parse(r).length;
    const t1 = process.hrtime.bigint();
    min = Math.min(min, Number(t1 - t0) / 1000);
  }
  best.push(min);
}
const mean = best.reduce((a, b) => a + b, 0) / best.length;
const sorted = [...best].sort((a, b) => a - b);
const pct = (p) => sorted[Math.floor(p * (sorted.length - 1))];
console.log(JSON.stringify({ reader: "chrono-node", messages: best.length, mean_us: mean, p50_us: pct(0.5),
                             p99_us: pct(0.99), sink }));
