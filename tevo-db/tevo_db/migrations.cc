/*
 * Holds the built-in schema as SQL text: one statement that creates schema_migrations on its own,
 * and an ordered array of migrations, each pairing a name, a version and a description with a
 * batch of statements. builtin_migrations hands out that array as a span, and its order is the
 * order in which the batches are applied. Every CREATE uses IF NOT EXISTS, so running a batch
 * again over tables and indexes that already exist changes nothing.
 */
#include "tevo_db/migrations.h"

namespace tevo_db {

// Defines the same table that kInitial creates at its end, so whichever runs first, the other
// finds the table there and does nothing; applied_at defaults to SQLite's datetime('now'), a UTC
// text.
const char* const kCreateSchemaMigrations = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
    version TEXT PRIMARY KEY,
    applied_at TEXT NOT NULL DEFAULT (datetime('now')),
    description TEXT
);)sql";

namespace {

// The leading "--" lines are SQL comments inside the batch. Counter ids take the form
// "{agent_id}_{date}" (for example "wo_250307"), and seq starts at 0, so the first number drawn is
// 1. SQLite enforces parent_id's REFERENCES only on a connection with foreign keys turned on.
const char* const kInitial = R"sql(-- 001_initial: counters, artifact registry, execution log, slot fill log
-- and the record of applied migrations.
CREATE TABLE IF NOT EXISTS counters (
    id TEXT PRIMARY KEY,
    agent_id TEXT NOT NULL,
    date TEXT NOT NULL,
    seq INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_counters_agent_id ON counters(agent_id);
CREATE INDEX IF NOT EXISTS idx_counters_date ON counters(date);

CREATE TABLE IF NOT EXISTS artifact_registry (
    id TEXT PRIMARY KEY,
    type TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'created',
    title TEXT,
    file_path TEXT,
    schema_version TEXT,
    tool_version TEXT,
    slots_total INTEGER DEFAULT 0,
    slots_filled INTEGER DEFAULT 0,
    agent_id TEXT,
    session_id TEXT,
    parent_id TEXT REFERENCES artifact_registry(id),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_artifact_registry_status ON artifact_registry(status);
CREATE INDEX IF NOT EXISTS idx_artifact_registry_type ON artifact_registry(type);
CREATE INDEX IF NOT EXISTS idx_artifact_registry_agent_id ON artifact_registry(agent_id);
CREATE INDEX IF NOT EXISTS idx_artifact_registry_session_id ON artifact_registry(session_id);
CREATE INDEX IF NOT EXISTS idx_artifact_registry_parent_id ON artifact_registry(parent_id);
CREATE INDEX IF NOT EXISTS idx_artifact_registry_type_status ON artifact_registry(type, status);

CREATE TABLE IF NOT EXISTS execution_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tool TEXT NOT NULL,
    command TEXT,
    args TEXT,
    exit_code INTEGER,
    duration_ms INTEGER,
    tool_version TEXT,
    output_path TEXT,
    dry_run INTEGER DEFAULT 0,
    skipped INTEGER DEFAULT 0,
    error_code TEXT,
    error_message TEXT,
    session_id TEXT,
    timestamp TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_execution_log_timestamp ON execution_log(timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_execution_log_tool ON execution_log(tool);
CREATE INDEX IF NOT EXISTS idx_execution_log_exit_code ON execution_log(exit_code);
CREATE INDEX IF NOT EXISTS idx_execution_log_dry_run ON execution_log(dry_run);
CREATE INDEX IF NOT EXISTS idx_execution_log_session_id ON execution_log(session_id);

CREATE TABLE IF NOT EXISTS slot_fill_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    artifact_id TEXT NOT NULL,
    slot_name TEXT NOT NULL,
    filled_by TEXT,
    fill_method TEXT,
    content_length INTEGER,
    timestamp TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_slot_fill_log_artifact_id ON slot_fill_log(artifact_id);
CREATE INDEX IF NOT EXISTS idx_slot_fill_log_slot_name ON slot_fill_log(slot_name);

CREATE TABLE IF NOT EXISTS schema_migrations (
    version TEXT PRIMARY KEY,
    applied_at TEXT NOT NULL DEFAULT (datetime('now')),
    description TEXT
);
)sql";

// metrics_json is plain TEXT, so the schema does not check that it holds JSON; the descending
// timestamp index suits newest-first reads.
const char* const kQualitySnapshots = R"sql(-- 002_quality_snapshots: source quality metrics over time.
CREATE TABLE IF NOT EXISTS quality_snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    commit_hash TEXT NOT NULL,
    timestamp TEXT NOT NULL DEFAULT (datetime('now')),
    metrics_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_quality_snapshots_timestamp ON quality_snapshots(timestamp DESC);
)sql";

// Application order is array order, so a new migration goes at the end with a name of its own and
// the next version.
const Migration kMigrations[] = {
    {"001_initial", "1.0", "Initial schema: counters, artifact_registry, execution_log, slot_fill_log", kInitial},
    {"002_quality_snapshots", "1.1", "Add quality_snapshots table", kQualitySnapshots},
};

}  // namespace

// The span views a static array, so it stays valid for the whole program and always holds these
// two entries.
std::span<const Migration> builtin_migrations() { return kMigrations; }

}  // namespace tevo_db
