// The peer of bench_hooks: the SDK's own client makes the same "echo" calls to the same
// server. usage: node mcp_http_peer.mjs URL COUNT; prints {"ms": ..., "calls": ...}.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'node', 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const [url, countText] = process.argv.slice(2);
const count = Number(countText);
const client = new Client({ name: 'bench-peer', version: '1.0.0' });
await client.connect(new StreamableHTTPClientTransport(new URL(url)));
const started = process.hrtime.bigint();
for (let i = 0; i < count; ++i) {
    const text = `peer-${i}`;
    const reply = await client.callTool({ name: 'echo', arguments: { message: text } });
    if (reply.content?.[0]?.text !== `Echo: ${text}`) {
        console.error(`call ${i} failed: ${JSON.stringify(reply)}`);
        process.exit(1);
    }
}
const ms = Number(process.hrtime.bigint() - started) / 1e6;
await client.close();
console.log(JSON.stringify({ ms, calls: count }));
