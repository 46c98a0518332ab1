CREATE TABLE settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  device_id TEXT NOT NULL DEFAULT '',
  has_completed_first_run BOOLEAN NOT NULL DEFAULT 0,
  expose BOOLEAN NOT NULL DEFAULT 0,
  survey BOOLEAN NOT NULL DEFAULT TRUE,
  browser BOOLEAN NOT NULL DEFAULT 0,
  models TEXT NOT NULL DEFAULT '',
  agent BOOLEAN NOT NULL DEFAULT 0,
  tools BOOLEAN NOT NULL DEFAULT 0,
  working_dir TEXT NOT NULL DEFAULT '',
  local_work_mode TEXT NOT NULL DEFAULT 'off',
  local_access_mode TEXT NOT NULL DEFAULT 'restricted',
  context_length INTEGER NOT NULL DEFAULT 0,
  window_width INTEGER NOT NULL DEFAULT 0,
  window_height INTEGER NOT NULL DEFAULT 0,
  config_migrated BOOLEAN NOT NULL DEFAULT 0,
  airplane_mode BOOLEAN NOT NULL DEFAULT 0,
  turbo_enabled BOOLEAN NOT NULL DEFAULT 0,
  websearch_enabled BOOLEAN NOT NULL DEFAULT 0,
  selected_model TEXT NOT NULL DEFAULT '',
  sidebar_open BOOLEAN NOT NULL DEFAULT 0,
  last_home_view TEXT NOT NULL DEFAULT 'chat',
  think_enabled BOOLEAN NOT NULL DEFAULT 0,
  think_level TEXT NOT NULL DEFAULT '',
  cloud_setting_migrated BOOLEAN NOT NULL DEFAULT 0,
  remote TEXT NOT NULL DEFAULT '',
  auto_update_enabled BOOLEAN NOT NULL DEFAULT 1,
  mempalace_enabled BOOLEAN NOT NULL DEFAULT 0,
  mempalace_palace_path TEXT NOT NULL DEFAULT '',
  mempalace_wing TEXT NOT NULL DEFAULT '',
  mcp_enabled BOOLEAN NOT NULL DEFAULT 1,
  schema_version INTEGER NOT NULL DEFAULT 21
);
CREATE TABLE chats (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  browser_state TEXT,
  activity_key TEXT NOT NULL DEFAULT '',
  activity_at TEXT
);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id TEXT NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  thinking TEXT NOT NULL DEFAULT '',
  stream BOOLEAN NOT NULL DEFAULT 0,
  model_name TEXT,
  model_cloud BOOLEAN,
  model_tarnik_host BOOLEAN,
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  thinking_time_start TIMESTAMP,
  thinking_time_end TIMESTAMP,
  tool_result TEXT,
  FOREIGN KEY (chat_id) REFERENCES chats(id) ON DELETE CASCADE
);
CREATE TABLE sqlite_sequence(name,seq);
CREATE INDEX idx_messages_chat_id ON messages(chat_id);
CREATE TABLE tool_calls (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL,
  type TEXT NOT NULL,
  function_name TEXT NOT NULL,
  function_arguments TEXT NOT NULL,
  function_result TEXT,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
);
CREATE INDEX idx_tool_calls_message_id ON tool_calls(message_id);
CREATE TABLE attachments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL,
  filename TEXT NOT NULL,
  data BLOB NOT NULL,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
);
CREATE INDEX idx_attachments_message_id ON attachments(message_id);
CREATE TABLE users (
  name TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  cached_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_messages_chat_activity ON messages(chat_id, velunor_instant_key(updated_at));
CREATE INDEX idx_chats_activity ON chats(activity_key, id);
CREATE TRIGGER trg_messages_activity_insert_newest AFTER INSERT ON messages WHEN velunor_instant_key(NEW.updated_at) IS NOT NULL AND COALESCE((SELECT activity_at IS NOT NULL AND velunor_instant_key(NEW.updated_at) >= activity_key FROM chats WHERE id = NEW.chat_id), 0) BEGIN UPDATE chats SET activity_key = velunor_instant_key(NEW.updated_at), activity_at = NEW.updated_at WHERE id = NEW.chat_id; END;
CREATE TRIGGER trg_messages_activity_insert AFTER INSERT ON messages WHEN velunor_instant_key(NEW.updated_at) IS NULL OR COALESCE((SELECT activity_at IS NULL FROM chats WHERE id = NEW.chat_id), 0) BEGIN UPDATE chats SET (activity_key, activity_at) = (SELECT CASE WHEN stale THEN ck ELSE COALESCE(k, ck) END, CASE WHEN stale THEN NULL ELSE t END FROM (SELECT ck, k, t, u AND ck > COALESCE(k, '') AS stale FROM (SELECT COALESCE(velunor_instant_key(chats.created_at), '') AS ck, (SELECT velunor_instant_key(m.updated_at) FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NOT NULL ORDER BY velunor_instant_key(m.updated_at) DESC, m.id DESC LIMIT 1) AS k, (SELECT m.updated_at FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NOT NULL ORDER BY velunor_instant_key(m.updated_at) DESC, m.id DESC LIMIT 1) AS t, EXISTS (SELECT 1 FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NULL) AS u))) WHERE id = NEW.chat_id; END;
CREATE TRIGGER trg_messages_activity_delete AFTER DELETE ON messages WHEN velunor_instant_key(OLD.updated_at) IS NULL OR COALESCE((SELECT activity_at IS NULL OR velunor_instant_key(OLD.updated_at) >= activity_key FROM chats WHERE id = OLD.chat_id), 0) BEGIN UPDATE chats SET (activity_key, activity_at) = (SELECT CASE WHEN stale THEN ck ELSE COALESCE(k, ck) END, CASE WHEN stale THEN NULL ELSE t END FROM (SELECT ck, k, t, u AND ck > COALESCE(k, '') AS stale FROM (SELECT COALESCE(velunor_instant_key(chats.created_at), '') AS ck, (SELECT velunor_instant_key(m.updated_at) FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NOT NULL ORDER BY velunor_instant_key(m.updated_at) DESC, m.id DESC LIMIT 1) AS k, (SELECT m.updated_at FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NOT NULL ORDER BY velunor_instant_key(m.updated_at) DESC, m.id DESC LIMIT 1) AS t, EXISTS (SELECT 1 FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NULL) AS u))) WHERE id = OLD.chat_id; END;
CREATE TRIGGER trg_messages_activity_update_newest AFTER UPDATE OF chat_id, updated_at ON messages WHEN (NEW.chat_id IS NOT OLD.chat_id OR NEW.updated_at IS NOT OLD.updated_at) AND (NEW.chat_id IS OLD.chat_id AND velunor_instant_key(NEW.updated_at) IS NOT NULL AND COALESCE((SELECT activity_at IS NOT NULL AND velunor_instant_key(NEW.updated_at) >= activity_key FROM chats WHERE id = NEW.chat_id), 0)) BEGIN UPDATE chats SET activity_key = velunor_instant_key(NEW.updated_at), activity_at = NEW.updated_at WHERE id = NEW.chat_id; END;
CREATE TRIGGER trg_messages_activity_update AFTER UPDATE OF chat_id, updated_at ON messages WHEN (NEW.chat_id IS NOT OLD.chat_id OR NEW.updated_at IS NOT OLD.updated_at) AND NOT (NEW.chat_id IS OLD.chat_id AND velunor_instant_key(NEW.updated_at) IS NOT NULL AND COALESCE((SELECT activity_at IS NOT NULL AND velunor_instant_key(NEW.updated_at) >= activity_key FROM chats WHERE id = NEW.chat_id), 0)) AND NOT (NEW.chat_id IS OLD.chat_id AND velunor_instant_key(NEW.updated_at) IS NOT NULL AND velunor_instant_key(OLD.updated_at) IS NOT NULL AND COALESCE((SELECT activity_at IS NOT NULL AND velunor_instant_key(NEW.updated_at) < activity_key AND velunor_instant_key(OLD.updated_at) < activity_key FROM chats WHERE id = NEW.chat_id), 0)) BEGIN UPDATE chats SET (activity_key, activity_at) = (SELECT CASE WHEN stale THEN ck ELSE COALESCE(k, ck) END, CASE WHEN stale THEN NULL ELSE t END FROM (SELECT ck, k, t, u AND ck > COALESCE(k, '') AS stale FROM (SELECT COALESCE(velunor_instant_key(chats.created_at), '') AS ck, (SELECT velunor_instant_key(m.updated_at) FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NOT NULL ORDER BY velunor_instant_key(m.updated_at) DESC, m.id DESC LIMIT 1) AS k, (SELECT m.updated_at FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NOT NULL ORDER BY velunor_instant_key(m.updated_at) DESC, m.id DESC LIMIT 1) AS t, EXISTS (SELECT 1 FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NULL) AS u))) WHERE id IN (NEW.chat_id, OLD.chat_id); END;
CREATE TRIGGER trg_chats_activity_insert AFTER INSERT ON chats BEGIN UPDATE chats SET (activity_key, activity_at) = (SELECT CASE WHEN stale THEN ck ELSE COALESCE(k, ck) END, CASE WHEN stale THEN NULL ELSE t END FROM (SELECT ck, k, t, u AND ck > COALESCE(k, '') AS stale FROM (SELECT COALESCE(velunor_instant_key(chats.created_at), '') AS ck, (SELECT velunor_instant_key(m.updated_at) FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NOT NULL ORDER BY velunor_instant_key(m.updated_at) DESC, m.id DESC LIMIT 1) AS k, (SELECT m.updated_at FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NOT NULL ORDER BY velunor_instant_key(m.updated_at) DESC, m.id DESC LIMIT 1) AS t, EXISTS (SELECT 1 FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NULL) AS u))) WHERE id = NEW.id; END;
CREATE TRIGGER trg_chats_activity_update AFTER UPDATE OF created_at ON chats WHEN NEW.created_at IS NOT OLD.created_at BEGIN UPDATE chats SET (activity_key, activity_at) = (SELECT CASE WHEN stale THEN ck ELSE COALESCE(k, ck) END, CASE WHEN stale THEN NULL ELSE t END FROM (SELECT ck, k, t, u AND ck > COALESCE(k, '') AS stale FROM (SELECT COALESCE(velunor_instant_key(chats.created_at), '') AS ck, (SELECT velunor_instant_key(m.updated_at) FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NOT NULL ORDER BY velunor_instant_key(m.updated_at) DESC, m.id DESC LIMIT 1) AS k, (SELECT m.updated_at FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NOT NULL ORDER BY velunor_instant_key(m.updated_at) DESC, m.id DESC LIMIT 1) AS t, EXISTS (SELECT 1 FROM messages m WHERE m.chat_id = chats.id AND velunor_instant_key(m.updated_at) IS NULL) AS u))) WHERE id = NEW.id; END;
