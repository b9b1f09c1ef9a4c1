// The hardware hash from WMI rows given by the test, and once from the system's own WMI.
#include <gtest/gtest.h>

#include <map>

#include "base/com_ptr.h"
#include "base/native_thread.h"
#include "hardware_protector/crypto.h"
#include "hardware_protector/hardware_hash.h"
#include "win_helpers/hex_text.h"

namespace {

using Rows = std::expected<WmiPropertyRows, std::string>;

// Test double for WmiSource. It records every (WQL, property) pair it is asked for, in call order,
// and answers from the map by the exact WQL text. Any query not in the map gets an empty row list,
// not an error, so an unset query behaves like a machine with no rows.
class FakeWmi final : public WmiSource {
 public:
  // Keyed by the whole query text, so a query that differs by a single character falls back to no
  // rows.
  std::map<std::wstring, Rows> answers;
  // Kept in call order, so a test can check both which queries ran and in what sequence.
  std::vector<std::pair<std::wstring, std::wstring>> asked;

  Rows query(std::wstring_view wql, std::wstring_view property) override {
    asked.emplace_back(wql, property);
    const auto it = answers.find(std::wstring(wql));
    // Returns a copy of the stored answer, so asking the same query again gives the same rows.
    return it == answers.end() ? Rows(WmiPropertyRows{}) : it->second;
  }
};

// The expected digest: SHA-256 over the raw bytes of the UTF-8 text, written as hex so it can be
// compared with compute_hardware_hash. If sha256 fails, .value() throws and the test fails.
std::string hex_sha256(const std::string& text) {
  return to_hex_string(sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).value());
}

// One table row: the rows each of the three queries returns, and the exact text the hash must be
// taken over. Each entry is an optional string, where std::nullopt is a WMI null.
struct Machine {
  const char* name;
  WmiPropertyRows processors, boards, bioses;
  std::string text;
};

class HardwareText : public testing::TestWithParam<Machine> {};

TEST_P(HardwareText, IsHashedFromTheFirstRowsOrTheDefaults) {
  FakeWmi wmi;
  // Answers are looked up by exact text, so the expected query strings below also pin what
  // kProcessorQuery, kBoardQuery and kBiosQuery must contain.
  wmi.answers = {{kProcessorQuery, GetParam().processors}, {kBoardQuery, GetParam().boards}, {kBiosQuery, GetParam().bioses}};
  const auto hash = compute_hardware_hash(wmi);
  ASSERT_TRUE(hash) << hash.error();
  EXPECT_EQ(to_hex_string(*hash), hex_sha256(GetParam().text));
  // compute_hardware_hash must ask in this order: processor, then board, then BIOS. Each query
  // must name the same property as its SELECT.
  const decltype(wmi.asked) expected_queries = {{L"SELECT ProcessorId FROM Win32_Processor", L"ProcessorId"},
                                                {L"SELECT SerialNumber FROM Win32_BaseBoard", L"SerialNumber"},
                                                {L"SELECT SerialNumber FROM Win32_BIOS", L"SerialNumber"}};
  EXPECT_EQ(wmi.asked, expected_queries);
}

// Stands for a null property value in the table. {none} is one row whose value is missing, while
// {} means no row at all.
const std::optional<std::string> none;
// The hashed text is the first row of each query, joined by '-'. A query gives its UNKNOWN_
// default when it has no row or its first row is null, and later rows are never used, even when
// the first is null. An empty string is kept, so {""} for the board gives "cpu--bios". Values are
// not trimmed or case-changed, and UTF-8 bytes pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, HardwareText,
    testing::Values(
        Machine{"all_present", {"BFEBFBFF000906EA"}, {"PM1234"}, {"BIOS-99"}, "BFEBFBFF000906EA-PM1234-BIOS-99"},
        Machine{"no_rows_at_all", {}, {}, {}, "UNKNOWN_CPU_ID-UNKNOWN_MB_SERIAL-UNKNOWN_BIOS_SERIAL"},
        Machine{"null_values", {none}, {none}, {none}, "UNKNOWN_CPU_ID-UNKNOWN_MB_SERIAL-UNKNOWN_BIOS_SERIAL"},
        Machine{"no_board_row", {"cpu"}, {}, {"bios"}, "cpu-UNKNOWN_MB_SERIAL-bios"},
        Machine{"null_bios_serial", {"cpu"}, {"mb"}, {none}, "cpu-mb-UNKNOWN_BIOS_SERIAL"},
        Machine{"empty_board_serial_is_kept", {"cpu"}, {""}, {"bios"}, "cpu--bios"},
        Machine{"empty_bios_serial_is_kept", {"cpu"}, {"mb"}, {""}, "cpu-mb-"},
        Machine{"only_the_first_processor_counts", {"first", "second"}, {"mb"}, {"bios"}, "first-mb-bios"},
        Machine{"first_row_without_value_is_not_skipped", {none, "second"}, {"mb"}, {"bios"}, "UNKNOWN_CPU_ID-mb-bios"},
        Machine{"nothing_trimmed_case_kept", {" Cpu\t"}, {"To be filled by O.E.M."}, {"0"}, " Cpu\t-To be filled by O.E.M.-0"},
        Machine{"non_ascii_hashed_as_utf8", {"cpu"}, {"Pr\xC3\xBC" "fung"}, {"0"}, "cpu-Pr\xC3\xBC" "fung-0"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no answers, every query has no rows, so this pins the hash of the all-defaults text as a
// fixed constant. A change to the default text or to the hashing shows up here even if hex_sha256
// changed along with it.
TEST(HardwareHashOfDefaults, IsTheKnownDigest) {
  FakeWmi wmi;
  EXPECT_EQ(to_hex_string(compute_hardware_hash(wmi).value()),
            "b756aacd6805f141bf8721e24a876bda6364b480df59781f5d003ea52e89e4be");
}

// The board query is asked second. Its error text is passed through unchanged and the computation
// stops there, so only two queries are recorded.
TEST(HardwareHashFailure, EndsAtTheFailingQueryWithItsText) {
  FakeWmi wmi;
  wmi.answers[kBoardQuery] = std::unexpected("IEnumWbemClassObject::Next failed with HRESULT 0x80041010");
  const auto hash = compute_hardware_hash(wmi);
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error(), "IEnumWbemClassObject::Next failed with HRESULT 0x80041010");
  EXPECT_EQ(wmi.asked.size(), 2u) << "the BIOS is not queried after a failure";
}

// A VARIANT type, the BSTR text used when that type is VT_BSTR, and the expected result of
// wmi_property_text: text, std::nullopt, or an error message.
struct Property {
  const char* name;
  VARTYPE type;
  const wchar_t* text;  // for VT_BSTR
  std::expected<std::optional<std::string>, std::string> expected;
};

class PropertyText : public testing::TestWithParam<Property> {};

// Only the VARIANT member matching vt is set: a BSTR for VT_BSTR and the number 7 for VT_I4.
// VT_NULL and VT_EMPTY carry no value.
TEST_P(PropertyText, TextNullEmptyOrError) {
  unique_variant value;
  value.get()->vt = GetParam().type;
  if (GetParam().type == VT_BSTR) value.get()->bstrVal = SysAllocString(GetParam().text);
  if (GetParam().type == VT_I4) value.get()->lVal = 7;
  EXPECT_EQ(wmi_property_text(*value, L"SerialNumber"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PropertyText,
    testing::Values(Property{"text", VT_BSTR, L"None", std::optional<std::string>("None")},
                    Property{"empty_text", VT_BSTR, L"", std::optional<std::string>("")},
                    Property{"non_ascii_text", VT_BSTR, L"\u00e9", std::optional<std::string>("\xC3\xA9")},
                    Property{"null", VT_NULL, nullptr, std::optional<std::string>()},
                    Property{"empty", VT_EMPTY, nullptr, std::optional<std::string>()},
                    Property{"number", VT_I4, nullptr,
                             std::unexpected("WMI property SerialNumber has the unexpected VARIANT type 3")}),
    [](const auto& info) { return std::string(info.param.name); });

// True when ntdll exports wine_get_version. It gates the checks below on values that this
// environment reports as fixed.
bool running_under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The system's WMI, on a thread of its own since it initialises COM there.
TEST(SystemWmi, HashesWhatTheThreeQueriesGive) {
  // Filled only inside the thread. A failed connect leaves exactly one element holding the error,
  // which the size assertion prints through rows.at(0).error().
  std::vector<Rows> rows;
  // Starts as an error, so if the thread returns early, the test reports "not run".
  std::expected<HardwareHash, std::string> hash = std::unexpected("not run");
  // The lambda captures by reference, so join must finish before rows and hash are read.
  NativeThread([&] {
    auto wmi = connect_wmi();
    if (!wmi) return rows.push_back(std::unexpected(wmi.error()));
    rows.push_back((*wmi)->query(kProcessorQuery, L"ProcessorId"));
    rows.push_back((*wmi)->query(kBoardQuery, L"SerialNumber"));
    rows.push_back((*wmi)->query(kBiosQuery, L"SerialNumber"));
    // With no argument, this queries the system's WMI again on this thread. The comparison below
    // assumes both reads give the same values.
    hash = compute_hardware_hash();
  }).join();
  ASSERT_EQ(rows.size(), 3u) << rows.at(0).error();
  for (const auto& r : rows) ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(hash) << hash.error();

  // Rebuilt from the raw rows, so that the digest can be checked against hardware_text of exactly
  // those values.
  HardwareRows machine;
  // Each optional value becomes one row through brace initialisation: a ProcessorId for
  // processors, and a SerialNumber for boards and BIOSes.
  for (auto& v : *rows[0]) machine.processors.push_back({v});
  for (auto& v : *rows[1]) machine.boards.push_back({v});
  for (auto& v : *rows[2]) machine.bioses.push_back({v});
  ASSERT_FALSE(machine.processors.empty());
  ASSERT_TRUE(machine.processors[0].ProcessorId.has_value());
  EXPECT_FALSE(machine.processors[0].ProcessorId->empty());
  if (running_under_wine()) {
    ASSERT_FALSE(machine.boards.empty());
    ASSERT_FALSE(machine.bioses.empty());
    // These placeholder-looking values are kept as text and hashed like any other serial.
    EXPECT_EQ(machine.boards[0].SerialNumber, "None");
    EXPECT_EQ(machine.bioses[0].SerialNumber, "0");
  }
  EXPECT_EQ(to_hex_string(*hash), hex_sha256(hardware_text(machine))) << hardware_text(machine);
}

}  // namespace
