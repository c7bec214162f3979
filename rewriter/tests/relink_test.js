// The relink scripts under Node: they must parse as ECMAScript 3 (what
// Windows Script Host's JScript accepts), and run against a fake of the DAO
// objects they use exactly as planned.
//   node relink_test.js FOLDER   (FOLDER holds relink-basic.js and relink-hostile.js)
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
const basic = fs.readFileSync(path.join(folder, 'relink-basic.js'), 'utf8');
const hostile = fs.readFileSync(path.join(folder, 'relink-hostile.js'), 'utf8');

// ---- The DAO fake ------------------------------------------------------------

// DAO failures reach JScript as automation errors whose low word is the Jet number.
function jetError(number, description) {
  const e = new Error(description);
  e.number = (0x800A0000 | number);
  e.description = description;
  return e;
}

// A database of tables and queries; every change is logged in order.
class FakeDatabase {
  constructor(tables, queries) {
    this.log = [];
    this.failOn = null;  // a log prefix at which the change throws instead
    this.closed = false;
    const db = this;
    this.tables = [];
    this.queries = (queries || []).map((q) => ({Name: q.name, SQL: q.sql || ''}));
    const tableDefs = {
      get Count() { return db.tables.length; },
      Item(i) { return db.tables[i]; },
      Append(td) {
        db.change(`link ${td.Name} -> ${td.SourceTableName} via ${td.Connect}`);
        if (db.exists(td.Name)) throw jetError(3012, `Object '${td.Name}' already exists.`);
        db.tables.push(db.makeTable(td.Name, td.Connect, td.SourceTableName));
      },
    };
    this.TableDefs = tableDefs;
    this.QueryDefs = {
      get Count() { return db.queries.length; },
      Item(i) { return db.queries[i]; },
    };
    for (const t of tables) this.tables.push(this.makeTable(t.name, t.connect || '', t.source || ''));
  }
  exists(name) {
    const n = name.toLowerCase();
    return this.tables.some((t) => t.Name.toLowerCase() === n) || this.queries.some((q) => q.Name.toLowerCase() === n);
  }
  change(entry) {
    if (this.failOn !== null && entry.startsWith(this.failOn)) throw jetError(3146, 'ODBC--call failed.');
    this.log.push(entry);
  }
  makeTable(name, connect, source) {
    const db = this;
    let current = name;
    return {
      get Name() { return current; },
      set Name(v) {
        db.change(`rename ${current} -> ${v}`);
        if (db.exists(v)) throw jetError(3012, `Object '${v}' already exists.`);
        current = v;
      },
      Connect: connect,
      SourceTableName: source,
    };
  }
  CreateTableDef(name) {
    return {Name: name, Connect: '', SourceTableName: ''};
  }
  CreateQueryDef(name, sql) {
    this.change(`query ${name} = ${sql}`);
    if (this.exists(name)) throw jetError(3012, `Object '${name}' already exists.`);
    const q = {Name: name, SQL: sql};
    this.queries.push(q);
    return q;
  }
  Close() {
    this.closed = true;
  }
  names() {
    return this.tables.map((t) => t.Name).concat(this.queries.map((q) => q.Name));
  }
}

class Quit extends Error {
  constructor(code) {
    super('quit');
    this.code = code;
  }
}

// Runs `script` against `db`. `engines` are the DAO identifiers that can be
// created; `randoms` feed Math.random.
function run(script, db, options) {
  const o = Object.assign({args: [], engines: ['DAO.DBEngine.120'], randoms: []}, options || {});
  const out = [];
  const opened = [];
  let quits = 0;
  function ActiveXObject(id) {
    if (!o.engines.includes(id)) throw jetError(429, `Automation server can't create object ${id}`);
    return {
      OpenDatabase(p) {
        opened.push(p);
        if (o.openFails) throw jetError(3024, `Could not find file '${p}'.`);
        return db;
      },
    };
  }
  const WScript = {
    Echo(text) { out.push(String(text)); },
    Arguments: {length: o.args.length, Item(i) { return o.args[i]; }},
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
  return {code, out, opened, text: out.join('\n')};
}

const ordersSql = 'SELECT [Orders_R].ORDERID As [OrderID],[Orders_R].SHIP_DATE As [Ship Date] From [Orders_R];';
const itemsSql = 'SELECT [MyItems_R].K As [K] From [MyItems_R];';
const detailsSql = 'SELECT [Order Details_R].ORDERID As [OrderID] From [Order Details_R];';
const link = 'ODBC;DSN=XANDOR;UID=SALES';

function salesDatabase(extraTables, queries) {
  return new FakeDatabase([
    {name: 'Orders'},
    {name: 'MyItems', connect: ';DATABASE=C:\\data\\stock.mdb', source: 'Items'},
    {name: 'Order Details'},
    {name: 'Customers'},
  ].concat(extraTables || []), queries || [{name: 'Invoices'}]);
}

const fullRun = [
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

// ---- ECMAScript 3 --------------------------------------------------------------

test('every script parses as ECMAScript 3', () => {
  for (const [name, script] of [['basic', basic], ['hostile', hostile]]) {
    assert.doesNotThrow(() => acorn.parse(script, {ecmaVersion: 3}), name);
  }
});

test('the ECMAScript 3 check refuses what JScript refuses', () => {
  for (const later of ['var o = {a: 1,};', 'let y = 2;', 'var f = () => 1;', 'var s = `t`;']) {
    assert.throws(() => acorn.parse(later, {ecmaVersion: 3}), SyntaxError, later);
  }
});

// ---- Running the plan ----------------------------------------------------------

test('performs the plan in order and says what it did', () => {
  const db = salesDatabase();
  const r = run(basic, db);
  assert.equal(r.code, 0, r.text);
  assert.deepEqual(db.log, fullRun);
  assert.deepEqual(r.opened, ['C:\\data\\sales.mdb']);
  assert.ok(db.closed);
  assert.deepEqual(db.names().sort(), ['Customers', 'Invoices', 'MyItems', 'MyItems_L', 'MyItems_R', 'Order Details',
    'Order Details_L', 'Order Details_R', 'Orders', 'Orders_L', 'Orders_R'].sort());
  assert.match(r.text, /renamed the table Orders to Orders_L/);
  assert.match(r.text, /Warning: ITEMS has no primary key/);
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
    assert.deepEqual(r.opened, [c.opened]);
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
    {what: 'no DAO engine', db: () => salesDatabase(), options: {engines: []}, says: /DAO\.DBEngine\.120/},
    {what: 'the file does not open', db: () => salesDatabase(), options: {openFails: true},
      says: /does not open: Jet error 3024/},
  ];
  for (const c of cases) {
    const db = c.db();
    const before = db.names();
    const r = run(basic, db, c.options);
    assert.equal(r.code, 2, c.what);
    assert.match(r.text, c.says, c.what);
    assert.deepEqual(db.log, [], c.what);
    assert.deepEqual(db.names(), before, c.what);
  }
});

test('a name taken since the plan was made is drawn again before the suffix', () => {
  // Orders_L is now a query and MyItems_R a table of the user's.
  const db = salesDatabase([{name: 'MyItems_R'}], [{name: 'Orders_L'}]);
  const r = run(basic, db, {randoms: [0.57, 0.12]});
  assert.equal(r.code, 0, r.text);
  const itemsSql12 = 'SELECT [MyItems12_R].K As [K] From [MyItems12_R];';
  assert.deepEqual(db.log, [
    'rename Orders -> Orders57_L',
    `link Orders_R -> SALES.ORDERS via ${link}`,
    `query Orders = ${ordersSql}`,
    'rename MyItems -> MyItems_L',
    `link MyItems12_R -> STOCK.ITEMS via ${link}`,
    `query MyItems = ${itemsSql12}`,
  ].concat(fullRun.slice(6)));
});

test('stops at the first failure and reports what was done before it', () => {
  const db = salesDatabase();
  db.failOn = 'link MyItems_R';
  const r = run(basic, db);
  assert.equal(r.code, 1);
  assert.deepEqual(db.log, fullRun.slice(0, 4));
  assert.match(r.out[0], /^Failed while linking MyItems_R to the server table STOCK\.ITEMS: Jet error 3146: ODBC--call failed\.$/);
  assert.deepEqual(r.out.slice(2), [
    '  renamed the table Orders to Orders_L',
    '  linked Orders_R to the server table SALES.ORDERS',
    '  created the query Orders',
    '  renamed the table MyItems to MyItems_L',
  ]);
  assert.ok(db.closed);
});

test('a failure at the very first change says nothing was changed', () => {
  const db = salesDatabase();
  db.failOn = 'rename Orders';
  const r = run(basic, db);
  assert.equal(r.code, 1);
  assert.deepEqual(db.log, []);
  assert.match(r.text, /Failed while renaming the table Orders to Orders_L: Jet error 3146/);
  assert.match(r.text, /Nothing had been changed/);
});

test('a second run fails at the first table and changes nothing', () => {
  const db = salesDatabase();
  assert.equal(run(basic, db).code, 0);
  const after = db.names();
  db.log = [];
  const r = run(basic, db);
  assert.equal(r.code, 2);
  assert.match(r.out[0], /The table Orders is not in the database/);
  assert.deepEqual(db.log, []);
  assert.deepEqual(db.names(), after);
});

test('names from outside stay data', () => {
  const evil = 'Evil"); WScript.Quit(7); ("\\*/\n\r\t</script>\u2028\u{1F600}\'';
  const db = new FakeDatabase([{name: evil}], []);
  const r = run(hostile, db);
  assert.equal(r.code, 0, r.text);
  assert.deepEqual(r.opened, ['C:\\x\\"); WScript.Quit(9); //.mdb']);
  assert.deepEqual(db.log, [
    `rename ${evil} -> ${evil}_L`,
    `link ${evil}_R -> SALES.EVIL via ODBC;DSN="+WScript.Quit(5)+"`,
    `query ${evil} = SELECT [${evil}_R].A As [A] From [${evil}_R];`,
  ]);
});
