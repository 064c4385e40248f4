// A real MCP server over HTTP for the tests and benchmarks, on the SDK pinned in
// tests/node/package.json. Binds 127.0.0.1 on a free port and prints "PORT <n>".
// Tools: "echo" (returns "Echo: <message>") and "noisy" (sends a log notification on the
// request's stream before its result).
import { createRequire } from 'node:module';
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'node', 'package.json'));
const { McpServer } = require('@modelcontextprotocol/sdk/server/mcp.js');
const { StreamableHTTPServerTransport } = require('@modelcontextprotocol/sdk/server/streamableHttp.js');
const { z } = require('zod');

function makeServer() {
    const server = new McpServer({ name: 'vorlix-test-http', version: '1.0.0' },
                                 { capabilities: { logging: {} } });
    server.registerTool('echo', {
        description: 'Echoes its message',
        inputSchema: { message: z.string() },
    }, async ({ message }) => ({ content: [{ type: 'text', text: `Echo: ${message}` }] }));
    server.registerTool('noisy', {
        description: 'Logs before it answers',
        inputSchema: { message: z.string() },
    }, async ({ message }, extra) => {
        await extra.sendNotification({
            method: 'notifications/message',
            params: { level: 'info', data: `working on ${message}` },
        });
        return { content: [{ type: 'text', text: `Noisy: ${message}` }] };
    });
    return server;
}

const sessions = new Map();

function readBody(req) {
    return new Promise((resolve, reject) => {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
        req.on('error', reject);
    });
}

const httpServer = http.createServer(async (req, res) => {
    try {
        const text = req.method === 'POST' ? await readBody(req) : '';
        const body = text ? JSON.parse(text) : undefined;
        const id = req.headers['mcp-session-id'];
        let transport = id ? sessions.get(id) : undefined;
        if (!transport) {
            if (id || !body || body.method !== 'initialize') {
                res.writeHead(400, { 'Content-Type': 'application/json' });
                res.end(JSON.stringify({ jsonrpc: '2.0', id: null,
                                         error: { code: -32000, message: 'No valid session' } }));
                return;
            }
            transport = new StreamableHTTPServerTransport({
                sessionIdGenerator: () => randomUUID(),
                onsessioninitialized: (sid) => sessions.set(sid, transport),
            });
            transport.onclose = () => { if (transport.sessionId) sessions.delete(transport.sessionId); };
            await makeServer().connect(transport);
        }
        await transport.handleRequest(req, res, body);
    } catch (err) {
        if (!res.headersSent) {
            res.writeHead(500, { 'Content-Type': 'application/json' });
            res.end(JSON.stringify({ jsonrpc: '2.0', id: null,
                                     error: { code: -32603, message: String(err) } }));
        }
    }
});

httpServer.listen(0, '127.0.0.1', () => {
    process.stdout.write(`PORT ${httpServer.address().port}\n`);
});
// Stops by itself when the test that started it is gone.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
setTimeout(() => process.exit(0), 600000).unref();
