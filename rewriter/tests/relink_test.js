// The relink scripts under Node: they must parse as ECMAScript 3 (what
// Windows Script Host's JScript accepts), and run against a stand-in of the
// Windows Script Host, DAO and ODBC objects they use, which keeps Jet's
// rules for names, exclusive opening, database passwords and saved links.
//   node relink_test.js FOLDER   (FOLDER holds the sample scripts)
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

let acorn;
try {
  acorn = require('acorn');
} catch (e) {
  acorn = require('/usr/share/nodejs/acorn');
}

const folder = process.argv[2];
if (!folder) throw new Error('usage: node relink_test.js FOLDER');
const sample = (name) => fs.readFileSync(path.join(folder, `relink-${name}.js`), 'utf8');
const basic = sample('basic');
const hostile = sample('hostile');
const namesScript = sample('names');
const unfit = sample('unfit');
const northwindPath = path.join(folder, 'relink-northwind.js');
const northwind = fs.existsSync(northwindPath) ? fs.readFileSync(northwindPath, 'utf8') : null;

// ---- The stand-in -----------------------------------------------------------

// DAO failures reach JScript as automation errors whose low word is the Jet number.
function jetError(number, description) {
  const e = new Error(description);
  e.number = (0x800A0000 | number);
  e.description = description;
  return e;
}

// Jet's rules for an object name: at most 64 characters, no leading blank,
// none of . ! ` [ ] nor control characters.
function jetRefusesName(name) {
  return name.length === 0 || name.length > 64 || name[0] === ' ' || /[.!`[\]\x00-\x1f]/.test(name);
}

// Jet reads a bare name after "[table]." up to a blank or comma; '#' in it
// starts a date literal it cannot read.
function jetRefusesSql(sql) {
  for (const m of sql.matchAll(/\]\.(?!\[)([^\s,]*)/g)) {
    if (/[^A-Za-z0-9_]/.test(m[1])) return m[1];
  }
  return null;
}

// The Key=Value pairs of an ODBC connect string after "ODBC;".
function odbcPairs(connect) {
  const out = {};
  const text = connect.replace(/^ODBC;/i, '');
  let i = 0;
  while (i < text.length) {
    const eq = text.indexOf('=', i);
    if (eq < 0) break;
    const key = text.slice(i, eq).trim().toUpperCase();
    let value = '';
    let j = eq + 1;
    if (text[j] === '{') {
      j++;
      while (j < text.length && !(text[j] === '}' && text[j + 1] !== '}')) {
        value += text[j];
        j += text[j] === '}' ? 2 : 1;
      }
      j++;
    } else {
      while (j < text.length && text[j] !== ';') value += text[j++];
    }
    out[key] = value;
    i = j + 1;
  }
  return out;
}

const SAVE_PWD = 131072;

// A database of tables, queries and properties; every change is logged in
// order. `server` is what a link reaches: its account, password and tables
// (null: anything goes).
class FakeDatabase {
  constructor(tables, queries, options) {
    const o = Object.assign({properties: {'Perform Name AutoCorrect': 1}, server: {}}, options || {});
    this.log = [];
    this.failOn = [];  // log prefixes at which the change throws instead
    this.closed = false;
    this.server = Object.assign({account: null, password: null, tables: null, down: false}, o.server);
    this.props = Object.assign({}, o.properties);
    const db = this;
    this.tables = [];
    this.queries = (queries || []).map((q) => ({Name: q.name, SQL: q.sql || ''}));
    this.TableDefs = {
      get Count() { return db.tables.length; },
      Item(i) { return db.tables[i]; },
      Append(td) {
        if (jetRefusesName(td.Name)) throw jetError(3125, `'${td.Name}' is not a valid name.`);
        if (db.exists(td.Name)) throw jetError(3012, `Object '${td.Name}' already exists.`);
        if (/^ODBC;/i.test(td.Connect)) db.reachServer(td);
        const stored = (td.Attributes & SAVE_PWD) ? td.Connect : td.Connect.replace(/;PWD=(\{(?:[^}]|\}\})*\}|[^;]*)/i, '');
        db.change(`link ${td.Name} -> ${td.SourceTableName} via ${stored}`);
        db.tables.push(db.makeTable(td.Name, stored, td.SourceTableName, td.Attributes || 0));
      },
      Delete(name) {
        db.change(`delete table ${name}`);
        const at = db.tables.findIndex((t) => t.Name.toLowerCase() === name.toLowerCase());
        if (at < 0) throw jetError(3265, `Item not found in this collection.`);
        db.tables.splice(at, 1);
      },
    };
    this.QueryDefs = {
      get Count() { return db.queries.length; },
      Item(i) { return db.queries[i]; },
      Delete(name) {
        db.change(`delete query ${name}`);
        const at = db.queries.findIndex((q) => q.Name.toLowerCase() === name.toLowerCase());
        if (at < 0) throw jetError(3265, `Item not found in this collection.`);
        db.queries.splice(at, 1);
      },
    };
    this.Properties = {
      Item(name) {
        if (!(name in db.props)) throw jetError(3270, 'Property not found.');
        return {
          get Value() { return db.props[name]; },
          set Value(v) {
            db.change(`property ${name} = ${v}`);
            db.props[name] = v;
          },
        };
      },
      Append(p) {
        db.change(`property ${p.Name} = ${p.Value} (new)`);
        db.props[p.Name] = p.Value;
      },
      Delete(name) {
        db.change(`property ${name} deleted`);
        delete db.props[name];
      },
    };
    for (const t of tables) this.tables.push(this.makeTable(t.name, t.connect || '', t.source || '', 0));
  }
  reachServer(td) {
    const s = this.server;
    const pairs = odbcPairs(td.Connect);
    if (s.down) throw jetError(3151, 'ODBC--connection to \'server\' failed.');
    if ((s.account !== null && pairs.UID !== s.account) || (s.password !== null && pairs.PWD !== s.password))
      throw jetError(3151, 'ODBC--connection failed: password authentication failed.');
    if (s.tables !== null && !s.tables.includes(td.SourceTableName))
      throw jetError(3011, `Could not find the object '${td.SourceTableName}'.`);
  }
  exists(name) {
    const n = name.toLowerCase();
    return this.tables.some((t) => t.Name.toLowerCase() === n) || this.queries.some((q) => q.Name.toLowerCase() === n);
  }
  change(entry) {
    if (this.failOn.some((f) => entry.startsWith(f))) throw jetError(3146, 'ODBC--call failed.');
    this.log.push(entry);
  }
  makeTable(name, connect, source, attributes) {
    const db = this;
    let current = name;
    return {
      get Name() { return current; },
      set Name(v) {
        if (jetRefusesName(v)) throw jetError(3125, `'${v}' is not a valid name.`);
        if (v.toLowerCase() !== current.toLowerCase() && db.exists(v)) throw jetError(3012, `Object '${v}' already exists.`);
        db.change(`rename ${current} -> ${v}`);
        current = v;
      },
      Connect: connect,
      SourceTableName: source,
      Attributes: attributes,
    };
  }
  CreateTableDef(name) {
    return {Name: name, Connect: '', SourceTableName: '', Attributes: 0};
  }
  CreateProperty(name, type, value) {
    return {Name: name, Type: type, Value: value};
  }
  CreateQueryDef(name, sql) {
    if (jetRefusesName(name)) throw jetError(3125, `'${name}' is not a valid name.`);
    const bad = jetRefusesSql(sql);
    if (bad !== null) throw jetError(3075, `Syntax error in date in query expression '${bad}'.`);
    if (this.exists(name)) throw jetError(3012, `Object '${name}' already exists.`);
    this.change(`query ${name} = ${sql}`);
    const q = {Name: name, SQL: sql};
    this.queries.push(q);
    return q;
  }
  Close() {
    this.closed = true;
  }
  names() {
    return this.tables.map((t) => t.Name).concat(this.queries.map((q) => q.Name)).sort();
  }
  link(name) {
    return this.tables.find((t) => t.Name === name);
  }
}

class Quit extends Error {
  constructor(code) {
    super('quit');
    this.code = code;
  }
}

// Runs `script` against `db`. `engines`: the DAO identifiers that can be
// created; `answers`: what the user types into input boxes, in order;
// `save`: the Yes (6) or No (7) of the save-password question; `inUse`:
// another process holds the file; `dbPassword`: the file's own password;
// `randoms` feed Math.random.
function run(script, db, options) {
  const o = Object.assign({args: [], engines: ['DAO.DBEngine.120'], randoms: [], answers: ['secret'], save: 7,
    scriptControl: true, stdin: []}, options || {});
  const out = [];
  const opened = [];
  const prompts = [];
  const questions = [];
  const answers = o.answers.slice();
  const stdin = o.stdin.slice();
  let quits = 0;
  function ActiveXObject(id) {
    if (id === 'ScriptControl') {
      if (!o.scriptControl) throw jetError(429, `Automation server can't create object ${id}`);
      const control = {Language: '', code: ''};
      control.AddCode = (code) => { control.code += code; };
      control.Run = (name, prompt, title) => {
        assert.equal(control.Language, 'VBScript');
        assert.match(control.code, /InputBox\(p, t\)/);
        prompts.push(prompt);
        return answers.length ? answers.shift() : '';
      };
      return control;
    }
    if (id === 'WScript.Shell') {
      return {Popup(text, wait, title, buttons) {
        questions.push({text, buttons});
        return o.save;
      }};
    }
    if (!o.engines.includes(id)) throw jetError(429, `Automation server can't create object ${id}`);
    return {
      OpenDatabase(p, exclusive, readOnly, connect) {
        opened.push({path: p, exclusive, readOnly, connect});
        if (o.openFails) throw jetError(3024, `Could not find file '${p}'.`);
        if (o.inUse && exclusive) throw jetError(3045, `Could not use '${p}'; file already in use.`);
        if (o.dbPassword !== undefined && connect !== `;PWD=${o.dbPassword}`) throw jetError(3031, 'Not a valid password.');
        return db;
      },
    };
  }
  const WScript = {
    Echo(text) { out.push(String(text)); },
    Arguments: {length: o.args.length, Item(i) { return o.args[i]; }},
    StdOut: {Write(text) { prompts.push(String(text)); }},
    StdIn: {ReadLine() {
      if (!stdin.length) throw jetError(62, 'Input past end of file');
      return stdin.shift();
    }},
    Quit(code) {
      quits++;
      throw new Quit(code);
    },
  };
  const context = vm.createContext({ActiveXObject, WScript});
  const randoms = o.randoms.slice();
  context.nextRandom = () => {
    if (randoms.length === 0) throw new Error('Math.random called more often than the test expects');
    return randoms.shift();
  };
  vm.runInContext('Math.random = function () { return nextRandom(); };', context);
  let code;
  try {
    vm.runInContext(script, context, {filename: 'relink.js'});
    assert.fail('the script ended without WScript.Quit');
  } catch (e) {
    if (!(e instanceof Quit)) throw e;
    code = e.code;
  }
  assert.equal(quits, 1);
  return {code, out, opened, prompts, questions, text: out.join('\n')};
}

const ordersSql = 'SELECT [Orders_R].ORDERID As [OrderID],[Orders_R].SHIP_DATE As [Ship Date] From [Orders_R];';
const itemsSql = 'SELECT [MyItems_R].K As [K] From [MyItems_R];';
const detailsSql = 'SELECT [Order Details_R].ORDERID As [OrderID] From [Order Details_R];';
const link = 'ODBC;DSN=XANDOR;UID=SALES';
const salesServer = {account: 'SALES', password: 'secret',
  tables: ['SALES.ORDERS', 'STOCK.ITEMS', 'SALES.ORDER_DETAILS']};

function salesDatabase(extraTables, queries, options) {
  return new FakeDatabase([
    {name: 'Orders'},
    {name: 'MyItems', connect: ';DATABASE=C:\\data\\stock.mdb', source: 'Items'},
    {name: 'Order Details'},
    {name: 'Customers'},
  ].concat(extraTables || []), queries || [{name: 'Invoices'}], Object.assign({server: salesServer}, options || {}));
}

const probe = [
  `link dbshift_relink_test -> SALES.ORDERS via ${link}`,
  'delete table dbshift_relink_test',
];
const relinks = [
  'rename Orders -> Orders_L',
  `link Orders_R -> SALES.ORDERS via ${link}`,
  `query Orders = ${ordersSql}`,
  'rename MyItems -> MyItems_L',
  `link MyItems_R -> STOCK.ITEMS via ${link}`,
  `query MyItems = ${itemsSql}`,
  'rename Order Details -> Order Details_L',
  `link Order Details_R -> SALES.ORDER_DETAILS via ${link}`,
  `query Order Details = ${detailsSql}`,
];
const fullRun = probe.concat(['property Perform Name AutoCorrect = 0'], relinks,
  ['property Perform Name AutoCorrect = 1']);
const untouched = ['Customers', 'Invoices', 'MyItems', 'Order Details', 'Orders'];

// ---- ECMAScript 3 --------------------------------------------------------------

test('every script parses as ECMAScript 3', () => {
  for (const [name, script] of [['basic', basic], ['hostile', hostile], ['names', namesScript], ['unfit', unfit]]) {
    assert.doesNotThrow(() => acorn.parse(script, {ecmaVersion: 3}), name);
  }
});

test('the ECMAScript 3 check refuses what JScript refuses', () => {
  for (const later of ['var o = {a: 1,};', 'let y = 2;', 'var f = () => 1;', 'var s = `t`;']) {
    assert.throws(() => acorn.parse(later, {ecmaVersion: 3}), SyntaxError, later);
  }
});

test('no script holds a password', () => {
  for (const script of [basic, hostile, namesScript, unfit]) {
    assert.doesNotMatch(script, /PWD=[^"]/);
    assert.doesNotMatch(script, /secret/);
  }
});

// ---- The stand-in keeps Jet's rules ---------------------------------------------

test('the stand-in refuses what Jet refuses', () => {
  const db = new FakeDatabase([{name: 'T'}], []);
  const cases = [
    [() => db.CreateQueryDef('Q', 'SELECT [T_R].Phone# As [Phone#] From [T_R];'), 3075],
    [() => db.CreateQueryDef('x'.repeat(65), 'SELECT 1;'), 3125],
    [() => { db.TableDefs.Item(0).Name = 'a.b'; }, 3125],
    [() => { db.TableDefs.Item(0).Name = ' T'; }, 3125],
  ];
  for (const [f, number] of cases) {
    assert.throws(f, (e) => (e.number & 0xFFFF) === number);
  }
  assert.doesNotThrow(() => db.CreateQueryDef('x'.repeat(64), 'SELECT [T_R].[Phone#] As [Phone#] From [T_R];'));
});

// ---- Running the plan ----------------------------------------------------------

test('tests one link, turns Name AutoCorrect off, performs the plan in order and puts it back', () => {
  const db = salesDatabase();
  const r = run(basic, db);
  assert.equal(r.code, 0, r.text);
  assert.deepEqual(db.log, fullRun);
  assert.deepEqual(r.opened, [{path: 'C:\\data\\sales.mdb', exclusive: true, readOnly: false, connect: ''}]);
  assert.ok(db.closed);
  assert.deepEqual(db.names(), ['Customers', 'Invoices', 'MyItems', 'MyItems_L', 'MyItems_R', 'Order Details',
    'Order Details_L', 'Order Details_R', 'Orders', 'Orders_L', 'Orders_R']);
  // The password was asked once, naming the login, and not saved.
  assert.equal(r.prompts.length, 1);
  assert.match(r.prompts[0], /^Password of SALES on db\.example:5432\/sales/);
  assert.equal(r.questions.length, 1);
  assert.equal(r.questions[0].buttons & 256, 256, 'No is the default answer');
  assert.equal(db.link('Orders_R').Attributes & SAVE_PWD, 0);
  assert.match(r.text, /renamed the table Orders to Orders_L/);
  assert.match(r.text, /The password is not saved/);
  assert.match(r.text, /Warning: ITEMS has no primary key/);
});

test('the password goes into the links only when the user says Yes', () => {
  const db = salesDatabase();
  const r = run(basic, db, {save: 6});
  assert.equal(r.code, 0, r.text);
  for (const name of ['Orders_R', 'MyItems_R', 'Order Details_R']) {
    assert.equal(db.link(name).Connect, `${link};PWD=secret`, name);
    assert.equal(db.link(name).Attributes & SAVE_PWD, SAVE_PWD, name);
  }
  // The test link never keeps it.
  assert.equal(db.log[0], `link dbshift_relink_test -> SALES.ORDERS via ${link}`);
});

test('without an input box the password is read from the console', () => {
  const db = salesDatabase();
  const r = run(basic, db, {scriptControl: false, stdin: ['secret']});
  assert.equal(r.code, 0, r.text);
  assert.deepEqual(db.log, fullRun);
});

test('takes the database from its argument, else from the plan, and an older engine when needed', () => {
  const cases = [
    {args: ['D:\\copy\\sales.mdb'], engines: ['DAO.DBEngine.120'], opened: 'D:\\copy\\sales.mdb'},
    {args: [], engines: ['DAO.DBEngine.36'], opened: 'C:\\data\\sales.mdb'},
  ];
  for (const c of cases) {
    const db = salesDatabase();
    const r = run(basic, db, c);
    assert.equal(r.code, 0, r.text);
    assert.deepEqual(r.opened.map((x) => x.path), [c.opened]);
    assert.deepEqual(db.log, fullRun);
  }
});

test('refuses before any change when a precondition fails', () => {
  const cases = [
    {what: 'a table is gone', db: () => new FakeDatabase([{name: 'Orders'}, {name: 'MyItems', connect: ';DATABASE=x'}]),
      says: /The table Order Details is not in the database/},
    {what: 'an own table is now a link', db: () => new FakeDatabase([{name: 'Orders', connect: 'ODBC;DSN=x'},
      {name: 'MyItems', connect: ';DATABASE=x'}, {name: 'Order Details'}]),
      says: /The table Orders is a linked table/},
    {what: 'an attachment is now a local table', db: () => new FakeDatabase([{name: 'Orders'}, {name: 'MyItems'},
      {name: 'Order Details'}]), says: /The table MyItems is not an attached Access table/},
    {what: 'a server table is linked already', db: () => salesDatabase([{name: 'Old link', connect: 'ODBC;DSN=X',
      source: 'STOCK.ITEMS'}]), says: /The table Old link links the server table STOCK\.ITEMS already/},
    {what: 'no DAO engine', db: () => salesDatabase(), options: {engines: []}, says: /DAO\.DBEngine\.120/},
    {what: 'the file does not open', db: () => salesDatabase(), options: {openFails: true},
      says: /does not open: Jet error 3024/},
    {what: 'the file is open elsewhere', db: () => salesDatabase(), options: {inUse: true},
      says: /is open in Access or another program \(Jet error 3045: .*\); close it everywhere/},
    {what: 'no password is given', db: () => salesDatabase(), options: {answers: ['']},
      says: /no password was given for SALES on db\.example:5432\/sales/},
  ];
  for (const c of cases) {
    const db = c.db();
    const before = db.names();
    const r = run(basic, db, c.options);
    assert.equal(r.code, 2, c.what);
    assert.match(r.text, c.says, c.what);
    assert.match(r.text, /Nothing was changed/, c.what);
    assert.deepEqual(db.log, [], c.what);
    assert.deepEqual(db.names(), before, c.what);
    assert.deepEqual(db.props, {'Perform Name AutoCorrect': 1}, c.what);
  }
});

test('a failed test link changes nothing', () => {
  const cases = [
    {what: 'a wrong password', answers: ['wrong'], says: /password authentication failed/},
    {what: 'the server is not reached', server: {down: true}, says: /Jet error 3151/},
    {what: 'the first server table is missing', server: {tables: ['STOCK.ITEMS']}, says: /Jet error 3011/},
  ];
  for (const c of cases) {
    const db = salesDatabase([], null, {server: Object.assign({}, salesServer, c.server || {})});
    const r = run(basic, db, {answers: c.answers || ['secret']});
    assert.equal(r.code, 2, c.what);
    assert.match(r.text, /^Refused: the test link to the server table SALES\.ORDERS as SALES on db\.example/, c.what);
    assert.match(r.text, c.says, c.what);
    assert.match(r.text, /Nothing was changed/, c.what);
    assert.deepEqual(db.log, [], c.what);
    assert.deepEqual(db.names(), untouched, c.what);
  }
});

test('a name taken since the plan was made is drawn again before the suffix', () => {
  // Orders_L is now a query and MyItems_R a table of the user's.
  const db = salesDatabase([{name: 'MyItems_R'}], [{name: 'Orders_L'}]);
  const r = run(basic, db, {randoms: [0.57, 0.12]});
  assert.equal(r.code, 0, r.text);
  const itemsSql12 = 'SELECT [MyItems12_R].K As [K] From [MyItems12_R];';
  assert.deepEqual(db.log.slice(3, 9), [
    'rename Orders -> Orders57_L',
    `link Orders_R -> SALES.ORDERS via ${link}`,
    `query Orders = ${ordersSql}`,
    'rename MyItems -> MyItems_L',
    `link MyItems12_R -> STOCK.ITEMS via ${link}`,
    `query MyItems = ${itemsSql12}`,
  ]);
});

test('a failure in the middle undoes every step done, last first', () => {
  const db = salesDatabase();
  db.failOn = ['link MyItems_R'];
  const r = run(basic, db);
  assert.equal(r.code, 1, r.text);
  assert.deepEqual(db.log, probe.concat([
    'property Perform Name AutoCorrect = 0',
    'rename Orders -> Orders_L',
    `link Orders_R -> SALES.ORDERS via ${link}`,
    `query Orders = ${ordersSql}`,
    'rename MyItems -> MyItems_L',
    // undone
    'rename MyItems_L -> MyItems',
    'delete query Orders',
    'delete table Orders_R',
    'rename Orders_L -> Orders',
    'property Perform Name AutoCorrect = 1',
  ]));
  assert.deepEqual(db.names(), untouched);
  assert.deepEqual(db.props, {'Perform Name AutoCorrect': 1});
  assert.match(r.out[0], /^Failed while linking MyItems_R to the server table STOCK\.ITEMS: Jet error 3146: ODBC--call failed\.$/);
  assert.deepEqual(r.out.slice(1), [
    'Undone in C:\\data\\sales.mdb, last step first:',
    '  renamed MyItems_L back to MyItems',
    '  deleted the query Orders',
    '  deleted the link Orders_R',
    '  renamed Orders_L back to Orders',
  ]);
  assert.ok(db.closed);
});

test('a step that cannot be undone is named, the others are still undone', () => {
  const db = salesDatabase();
  db.failOn = ['query MyItems', 'delete table Orders_R'];
  const r = run(basic, db);
  assert.equal(r.code, 3, r.text);
  assert.deepEqual(db.names(), untouched.concat(['Orders_R']).sort());
  assert.match(r.text, /Not undone; do it by hand:\n {2}deleted the link Orders_R could not be done: Jet error 3146/);
  assert.match(r.text, /renamed MyItems_L back to MyItems/);
  assert.match(r.text, /renamed Orders_L back to Orders/);
});

test('a failure at the very first change says nothing was changed', () => {
  const db = salesDatabase();
  db.failOn = ['rename Orders'];
  const r = run(basic, db);
  assert.equal(r.code, 1);
  assert.deepEqual(db.log, probe.concat(['property Perform Name AutoCorrect = 0',
    'property Perform Name AutoCorrect = 1']));
  assert.match(r.text, /Failed while renaming the table Orders to Orders_L: Jet error 3146/);
  assert.match(r.text, /Nothing had been changed/);
  assert.deepEqual(db.names(), untouched);
});

test('Name AutoCorrect that was off or never set is left so', () => {
  const cases = [
    {props: {'Perform Name AutoCorrect': 0}, before: [], after: []},
    {props: {}, before: ['property Perform Name AutoCorrect = 0 (new)'], after: ['property Perform Name AutoCorrect deleted']},
  ];
  for (const c of cases) {
    const db = salesDatabase([], null, {properties: c.props});
    const r = run(basic, db);
    assert.equal(r.code, 0, r.text);
    assert.deepEqual(db.log, probe.concat(c.before, relinks, c.after));
    assert.deepEqual(db.props, c.props);
  }
});

test('a database with a password is opened with the one the user gives', () => {
  const db = salesDatabase();
  const r = run(basic, db, {dbPassword: 'db pw', answers: ['db pw', 'secret']});
  assert.equal(r.code, 0, r.text);
  assert.deepEqual(r.opened.map((x) => [x.exclusive, x.connect]), [[true, ''], [true, ';PWD=db pw']]);
  assert.match(r.prompts[0], /has a password/);
  assert.deepEqual(db.log, fullRun);

  const wrong = salesDatabase();
  const w = run(basic, wrong, {dbPassword: 'db pw', answers: ['guess']});
  assert.equal(w.code, 2);
  assert.match(w.text, /the password of the database C:\\data\\sales\.mdb is not right\. Nothing was changed/);
  assert.deepEqual(wrong.log, []);
});

test('a second run refuses and changes nothing', () => {
  const db = salesDatabase();
  assert.equal(run(basic, db).code, 0);
  const after = db.names();
  db.log = [];
  const r = run(basic, db);
  assert.equal(r.code, 2);
  assert.match(r.out[0], /The table Orders_R links the server table SALES\.ORDERS already \(was the database relinked already\?\)/);
  assert.deepEqual(db.log, []);
  assert.deepEqual(db.names(), after);
});

test('a column named with # and a table name of 64 characters are relinked', () => {
  const long64 = 'Quarterly revenue by region and product lines for the sales team';
  assert.equal(long64.length, 64);
  const db = new FakeDatabase([{name: 'Phones'}, {name: long64}], []);
  const r = run(namesScript, db);
  assert.equal(r.code, 0, r.text);
  assert.ok(db.log.includes('query Phones = SELECT [Phones_R].[ID] As [ID],[Phones_R].[PHONE#] As [Phone#] From [Phones_R];'),
    db.log.join('\n'));
  const cut = long64.slice(0, 62);
  assert.ok(db.log.includes(`rename ${long64} -> ${cut}_L`), db.log.join('\n'));
  assert.ok(db.log.includes(`query ${long64} = SELECT [${cut}_R].[REGION] As [Region] From [${cut}_R];`));
  for (const n of db.names()) assert.ok(n.length <= 64, n);
});

test('a plan whose names Jet would refuse is refused before any change', () => {
  const long64 = 'Quarterly revenue by region and product lines for the sales team';
  const db = new FakeDatabase([{name: long64}], []);
  const r = run(unfit, db);
  assert.equal(r.code, 2, r.text);
  assert.match(r.text, new RegExp(`The name ${long64}_L is 66 characters long; Jet takes at most 64`));
  assert.deepEqual(db.log, []);
});

test('names from outside stay data', () => {
  const evil = 'Evil"); WScript.Quit(7); ("\\*/\n\r\t</script>\u2028\u{1F600}\'';
  const db = new FakeDatabase([{name: 'x'}], []);
  // Jet refuses such a name; the script must say so as data, not run it.
  db.tables[0] = db.makeTable(evil, '', '', 0);
  const r = run(hostile, db);
  assert.equal(r.code, 2, r.text);
  assert.deepEqual(r.opened.map((x) => x.path), ['C:\\x\\"); WScript.Quit(9); //.mdb']);
  assert.ok(r.text.includes(`The name ${evil} holds . ! \` [ or ]`), r.text);
  assert.deepEqual(db.log, []);
});

// Northwind's own plan, made by the engine for PostgreSQL with the login
// clerk, run on a database of Northwind's tables and queries as mdb-tables
// and mdb-queries list them, against a server holding its tables.
test('Northwind is relinked as planned', {skip: northwind === null && 'no fixtures: no Northwind script'}, () => {
  assert.doesNotThrow(() => acorn.parse(northwind, {ecmaVersion: 3}));
  const tables = ['Categories', 'Customers', 'Employees', 'Order Details', 'Orders', 'Products', 'Shippers',
    'Suppliers'];
  const queries = ['Alphabetical List of Products', 'Catalog', 'Current Product List',
    'Customers and Suppliers by City', 'Employee Sales by Country', 'Invoices Filter', 'Order Details Extended',
    'Order Subtotals', 'Orders Qry', 'Products Above Average Price', 'Products by Category', 'Quarterly Orders',
    'Quarterly Orders by Product', 'Sales by Category', 'Sales by Year', 'Sales Totals by Amount',
    'Summary of Sales by Quarter', 'Summary of Sales by Year', 'Ten Most Expensive Products',
    'Category Sales for 1995', 'Invoices', 'Product Sales for 1995'];
  const server = {account: 'clerk', password: 'pw;1}', tables: ['northwind.categories', 'northwind.customers',
    'northwind.employees', 'northwind.order_details', 'northwind.orders', 'northwind.products',
    'northwind.shippers', 'northwind.suppliers']};
  const db = new FakeDatabase(tables.map((name) => ({name})), queries.map((name) => ({name})), {server});
  const r = run(northwind, db, {answers: ['pw;1}']});
  assert.equal(r.code, 0, r.text);
  assert.match(r.prompts[0], /^Password of clerk on db\.example:5432\/nw/);
  const connect = 'ODBC;Driver={PostgreSQL Unicode(x64)};Server=db.example;Port=5432;Database=nw;UID=clerk;' +
    'BoolsAsChar=0;TrueIsMinus1=1;RowVersioning=1';
  for (const t of tables) {
    assert.ok(db.log.includes(`rename ${t} -> ${t}_L`), t);
    const l = db.link(`${t}_R`);
    assert.ok(l, t);
    assert.equal(l.Connect, connect, t);
    assert.equal(l.SourceTableName, `northwind.${t.toLowerCase().replace(' ', '_')}`, t);
    assert.ok(db.queries.some((q) => q.Name === t && q.SQL.startsWith(`SELECT [${t}_R].[`)), t);
  }
  assert.equal(db.names().length, tables.length * 3 + queries.length);
  assert.doesNotMatch(northwind, /pw;1/);
});
