#pragma once
// The machine's hardware hash: SHA-256 of "<processor id>-<board serial>-<BIOS serial>" as WMI
// reports them. Computed only in the `hardware-hash` child process.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "hardware_protector/wmi_source.h"

using HardwareHash = std::array<std::uint8_t, 32>;

struct ProcessorIdRow {
  std::optional<std::string> ProcessorId;
};
struct SerialNumberRow {
  std::optional<std::string> SerialNumber;
};

struct HardwareRows {
  std::vector<ProcessorIdRow> processors;
  std::vector<SerialNumberRow> boards;
  std::vector<SerialNumberRow> bioses;
};

inline constexpr const wchar_t* kProcessorQuery = L"SELECT ProcessorId FROM Win32_Processor";
inline constexpr const wchar_t* kBoardQuery = L"SELECT SerialNumber FROM Win32_BaseBoard";
inline constexpr const wchar_t* kBiosQuery = L"SELECT SerialNumber FROM Win32_BIOS";

// The first row's value of each query, or its default text where there is no row or no value,
// joined with "-"; nothing trimmed, case kept.
std::string hardware_text(const HardwareRows& rows);

// Runs the three queries on `wmi` and hashes their hardware text.
std::expected<HardwareHash, std::string> compute_hardware_hash(WmiSource& wmi);
// The same through the system's WMI (COM initialised on the calling thread).
std::expected<HardwareHash, std::string> compute_hardware_hash();
