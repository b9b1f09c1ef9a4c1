/*
 * Makes the task document and checks it. The start boundary is the local date of `local_now`
 * joined with the fixed start time. build_task_xml fills the template's placeholders in a single
 * scan, escaping the path, the argument and the boundary. validate_task_xml loads xmllite.dll for
 * the call and reads the document to its end with XmlLite to prove it well-formed.
 */
#include "task_schedule_install/task_xml.h"

#include <shlwapi.h>
#include <xmllite.h>

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "base/com_ptr.h"
#include "system/xmllite_dll.h"

namespace {

std::string two_digit_time(unsigned hour, unsigned minute, unsigned second) {
  char text[16];
  // The modulo keeps each field at two digits, so TASK_START_TIME {6, 30, 0} gives "06:30:00".
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", hour % 100, minute % 100, second % 100);
  return text;
}

}  // namespace

std::string task_start_time_text() {
  return two_digit_time(TASK_START_TIME.hour, TASK_START_TIME.minute, TASK_START_TIME.second);
}

std::string start_boundary_text(const SYSTEMTIME& local_now) {
  char date[16];
  // Each value is cut to its field's width, so the text stays 11 characters and fits the buffer.
  std::snprintf(date, sizeof date, "%04u-%02u-%02uT", local_now.wYear % 10000u, local_now.wMonth % 100u,
                local_now.wDay % 100u);
  return date + task_start_time_text();
}

std::string escape_xml_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Line breaks become character references so that attribute-value normalisation keeps them
      // as they stand.
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string build_task_xml(const TaskTexts& texts, std::string_view start_boundary) {
  const std::string escaped_boundary = escape_xml_value(start_boundary);
  const std::string escaped_path = escape_xml_value(texts.exe_path);
  const std::string escaped_arguments = escape_xml_value("update");
  const std::initializer_list<std::pair<std::string_view, std::string_view>> values = {
      {"{{author}}", texts.author},
      {"{{task_name}}", texts.task_name},
      {"{{start_boundary}}", escaped_boundary},
      {"{{exe_path}}", escaped_path},
      {"{{arguments}}", escaped_arguments},
  };
  // One pass over the template, so a value that looks like a placeholder stays as it is.
  std::string out;
  const std::string_view tpl = TASK_XML_TEMPLATE;
  for (size_t pos = 0; pos < tpl.size();) {
    bool replaced = false;
    // Only text starting with "{{" is compared. An unknown placeholder is copied a character at a
    // time.
    if (tpl.compare(pos, 2, "{{") == 0) {
      for (const auto& [placeholder, value] : values) {
        if (tpl.compare(pos, placeholder.size(), placeholder) == 0) {
          out += value;
          pos += placeholder.size();
          replaced = true;
          break;
        }
      }
    }
    // A value such as "{{exe_path}}" is appended once and never rescanned.
    if (!replaced) out += tpl[pos++];
  }
  return out;
}

TaskResult<void> validate_task_xml(std::string_view document) {
  const auto xmllite = xmllite::load();
  if (!xmllite) return std::unexpected(ComError{xmllite.error(), std::nullopt});

  // Declared after the module: both are released before the library is unloaded.
  com_ptr<IStream> input;
  *input.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(document.data()), static_cast<UINT>(document.size()));
  if (!input) return std::unexpected(ComError{E_OUTOFMEMORY, std::nullopt});
  com_ptr<IXmlReader> reader;
  // A null allocator makes the reader use the default one.
  const HRESULT hr = xmllite->create_xml_reader(__uuidof(IXmlReader), reader.put_void(), nullptr);
  if (FAILED(hr)) return std::unexpected(com_error(hr));
  if (!reader) return std::unexpected(missing_interface_error());

  if (FAILED(reader->SetInput(input.get()))) return std::unexpected(InvalidXml{});
  XmlNodeType node;
  HRESULT step;
  // Read answers S_OK for each node, S_FALSE at the end, and a failing HRESULT at malformed input.
  while ((step = reader->Read(&node)) == S_OK) {
  }
  if (step != S_FALSE) return std::unexpected(InvalidXml{});  // S_FALSE: the end of the document
  return {};
}
