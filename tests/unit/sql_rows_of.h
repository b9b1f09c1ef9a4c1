#pragma once
// Rows as a test states them, written the way exec_db_query writes its answer.
#include <string>
#include <vector>

#include "function_call/reply.h"

using TextRows = std::vector<std::vector<std::string>>;

inline SqlRows sql_rows(const TextRows& texts) {
  SqlRows rows;
  for (const auto& row : texts) {
    add_sql_row(rows);
    for (const auto& text : row) add_sql_text(rows, text);
  }
  return rows;
}
