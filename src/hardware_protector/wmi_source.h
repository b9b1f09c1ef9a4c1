#pragma once
// Reading hardware identifiers through WMI, behind an interface so that tests can give rows.
#include <windows.h>
#include <oaidl.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One property of each result row, in the order WMI gives the rows: its text, or none where
// the value is null or empty.
using WmiPropertyRows = std::vector<std::optional<std::string>>;

class WmiSource {
 public:
  virtual ~WmiSource() = default;
  // Runs a WQL query and fetches `property` from every row; errors name the failing call.
  virtual std::expected<WmiPropertyRows, std::string> query(std::wstring_view wql, std::wstring_view property) = 0;
};

// Initialises COM on the calling thread (multithreaded apartment) and process-wide COM
// security, and connects to ROOT\CIMV2. COM stays initialised: the caller's process is short-lived.
std::expected<std::unique_ptr<WmiSource>, std::string> connect_wmi();

// A fetched property: its text (an empty text included), none for VT_NULL or VT_EMPTY, an
// error for any other type.
std::expected<std::optional<std::string>, std::string> wmi_property_text(const VARIANT& value,
                                                                         std::wstring_view property);
