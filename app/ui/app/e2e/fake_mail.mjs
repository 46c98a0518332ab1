// Mail servers of the test's own on 127.0.0.1: SMTP in plain text (the mail client tries STARTTLS
// only where offered) that keeps what it receives, and IMAP over TLS under a certificate of a
// private CA, serving a fixed inbox. Both take one account.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { createServer as createTlsServer } from "node:tls";

// A CA and a server certificate for 127.0.0.1 and localhost, made with the openssl program.
export function makeCertificates(dir) {
  const run = (...args) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
  const f = (name) => join(dir, name);
  run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", f("ca.key"), "-out", f("ca.pem"),
    "-days", "2", "-subj", "/CN=Velunor e2e CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign");
  run("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", f("server.key"), "-out", f("server.csr"),
    "-subj", "/CN=127.0.0.1");
  writeFileSync(f("server.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  run("x509", "-req", "-in", f("server.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"), "-CAcreateserial", "-out", f("server.pem"),
    "-days", "2", "-extfile", f("server.ext"));
  return { ca: f("ca.pem"), key: readFileSync(f("server.key")), cert: readFileSync(f("server.pem")) };
}

const listen = (server) => new Promise((res) => server.listen(0, "127.0.0.1", () => res(server.address().port)));

// SMTP: EHLO, AUTH PLAIN and LOGIN, MAIL, RCPT, DATA, RSET, NOOP, QUIT. `messages` holds every
// delivered message: { from, to, data }; `logins` every AUTH attempt: { user, ok }.
export async function startSmtp({ user, password }) {
  const messages = [];
  const logins = [];
  const server = createServer((sock) => {
    let buf = "";
    let mode = "command"; // "command", "data", "auth-plain", "auth-user", "auth-pass"
    let mail = { from: "", to: [], data: "" };
    let authed = false;
    let loginUser = "";
    const say = (line) => sock.write(`${line}\r\n`);
    const check = (u, p) => {
      const ok = u === user && p === password;
      logins.push({ user: u, ok });
      authed = ok;
      say(ok ? "235 2.7.0 Authentication successful" : "535 5.7.8 Username and password not accepted");
    };
    const plain = (b64) => {
      const parts = Buffer.from(b64, "base64").toString("utf8").split("\0");
      check(parts[1] ?? "", parts[2] ?? "");
    };
    say("220 127.0.0.1 ESMTP e2e");
    sock.on("data", (chunk) => {
      buf += chunk.toString("latin1");
      for (;;) {
        const at = buf.indexOf("\r\n");
        if (at < 0) return;
        const line = buf.slice(0, at);
        buf = buf.slice(at + 2);
        if (mode === "data") {
          if (line === ".") {
            messages.push({ ...mail, data: Buffer.from(mail.data, "latin1").toString("utf8") });
            mail = { from: "", to: [], data: "" };
            mode = "command";
            say("250 2.0.0 Queued");
          } else mail.data += (line.startsWith("..") ? line.slice(1) : line) + "\n";
          continue;
        }
        if (mode === "auth-plain") { mode = "command"; plain(line); continue; }
        if (mode === "auth-user") { loginUser = Buffer.from(line, "base64").toString(); mode = "auth-pass"; say("334 UGFzc3dvcmQ6"); continue; }
        if (mode === "auth-pass") { mode = "command"; check(loginUser, Buffer.from(line, "base64").toString()); continue; }
        const [verb, ...rest] = line.split(" ");
        const arg = rest.join(" ");
        switch (verb.toUpperCase()) {
          case "EHLO":
            sock.write("250-127.0.0.1 greets you\r\n250-AUTH PLAIN LOGIN\r\n250-8BITMIME\r\n250 SIZE 10485760\r\n");
            break;
          case "HELO": say("250 127.0.0.1"); break;
          case "AUTH": {
            const [kind, initial] = arg.split(" ");
            if (kind.toUpperCase() === "PLAIN") { if (initial) plain(initial); else { mode = "auth-plain"; say("334 "); } }
            else if (kind.toUpperCase() === "LOGIN") { mode = "auth-user"; say("334 VXNlcm5hbWU6"); }
            else say("504 5.5.4 Unrecognized authentication type");
            break;
          }
          case "MAIL":
            if (!authed) { say("530 5.7.0 Authentication required"); break; }
            mail.from = /<([^>]*)>/.exec(arg)?.[1] ?? "";
            say("250 2.1.0 OK");
            break;
          case "RCPT": mail.to.push(/<([^>]*)>/.exec(arg)?.[1] ?? ""); say("250 2.1.5 OK"); break;
          case "DATA": mode = "data"; say("354 End data with <CR><LF>.<CR><LF>"); break;
          case "RSET": mail = { from: "", to: [], data: "" }; say("250 2.0.0 OK"); break;
          case "NOOP": say("250 2.0.0 OK"); break;
          case "VRFY": say("252 2.1.5 Cannot verify"); break;
          case "QUIT": say("221 2.0.0 Bye"); sock.end(); return;
          default: say("502 5.5.2 Command not recognized");
        }
      }
    });
    sock.on("error", () => {});
  });
  const port = await listen(server);
  return { port, messages, logins, close: () => server.close() };
}

// IMAP4rev1 over TLS with one folder, INBOX, holding `inbox` ({ subject, from: [name, mailbox,
// host], body, seen }). `logins` records every LOGIN: { user, ok }.
export async function startImap({ user, password, key, cert, inbox }) {
  const logins = [];
  const quote = (s) => (s == null ? "NIL" : `"${String(s).replace(/[\\"]/g, (c) => `\\${c}`)}"`);
  const raw = (m, i) => [
    `From: ${m.from[0]} <${m.from[1]}@${m.from[2]}>`, "To: <me@127.0.0.1>", `Subject: ${m.subject}`,
    "Date: Thu, 17 Dec 2026 10:0" + i + ":00 +0000", `Message-ID: <m${i}@127.0.0.1>`, "Content-Type: text/plain; charset=utf-8", "", m.body, "",
  ].join("\r\n");
  const server = createTlsServer({ key, cert }, (sock) => {
    let buf = Buffer.alloc(0);
    let authed = false;
    const say = (s) => sock.write(s);
    say("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] e2e IMAP ready\r\n");
    // One command's words: atoms, quoted strings and literals already read.
    const words = (line, literals) => {
      const out = [];
      const re = /"((?:[^"\\]|\\.)*)"|(\{\})|(\S+)/g;
      let m;
      while ((m = re.exec(line))) {
        if (m[1] !== undefined) out.push(m[1].replace(/\\(.)/g, "$1"));
        else if (m[2] !== undefined) out.push(literals.shift() ?? "");
        else out.push(m[3]);
      }
      return out;
    };
    const run = (line, literals) => {
      const [tag, verb = "", ...args] = words(line, literals);
      const ok = (text = "completed") => say(`${tag} OK ${verb.toUpperCase()} ${text}\r\n`);
      switch (verb.toUpperCase()) {
        case "CAPABILITY": say("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n"); ok(); break;
        case "NOOP": ok(); break;
        case "LOGIN": {
          const good = args[0] === user && args[1] === password;
          logins.push({ user: args[0], ok: good });
          authed = good;
          if (good) ok(); else say(`${tag} NO [AUTHENTICATIONFAILED] Invalid credentials\r\n`);
          break;
        }
        case "SELECT": case "EXAMINE": case "STATUS":
          if (!authed) { say(`${tag} NO not signed in\r\n`); break; }
          if ((args[0] ?? "").toUpperCase() !== "INBOX") { say(`${tag} NO no such folder\r\n`); break; }
          if (verb.toUpperCase() === "STATUS") say(`* STATUS INBOX (MESSAGES ${inbox.length})\r\n`);
          else say(`* ${inbox.length} EXISTS\r\n* 0 RECENT\r\n* FLAGS (\\Seen)\r\n* OK [UIDVALIDITY 1] ok\r\n`);
          ok();
          break;
        case "SEARCH": {
          const unseen = args.some((a) => a.toUpperCase() === "UNSEEN");
          const found = inbox.map((m, i) => (unseen && m.seen ? 0 : i + 1)).filter(Boolean);
          say(`* SEARCH ${found.join(" ")}\r\n`);
          ok();
          break;
        }
        case "FETCH": {
          for (const n of (args[0] ?? "").split(",").map(Number)) {
            const m = inbox[n - 1];
            if (!m) continue;
            const who = `((${quote(m.from[0])} NIL ${quote(m.from[1])} ${quote(m.from[2])}))`;
            const env = `(${quote(`Thu, 17 Dec 2026 10:0${n}:00 +0000`)} ${quote(m.subject)} ${who} ${who} ${who} ((NIL NIL "me" "127.0.0.1")) NIL NIL NIL ${quote(`<m${n}@127.0.0.1>`)})`;
            const body = Buffer.from(raw(m, n));
            say(`* ${n} FETCH (UID ${100 + n} FLAGS (${m.seen ? "\\Seen" : ""}) INTERNALDATE "17-Dec-2026 10:0${n}:00 +0000" ENVELOPE ${env} BODY[]<0> {${body.length}}\r\n`);
            say(body);
            say(")\r\n");
          }
          ok();
          break;
        }
        case "LOGOUT": say("* BYE logging out\r\n"); ok(); sock.end(); break;
        default: say(`${tag} BAD unknown command\r\n`);
      }
    };
    // A line ending in {n} announces a literal of n bytes: the server asks for it, and the command
    // goes on after it up to its own line end. "{}" stands for each literal in the line kept.
    let line = "";
    let literals = [];
    let need = 0;
    sock.on("data", (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      for (;;) {
        if (need > 0) {
          if (buf.length < need) return;
          literals.push(buf.subarray(0, need).toString("utf8"));
          buf = buf.subarray(need);
          need = 0;
          continue;
        }
        const at = buf.indexOf("\r\n");
        if (at < 0) return;
        line += buf.subarray(0, at).toString("utf8");
        buf = buf.subarray(at + 2);
        const m = /\{(\d+)\}$/.exec(line);
        if (m) {
          line = `${line.slice(0, m.index)}{}`;
          need = Number(m[1]);
          say("+ go ahead\r\n");
          if (need === 0) literals.push("");
          continue;
        }
        const [l, lits] = [line, literals];
        line = "";
        literals = [];
        run(l, lits);
      }
    });
    sock.on("error", () => {});
  });
  const port = await listen(server);
  return { port, logins, close: () => server.close() };
}
