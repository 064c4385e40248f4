// The peer of bench_mcp_stdio: the SDK's own client makes the same "echo" calls to the same
// stdio server, from one caller and from THREADS callers sharing the connection.
// usage: node mcp_stdio_peer.mjs CALLS THREADS PROGRAM [ARGS...]; prints "one <s>", "threads <s>".
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'node', 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');

const [callsText, threadsText, command, ...args] = process.argv.slice(2);
const calls = Number(callsText), threads = Number(threadsText);
const client = new Client({ name: 'bench-peer', version: '1.0.0' });
await client.connect(new StdioClientTransport({ command, args, stderr: 'ignore' }));
const echo = async (tag, n) => {
    for (let i = 0; i < n; ++i) {
        const reply = await client.callTool({ name: 'echo', arguments: { message: `${tag}-${i}` } });
        if (reply.content?.[0]?.text !== `Echo: ${tag}-${i}`) throw new Error(JSON.stringify(reply));
    }
};
let t = process.hrtime.bigint();
await echo('one', calls);
console.log(`one ${Number(process.hrtime.bigint() - t) / 1e9}`);
t = process.hrtime.bigint();
await Promise.all(Array.from({ length: threads }, (_, k) => echo(`t${k}`, calls / threads)));
console.log(`threads ${Number(process.hrtime.bigint() - t) / 1e9}`);
await client.close();
