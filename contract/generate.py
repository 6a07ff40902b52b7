#!/usr/bin/env python3
"""Writes each side's declarations of the host-pages contract from contract/contract.json.

  generate.py cpp OUT        the host's C++ header (with each window's grants, contract/permissions.json)
  generate.py pages OUT      the pages' TypeScript module
  generate.py service OUT    the reference service's TypeScript module

The host takes its version and service URL from the build's cache variables (tidewisp_config.hpp),
whose defaults CMake reads from the contract, so they are not in its header. A file is rewritten
only when its text changes, so an unchanged contract rebuilds nothing.
"""
import argparse
import json
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE / 'contract.json'
PERMISSIONS = HERE / 'permissions.json'
BANNER = 'Written by contract/generate.py from contract/contract.json at build time. Do not edit.'

CPP_ARG = {'i32': 'int32_t', 'u16': 'uint16_t'}
CPP_RESULT = {'null': 'std::nullptr_t', 'bool': 'bool', 'string[]': 'std::vector<std::string>', 'object': 'Json'}
TS_RESULT = {'null': 'null', 'bool': 'boolean', 'string[]': 'string[]', 'object': 'unknown'}
TS_PAYLOAD = {'null': 'null', 'string': 'string', 'object': 'unknown'}  # listeners check objects themselves
IDENT = re.compile(r'^[a-z][a-z0-9_]*$')


def fail(text):
    print(f'contract: {text}', file=sys.stderr)
    sys.exit(1)


def load():
    try:
        c = json.loads(SOURCE.read_text(encoding='utf-8'))
    except (OSError, ValueError) as e:
        fail(f'cannot read {SOURCE.name}: {e}')
    seen = set()
    for cmd in c['commands']:
        if not IDENT.match(cmd['name']) or cmd['name'] in seen:
            fail(f'bad or repeated command name "{cmd["name"]}"')
        seen.add(cmd['name'])
        if cmd['result'] not in CPP_RESULT:
            fail(f'command "{cmd["name"]}": unknown result type "{cmd["result"]}"')
        for a in cmd['args']:
            if a['type'] not in CPP_ARG or not IDENT.match(a['name']):
                fail(f'command "{cmd["name"]}": bad argument {a}')
    for ev in c['events']:
        if not re.match(r'^[a-z][a-z0-9-]*$', ev['name']) or ev['payload'] not in TS_PAYLOAD:
            fail(f'bad event {ev}')
    for key in ('messageHandler', 'eventReceiver', 'pageGlobals'):
        if not re.match(r'^[A-Za-z_][A-Za-z0-9_]*$', c['bridge'].get(key, '')):
            fail(f'bridge: bad or missing "{key}"')
    for code in c['errorCodes']:
        if not IDENT.match(code):
            fail(f'bad error code "{code}"')
    return c


OPERATION = re.compile(r'^[a-z]+\.[a-z][a-z0-9_]*$')
CPP_SCOPE = {None: 'UrlScope::none', 'http': 'UrlScope::http', 'opener': 'UrlScope::opener'}


def load_permissions(c):
    """Each window's grants, in the file's order: [(label, [(operation, scope), ...]), ...]."""
    try:
        p = json.loads(PERMISSIONS.read_text(encoding='utf-8'))
    except (OSError, ValueError) as e:
        fail(f'cannot read {PERMISSIONS.name}: {e}')
    labels = {w['label'] for w in c['windows'].values()}
    commands = {cmd['name'] for cmd in c['commands']}
    out = []
    for label, grants in p['windows'].items():
        if label not in labels:
            fail(f'{PERMISSIONS.name}: "{label}" is no window of the contract')
        rows = []
        for op, scope in grants.items():
            if not OPERATION.match(op):
                fail(f'{PERMISSIONS.name}: window "{label}": "{op}" is no operation name (no wildcards)')
            if scope not in CPP_SCOPE:
                fail(f'{PERMISSIONS.name}: window "{label}": "{op}" has an unknown scope {scope!r}')
            if op.startswith('command.') and op[len('command.'):] not in commands:
                fail(f'{PERMISSIONS.name}: window "{label}": "{op}" is no command of the contract')
            rows.append((op, scope))
        out.append((label, rows))
    return out


def ident(event_name):
    return event_name.replace('-', '_')


def camel(name):
    return ''.join(p.capitalize() for p in name.split('_'))


def local_endpoint(c):
    return f'http://127.0.0.1:{c["localPort"]}/mcp'


def cpp_string(s):
    return json.dumps(s)


def cpp(c):
    pet, panel = c['windows']['pet'], c['windows']['panel']
    out = [f'#pragma once', f'// {BANNER}', '#include <cstddef>', '#include <cstdint>', '#include <functional>',
           '#include <string>', '#include <string_view>', '#include <vector>', '',
           '#include "runtime/args.hpp"', '#include "runtime/operation.hpp"', '#include "runtime/runtime.hpp"', '',
           'namespace tw::contract {', '',
           '// The bridge\'s names: the script message handler pages post to, the page function that',
           '// receives host events, and the read-only object of values every page is given.',
           'namespace bridge {',
           f'inline constexpr std::string_view kMessageHandler = {cpp_string(c["bridge"]["messageHandler"])};',
           f'inline constexpr std::string_view kEventReceiver = {cpp_string(c["bridge"]["eventReceiver"])};',
           f'inline constexpr std::string_view kPageGlobals = {cpp_string(c["bridge"]["pageGlobals"])};',
           '}  // namespace bridge',
           f'inline constexpr std::string_view kStateUri = {cpp_string(c["stateUri"])};',
           f'inline constexpr uint16_t kLocalPort = {c["localPort"]};',
           f'inline constexpr std::string_view kLocalEndpoint = {cpp_string(local_endpoint(c))};',
           '// Looked for in this order.',
           'inline constexpr const char* kLocalModelTools[] = {' + ', '.join(map(cpp_string, c['localModelTools'])) + '};',
           '',
           '// The windows: labels and sizes in logical pixels.',
           f'inline constexpr std::string_view kPetLabel = {cpp_string(pet["label"])};',
           f'inline constexpr double kPetWidth = {pet["width"]}, kPetHeight = {pet["height"]};',
           f'inline constexpr std::string_view kPanelLabel = {cpp_string(panel["label"])};',
           f'inline constexpr double kPanelWidth = {panel["width"]}, kPanelHeight = {panel["height"]};',
           '',
           '// Host events, by name.',
           'namespace events {']
    for ev in c['events']:
        out.append(f'inline constexpr const char* {ident(ev["name"])} = {cpp_string(ev["name"])};')
    out += ['}  // namespace events', '',
            '// The codes every refusal carries, in the order of the runtime\'s ErrorCode.',
            'inline constexpr std::string_view kErrorCodes[] = {' + ', '.join(map(cpp_string, c['errorCodes'])) + '};',
            '',
            '// Each command\'s arguments, read and range-checked before its handler runs.']
    for cmd in c['commands']:
        if cmd['args']:
            fields = ' '.join(f'{CPP_ARG[a["type"]]} {a["name"]};' for a in cmd['args'])
            out.append(f'struct {camel(cmd["name"])}Args {{ {fields} }};')
    out += ['',
            '// A command handler answers through `answer`, exactly once, now or later from the event loop.',
            'template <class R>',
            'using Answer = std::function<void(Result<R>)>;',
            'template <class Args, class R>',
            'struct Handler {',
            '  using Fn = void (*)(Runtime&, const Args&, Answer<R>);',
            '  constexpr Handler(Fn f) : fn(f) {}  // no default: every command needs its handler',
            '  Fn fn;',
            '};',
            'template <class R>',
            'struct Handler<void, R> {',
            '  using Fn = void (*)(Runtime&, Answer<R>);',
            '  constexpr Handler(Fn f) : fn(f) {}',
            '  Fn fn;',
            '};',
            '',
            '// One handler per declared command: a missing one or one the contract lacks fails to compile.',
            'struct CommandHandlers {']
    for cmd in c['commands']:
        args = f'{camel(cmd["name"])}Args' if cmd['args'] else 'void'
        out.append(f'  Handler<{args}, {CPP_RESULT[cmd["result"]]}> {cmd["name"]};')
    out += ['};', '',
            'template <class R>',
            'Answer<R> answering(Reply reply) {',
            '  return [reply = std::move(reply)](Result<R> r) {',
            '    if (!r) return reply(r.error());',
            '    reply(Json(std::move(*r)));',
            '  };',
            '}', '',
            '// The command rows, in the contract\'s order; each reads its arguments with the one reader.',
            'inline std::vector<Operation> command_rows(const CommandHandlers& h) {',
            '  std::vector<Operation> rows;']
    for cmd in c['commands']:
        n, r = cmd['name'], CPP_RESULT[cmd['result']]
        params = 'const Json& args' if cmd['args'] else 'const Json&'
        out.append(f'  rows.push_back({{{cpp_string(n)}, UrlScope::none, [fn = h.{n}.fn](Runtime& shell, const Caller&, {params}, Reply reply) {{')
        if cmd['args']:
            out.append(f'    ArgReader in(args, "command \\"{n}\\"");')
            reads = []
            for a in cmd['args']:
                out.append(f'    auto {a["name"]} = in.{a["type"]}("{a["name"]}");')
                out.append(f'    if (!{a["name"]}) return reply({a["name"]}.error());')
                reads.append(f'*{a["name"]}')
            out.append(f'    fn(shell, {camel(n)}Args{{{", ".join(reads)}}}, answering<{r}>(std::move(reply)));')
        else:
            out.append(f'    fn(shell, answering<{r}>(std::move(reply)));')
        out.append('  }});')
    out += ['  return rows;', '}', '',
            '// What each window\'s page may call (contract/permissions.json): the operation and the URL',
            '// scope of its "url" argument. Nothing else is granted.',
            'struct Granted {',
            '  std::string_view label;',
            '  std::string_view operation;',
            '  UrlScope scope;',
            '};',
            'inline constexpr Granted kGrants[] = {']
    for label, rows in load_permissions(c):
        for op, scope in rows:
            out.append(f'    {{{cpp_string(label)}, {cpp_string(op)}, {CPP_SCOPE[scope]}}},')
    out += ['};', '', '}  // namespace tw::contract', '']
    return '\n'.join(out)


def ts_common(c):
    pet, panel = c['windows']['pet'], c['windows']['panel']
    out = [f'// {BANNER}', '',
           f'export const VERSION = {json.dumps(c["version"])};',
           f'/** The pet service\'s production endpoint; the host names the one it was built with. */',
           f'export const SERVICE_URL = {json.dumps(c["serviceUrl"])};',
           f'export const CLIENT_NAME = {json.dumps(c["clientName"])};',
           f'export const BRIDGE = {json.dumps(c["bridge"])} as const;',
           f'export const STATE_URI = {json.dumps(c["stateUri"])};',
           f'export const LOCAL_PORT = {c["localPort"]};',
           f'export const LOCAL_ENDPOINT = {json.dumps(local_endpoint(c))};',
           f'export const LOCAL_MODEL_TOOLS = {json.dumps(c["localModelTools"])} as const;',
           'export type LocalModelTool = (typeof LOCAL_MODEL_TOOLS)[number];',
           'export const EVENTS = { ' + ', '.join(ident(e['name']) + ': ' + json.dumps(e['name']) for e in c['events']) + ' } as const;',
           '']
    return out, pet, panel


def pages(c):
    out, pet, panel = ts_common(c)
    out += ['export const WINDOWS = {',
            f'  pet: {{ label: {json.dumps(pet["label"])}, width: {pet["width"]}, height: {pet["height"]} }},',
            f'  panel: {{ label: {json.dumps(panel["label"])}, width: {panel["width"]}, height: {panel["height"]} }},',
            '} as const;', '',
            'export type HostEvent = (typeof EVENTS)[keyof typeof EVENTS];',
            'export interface EventPayloads {']
    for ev in c['events']:
        out.append(f'  {json.dumps(ev["name"])}: {TS_PAYLOAD[ev["payload"]]};')
    out += ['}', '',
            f'export const ERROR_CODES = {json.dumps(c["errorCodes"])} as const;',
            'export type ErrorCode = (typeof ERROR_CODES)[number];', '',
            f'export const COMMAND_NAMES = {json.dumps([x["name"] for x in c["commands"]])} as const;',
            'export type CommandName = (typeof COMMAND_NAMES)[number];', '',
            '/** The host\'s commands as typed functions. */',
            'export interface Commands {']
    for cmd in c['commands']:
        params = ''
        if cmd['args']:
            params = 'args: { ' + '; '.join(f'{a["name"]}: number' for a in cmd['args']) + ' }'
        out.append(f'  {cmd["name"]}({params}): Promise<{TS_RESULT[cmd["result"]]}>;')
    out += ['}', '',
            'export type CommandCaller = (name: CommandName, args: Record<string, unknown>) => Promise<unknown>;', '',
            '/** The typed commands over whatever carries a call to the host. */',
            'export function commandsOver(send: CommandCaller): Commands {',
            '  return {']
    for cmd in c['commands']:
        res = TS_RESULT[cmd['result']]
        if cmd['args']:
            picked = ', '.join(f'{a["name"]}: args.{a["name"]}' for a in cmd['args'])
            out.append(f'    {cmd["name"]}: (args) => send({json.dumps(cmd["name"])}, {{ {picked} }}) as Promise<{res}>,')
        else:
            out.append(f'    {cmd["name"]}: () => send({json.dumps(cmd["name"])}, {{}}) as Promise<{res}>,')
    out += ['  };', '}', '']
    return '\n'.join(out)


def service(c):
    out, _, _ = ts_common(c)
    return '\n'.join(out)


def write(path, text):
    path = pathlib.Path(path)
    if path.exists() and path.read_text(encoding='utf-8') == text:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + '.tmp')
    tmp.write_text(text, encoding='utf-8')
    tmp.replace(path)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('target', choices=['cpp', 'pages', 'service'])
    p.add_argument('out')
    a = p.parse_args()
    c = load()
    if a.target in ('pages', 'service'):
        # npm's own version field cannot be generated: it must agree, or the build stops here.
        package = json.loads((HERE.parent / a.target / 'package.json').read_text(encoding='utf-8'))
        if package.get('version') != c['version']:
            fail(f'{a.target}/package.json has version {package.get("version")!r}, the contract {c["version"]!r}')
    write(a.out, {'cpp': cpp, 'pages': pages, 'service': service}[a.target](c))


if __name__ == '__main__':
    main()
