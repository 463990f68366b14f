/*
 * Stores and reads a book's outline nodes in the outline_nodes table, opening the database on each
 * call. Listing writes rows straight into compact JSON text through append_node, while creation
 * returns an object from node_json built from the request; both give the same nine keys in the
 * same order. Update builds its SET list from the fields present, and reorder rewrites sort_order
 * for a list of ids inside one transaction.
 */
#include "planning/outline_nodes.h"

#include <fmt/format.h>

#include "core/ids.h"
#include "core/json_write.h"
#include "core/time_stamp.h"
#include "planning/database.h"
#include "planning/json_text.h"
#include "planning/statement.h"

namespace planning {

namespace {

// An update or delete of a node that is gone (deleted, or lost with a restore) says so.
constexpr const char* kNodeNotFound = "大纲节点不存在";

// Builds the object from values already in hand; empty optionals become JSON null through
// core::or_null.
core::ojson node_json(std::string id, std::string book_id, std::optional<std::string> parent_id, std::string title,
                      std::optional<std::string> content, std::optional<std::string> chapter_id, int32_t sort_order,
                      std::string created_at, std::string updated_at) {
  core::ojson o = core::ojson::object();
  o["id"] = std::move(id);
  o["book_id"] = std::move(book_id);
  o["parent_id"] = core::or_null(parent_id);
  o["title"] = std::move(title);
  o["content"] = core::or_null(content);
  o["chapter_id"] = core::or_null(chapter_id);
  o["sort_order"] = sort_order;
  o["created_at"] = std::move(created_at);
  o["updated_at"] = std::move(updated_at);
  return o;
}

// Appends one row as the compact JSON object node_json would give.
core::Status append_node(std::string& out, const Statement& row) {
  // st holds the first failure; every later lambda call then returns at once, so the row stops
  // there and that error is returned.
  core::Status st;
  auto text = [&](const char* key, int column) {
    if (!st) return;
    auto v = row.text_view(column);
    if (!v) {
      st = core::fail(v.error());
      return;
    }
    out += key;
    core::append_quoted_utf8(out, *v);
  };
  auto optional_text = [&](const char* key, int column) {
    if (!st) return;
    auto v = row.optional_text_view(column);
    if (!v) {
      st = core::fail(v.error());
      return;
    }
    out += key;
    append_json_string(out, *v);
  };
  // Columns are read by position, so this order must match the SELECT list in get_outline_nodes:
  // id is column 0 through updated_at at 8.
  text("{\"id\":", 0);
  text(",\"book_id\":", 1);
  optional_text(",\"parent_id\":", 2);
  text(",\"title\":", 3);
  optional_text(",\"content\":", 4);
  optional_text(",\"chapter_id\":", 5);
  if (st) {
    auto sort_order = row.int32(6);
    if (!sort_order) return core::fail(sort_order.error());
    out += ",\"sort_order\":";
    out += std::to_string(*sort_order);
  }
  text(",\"created_at\":", 7);
  text(",\"updated_at\":", 8);
  out += '}';
  return st;
}

}  // namespace

core::Result<std::string> get_outline_nodes(std::string book_id) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  auto stmt = Statement::prepare(*db,
                                 "SELECT id, book_id, parent_id, title, content, chapter_id, sort_order, created_at, "
                                 "updated_at FROM outline_nodes WHERE book_id = ? ORDER BY sort_order ASC");
  if (!stmt) return core::fail(stmt.error());
  if (auto st = stmt->bind(1, book_id); !st) return core::fail(st.error());
  // The list starts as "[" (size 1), so a comma goes before every row but the first; a book with
  // no rows gives "[]".
  std::string list = "[";
  while (true) {
    // A failure part-way through the rows discards the text built so far.
    auto more = stmt->step();
    if (!more) return core::fail(more.error());
    if (!*more) break;
    if (list.size() > 1) list += ',';
    if (auto st = append_node(list, *stmt); !st) return core::fail(st.error());
  }
  list += ']';
  return list;
}

core::Result<core::ojson> create_outline_node(CreateOutlineNodeRequest node) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  // created_at and updated_at share one timestamp, and the returned object echoes the request
  // rather than reading the row back.
  std::string id = core::new_uuid_v4();
  std::string now = core::local_now_rfc3339();
  if (auto st = execute(*db,
                        "INSERT INTO outline_nodes (id, book_id, parent_id, title, content, chapter_id, sort_order, "
                        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        id, node.book_id, node.parent_id, node.title, node.content, node.chapter_id,
                        static_cast<int64_t>(node.sort_order), now, now);
      !st)
    return core::fail(st.error());
  return node_json(std::move(id), std::move(node.book_id), std::move(node.parent_id), std::move(node.title),
                   std::move(node.content), std::move(node.chapter_id), node.sort_order, now, now);
}

core::Status update_outline_node(std::string id, UpdateOutlineNodeRequest data) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  std::string now = core::local_now_rfc3339();
  // The SET list is built only from these fixed fragments; every value is a bound parameter.
  std::string sets;
  auto add = [&sets](const char* fragment) {
    if (!sets.empty()) sets += ", ";
    sets += fragment;
  };
  if (data.title) add("title = ?");
  if (data.content) add("content = ?");
  if (data.chapter_id) add("chapter_id = ?");
  if (data.sort_order) add("sort_order = ?");
  if (data.parent_id) add("parent_id = ?");
  // updated_at is always set, so the SET list is never empty, even when the request carries no
  // field.
  add("updated_at = ?");
  auto stmt = Statement::prepare(*db, fmt::format("UPDATE outline_nodes SET {} WHERE id = ?", sets));
  if (!stmt) return core::fail(stmt.error());
  // Values are bound in the same field order as the fragments above, with id last for the WHERE
  // clause: title and sort_order set give title at 1, sort_order at 2, updated_at at 3 and id at
  // 4.
  int index = 0;
  core::Status st;
  if (data.title && st) st = stmt->bind(++index, *data.title);
  if (data.content && st) st = stmt->bind(++index, *data.content);
  if (data.chapter_id && st) st = stmt->bind(++index, *data.chapter_id);
  if (data.sort_order && st) st = stmt->bind(++index, static_cast<int64_t>(*data.sort_order));
  if (data.parent_id && st) st = stmt->bind(++index, *data.parent_id);
  if (st) st = stmt->bind(++index, now);
  if (st) st = stmt->bind(++index, id);
  if (!st) return st;
  if (auto ran = stmt->run(); !ran) return ran;
  // No row changed means no node has that id, reported as not found.
  if (db->changes() == 0) return core::fail(kNodeNotFound);
  return {};
}

core::Status delete_outline_node(std::string id) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  // kNodeNotFound is passed as the error text for this delete.
  return execute_on_row(*db, kNodeNotFound, "DELETE FROM outline_nodes WHERE id = ?", id);
}

core::Status reorder_outline_nodes(std::string book_id, std::vector<std::string> ids) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  std::string now = core::local_now_rfc3339();
  // All updates form one transaction, so either every listed node gets its new position or none
  // does.
  if (auto st = db->exec("BEGIN DEFERRED"); !st) return st;
  auto updates = [&]() -> core::Status {
    auto stmt = Statement::prepare(*db, "UPDATE outline_nodes SET sort_order = ?, updated_at = ? WHERE id = ? AND book_id = ?");
    if (!stmt) return core::fail(stmt.error());
    // The position in ids becomes sort_order: ids [c, a, b] give c 0, a 1, b 2. An id of another
    // book matches no row and is passed over; unlisted nodes keep their values.
    for (size_t i = 0; i < ids.size(); ++i) {
      if (auto st = bind_all(*stmt, static_cast<int64_t>(i), now, ids[i], book_id); !st) return st;
      if (auto st = stmt->run(); !st) return st;
      // Reset lets the same prepared statement be bound again for the next id.
      stmt->reset();
    }
    return {};
  }();
  // A failed COMMIT also rolls back; the ROLLBACK's own result is ignored and the earlier error
  // returned.
  if (updates) updates = db->exec("COMMIT");
  if (!updates) {
    (void)db->exec("ROLLBACK");
    return updates;
  }
  return {};
}

}  // namespace planning
