/*
 * Holds the SQL text that lays out the tables of the database, plus one extra table text for
 * rebuilding the funds table. SCHEMA is a single multi-statement script in which every CREATE
 * TABLE has IF NOT EXISTS, so running it on an existing file leaves present tables and their
 * columns as they are; a column added here reaches only new files. Keyed tables decide what an
 * INSERT OR REPLACE overwrites: prices hold one price per (kind, code, date), div_events one event
 * per (code, ex_date), and fund_div_events one per (code, record_date). Dates are TEXT and are
 * compared as text, which orders correctly for ISO dates such as 2024-03-05.
 */
#include "storage/schema.hpp"

namespace zentavo {

// Every table is created only when missing. stock_tx and others get their
// `account` column from the upgrade step, so new and upgraded files agree.
const char* const SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT
);
CREATE TABLE IF NOT EXISTS securities (
    code TEXT PRIMARY KEY,
    name TEXT,
    market TEXT
);
CREATE TABLE IF NOT EXISTS prices (
    kind TEXT,
    code TEXT,
    date TEXT,
    price REAL,
    PRIMARY KEY (kind, code, date)
);
CREATE TABLE IF NOT EXISTS stock_tx (
    id INTEGER PRIMARY KEY,
    code TEXT NOT NULL,
    side TEXT NOT NULL DEFAULT 'buy',
    shares REAL NOT NULL,
    price REAL NOT NULL,
    fee REAL DEFAULT 0,
    date TEXT NOT NULL,
    note TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS div_events (
    code TEXT,
    ex_date TEXT,
    market TEXT,
    kind TEXT,
    value REAL,
    cash_ps REAL DEFAULT 0,
    stock_per_k REAL DEFAULT 0,
    detail_done INTEGER DEFAULT 1,
    PRIMARY KEY (code, ex_date)
);
CREATE TABLE IF NOT EXISTS stock_div (
    id INTEGER PRIMARY KEY,
    code TEXT NOT NULL,
    ex_date TEXT NOT NULL,
    cash_ps REAL DEFAULT 0,
    stock_per_k REAL DEFAULT 0,
    shares REAL DEFAULT 0,
    cash REAL DEFAULT 0,
    nhi REAL DEFAULT 0,
    net REAL DEFAULT 0,
    stock_shares REAL DEFAULT 0,
    source TEXT DEFAULT 'manual',
    kind TEXT DEFAULT 'div',
    note TEXT DEFAULT '',
    UNIQUE (code, ex_date)
);
CREATE TABLE IF NOT EXISTS fund_div_events (
    code TEXT,
    record_date TEXT,
    ex_date TEXT,
    pay_date TEXT,
    per_unit REAL,
    currency TEXT,
    PRIMARY KEY (code, record_date)
);
CREATE TABLE IF NOT EXISTS fund_div (
    id INTEGER PRIMARY KEY,
    fund_id INTEGER NOT NULL,
    record_date TEXT NOT NULL,
    ex_date TEXT,
    pay_date TEXT,
    per_unit REAL DEFAULT 0,
    units REAL DEFAULT 0,
    currency TEXT DEFAULT 'TWD',
    amount REAL DEFAULT 0,
    fx REAL DEFAULT 1,
    twd REAL DEFAULT 0,
    net REAL DEFAULT 0,
    reinvest_units REAL DEFAULT 0,
    source TEXT DEFAULT 'manual',
    kind TEXT DEFAULT 'div',
    note TEXT DEFAULT '',
    UNIQUE (fund_id, record_date)
);
CREATE TABLE IF NOT EXISTS funds (
    id INTEGER PRIMARY KEY,
    code TEXT,
    name TEXT,
    region TEXT,
    currency TEXT DEFAULT 'TWD',
    note TEXT DEFAULT '',
    div_mode TEXT DEFAULT 'cash',
    account TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS fund_plans (
    id INTEGER PRIMARY KEY,
    fund_id INTEGER NOT NULL,
    day INTEGER NOT NULL,
    amount REAL NOT NULL,
    start_date TEXT NOT NULL,
    end_date TEXT,
    fee_rate REAL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS fund_tx (
    id INTEGER PRIMARY KEY,
    fund_id INTEGER NOT NULL,
    plan_id INTEGER,
    date TEXT NOT NULL,
    amount REAL DEFAULT 0,
    fee REAL DEFAULT 0,
    nav REAL,
    fx REAL DEFAULT 1,
    units REAL DEFAULT 0,
    nav_date TEXT,
    source TEXT DEFAULT 'manual',
    kind TEXT DEFAULT 'buy'
);
CREATE TABLE IF NOT EXISTS fund_calib (
    id INTEGER PRIMARY KEY,
    fund_id INTEGER NOT NULL,
    date TEXT NOT NULL,
    units REAL NOT NULL,
    cost REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS accounts (
    id INTEGER PRIMARY KEY,
    bank TEXT NOT NULL,
    name TEXT DEFAULT '',
    currency TEXT DEFAULT 'TWD',
    note TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS balances (
    id INTEGER PRIMARY KEY,
    account_id INTEGER NOT NULL,
    date TEXT NOT NULL,
    balance REAL NOT NULL,
    UNIQUE (account_id, date)
);
CREATE TABLE IF NOT EXISTS others (
    id INTEGER PRIMARY KEY,
    category TEXT DEFAULT '債券',
    name TEXT NOT NULL,
    currency TEXT DEFAULT 'TWD',
    cost REAL DEFAULT 0,
    buy_date TEXT,
    face REAL,
    coupon REAL,
    maturity TEXT,
    note TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS other_values (
    id INTEGER PRIMARY KEY,
    other_id INTEGER NOT NULL,
    date TEXT NOT NULL,
    value REAL NOT NULL,
    UNIQUE (other_id, date)
);
)SQL";

// The columns and defaults match the funds table in SCHEMA one for one, so a file rebuilt through
// this table ends with the same funds layout a new file gets. Unlike SCHEMA it has no IF NOT
// EXISTS, so running it while a funds_new table already exists fails instead of reusing that
// table.
const char* const FUNDS_NEW_TABLE = R"SQL(
CREATE TABLE funds_new (
    id INTEGER PRIMARY KEY,
    code TEXT,
    name TEXT,
    region TEXT,
    currency TEXT DEFAULT 'TWD',
    note TEXT DEFAULT '',
    div_mode TEXT DEFAULT 'cash',
    account TEXT DEFAULT ''
)
)SQL";

}  // namespace zentavo
