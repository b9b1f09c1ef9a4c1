/*
 * Builds the hardware text from three WMI queries and hashes it with SHA-256.
 * compute_hardware_hash runs the processor, board and BIOS queries in that order and stops at the
 * first error. It wraps each returned value in its row type and passes the rows to hardware_text.
 * The overload without arguments first connects to the system's WMI.
 */
#include "hardware_protector/hardware_hash.h"

#include "hardware_protector/crypto.h"

namespace {

template <class Row, class Field>
std::string first_value_or(const std::vector<Row>& rows, Field field, const char* fallback) {
  // Only the first row counts. An empty vector, or a first row with no value, gives the default
  // text; an empty string is kept as it is.
  if (rows.empty() || !(rows.front().*field)) return fallback;
  return *(rows.front().*field);
}

}  // namespace

std::string hardware_text(const HardwareRows& rows) {
  return first_value_or(rows.processors, &ProcessorIdRow::ProcessorId, "UNKNOWN_CPU_ID") + "-" +
         first_value_or(rows.boards, &SerialNumberRow::SerialNumber, "UNKNOWN_MB_SERIAL") + "-" +
         first_value_or(rows.bioses, &SerialNumberRow::SerialNumber, "UNKNOWN_BIOS_SERIAL");
}

std::expected<HardwareHash, std::string> compute_hardware_hash(WmiSource& wmi) {
  HardwareRows rows;
  auto read = [&wmi]<class Row>(const wchar_t* wql, const wchar_t* property, std::vector<Row>& into)
      -> std::expected<void, std::string> {
    auto values = wmi.query(wql, property);
    if (!values) return std::unexpected(values.error());
    for (auto& v : *values) into.push_back(Row{std::move(v)});
    return {};
  };
  if (auto r = read(kProcessorQuery, L"ProcessorId", rows.processors); !r) return std::unexpected(r.error());
  if (auto r = read(kBoardQuery, L"SerialNumber", rows.boards); !r) return std::unexpected(r.error());
  if (auto r = read(kBiosQuery, L"SerialNumber", rows.bioses); !r) return std::unexpected(r.error());

  const std::string text = hardware_text(rows);
  // The text's bytes are hashed without the terminator, so the same three values always give the
  // same hash.
  return sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::expected<HardwareHash, std::string> compute_hardware_hash() {
  auto wmi = connect_wmi();
  if (!wmi) return std::unexpected(wmi.error());
  return compute_hardware_hash(**wmi);
}
