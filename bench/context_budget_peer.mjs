// The peer of bench_context_budget: a real tokenizer counts the tokens of the same texts.
// usage: node context_budget_peer.mjs RUNS FILE...; prints "<file> <tokens> <median ms>" per file.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'node', 'package.json'));
const { encode } = require('gpt-tokenizer');

const [runsText, ...files] = process.argv.slice(2);
const runs = Number(runsText);
for (const file of files) {
    const text = readFileSync(file, 'utf8');
    const samples = [];
    let tokens = 0;
    for (let i = 0; i < runs; ++i) {
        const start = process.hrtime.bigint();
        tokens = encode(text).length;
        samples.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    samples.sort((a, b) => a - b);
    console.log(`${file} ${tokens} ${samples[Math.floor(samples.length / 2)].toFixed(3)}`);
}
