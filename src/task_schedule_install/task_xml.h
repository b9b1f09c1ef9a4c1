#pragma once
// The scheduled task's definition: a version 1.2 task document filled from a fixed template.
#include <windows.h>

#include <string>
#include <string_view>

#include "task_schedule_install/task_schedule_error.h"

// The template kept under resources/, with {{author}}, {{task_name}}, {{start_boundary}},
// {{exe_path}} and {{arguments}} in place of the values.
extern const std::string_view TASK_XML_TEMPLATE;

// The texts that identify the task and what it runs.
struct TaskTexts {
  std::string_view author;
  std::string_view task_name;
  std::string_view exe_path;
};

// The task's daily start, 06:30:00 local time.
struct TaskStartTime {
  unsigned hour, minute, second;
};
inline constexpr TaskStartTime TASK_START_TIME{6, 30, 0};

// TASK_START_TIME as hh:mm:ss.
std::string task_start_time_text();

// The local date of `local_now` joined with TASK_START_TIME: YYYY-MM-DDThh:mm:ss, no zone.
std::string start_boundary_text(const SYSTEMTIME& local_now);

// Replaces & < > " ' line feed and carriage return by entities; all else stays.
std::string escape_xml_value(std::string_view text);

// The task document; author and task name go in unchanged, the start boundary, the path
// and the argument `update` escaped.
std::string build_task_xml(const TaskTexts& texts, std::string_view start_boundary);

// Parses the document with XmlLite's pull reader to its end: InvalidXml at the first
// reader error; a ComError when the reader itself cannot be made.
TaskResult<void> validate_task_xml(std::string_view document);
