/*
 * Connects to WMI through COM and reads one text property from every row of a WQL query.
 * connect_wmi initialises COM and its security, gets the services and a context object, sets the
 * proxy blanket, and wraps them in a WmiConnection. Its query method runs the query, walks the
 * enumerator one row at a time, and converts each value with wmi_property_text. Each failing call
 * becomes an error that names the call and its HRESULT.
 */
#include "hardware_protector/wmi_source.h"

#include <wbemidl.h>

#include <cstdio>

#include "base/com_ptr.h"
#include "base/utf.h"
#include "system/system_error.h"

namespace {

std::string hresult_error(const char* call, HRESULT hr) {
  std::string text = std::string(call) + " failed with HRESULT " + hresult_hex(hr);
  // The HRESULT is looked up as a system message code; when no message is found, only the
  // hexadecimal value appears.
  if (const std::string message = system_message(static_cast<DWORD>(hr)); !message.empty()) text += ": " + message;
  return text;
}

class WmiConnection final : public WmiSource {
 public:
  WmiConnection(com_ptr<IWbemServices> services, com_ptr<IWbemContext> context)
      : services_(std::move(services)), context_(std::move(context)) {}

  std::expected<WmiPropertyRows, std::string> query(std::wstring_view wql, std::wstring_view property) override {
    const unique_bstr language(L"WQL"), text(wql);
    com_ptr<IEnumWbemClassObject> rows;
    // With forward-only and return-immediately, the call returns at once and rows are fetched as
    // Next is called, each row passing only once.
    HRESULT hr = services_->ExecQuery(language.get(), text.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                      context_.get(), rows.put());
    if (FAILED(hr)) return std::unexpected(hresult_error("IWbemServices::ExecQuery", hr));
    const std::wstring name(property);
    WmiPropertyRows values;
    while (true) {
      com_ptr<IWbemClassObject> row;
      ULONG returned = 0;
      // Waits without limit for a single row. A success code with zero rows returned marks the end
      // of the enumeration.
      hr = rows->Next(WBEM_INFINITE, 1, row.put(), &returned);
      if (FAILED(hr)) return std::unexpected(hresult_error("IEnumWbemClassObject::Next", hr));
      if (returned == 0) break;
      unique_variant value;
      // A property that is missing from the row makes Get fail, which ends the whole query with an
      // error rather than skipping the row.
      hr = row->Get(name.c_str(), 0, value.get(), nullptr, nullptr);
      if (FAILED(hr)) return std::unexpected(hresult_error("IWbemClassObject::Get", hr));
      // A value of any type other than null, empty or string also ends the whole query, so one odd
      // row loses every other row.
      auto text = wmi_property_text(*value, property);
      if (!text) return std::unexpected(text.error());
      values.push_back(std::move(*text));
    }
    return values;
  }

 private:
  com_ptr<IWbemServices> services_;
  com_ptr<IWbemContext> context_;
};

}  // namespace

std::expected<std::optional<std::string>, std::string> wmi_property_text(const VARIANT& value,
                                                                         std::wstring_view property) {
  switch (value.vt) {
    case VT_NULL:
    case VT_EMPTY:
      return std::nullopt;
    case VT_BSTR:
      // The length comes from the BSTR's own length prefix, not from a terminator.
      return utf16_to_utf8_lossy(std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal)));
    default:
      // The VARIANT type is shown as its decimal number.
      return std::unexpected("WMI property " + utf16_to_utf8_lossy(property) + " has the unexpected VARIANT type " +
                             std::to_string(value.vt));
  }
}

std::expected<std::unique_ptr<WmiSource>, std::string> connect_wmi() {
  // A thread that already has a single-threaded apartment fails here. A thread already in the
  // multithreaded apartment gets S_FALSE, which counts as success.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return std::unexpected(hresult_error("CoInitializeEx", hr));
  // A value of -1 lets COM choose the authentication services for the process.
  hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                            nullptr, EOAC_NONE, nullptr);
  // Set already, by us or by someone before us: the process keeps that setting.
  if (FAILED(hr) && hr != RPC_E_TOO_LATE) return std::unexpected(hresult_error("CoInitializeSecurity", hr));

  com_ptr<IWbemLocator> locator;
  hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.put_void());
  if (FAILED(hr)) return std::unexpected(hresult_error("CoCreateInstance(WbemLocator)", hr));

  const unique_bstr name_space(L"ROOT\\CIMV2");
  com_ptr<IWbemServices> services;
  // Null user and password connect as the current user; the flag bounds how long the connection
  // attempt may wait.
  hr = locator->ConnectServer(name_space.get(), nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr,
                              nullptr, services.put());
  if (FAILED(hr)) return std::unexpected(hresult_error("IWbemLocator::ConnectServer", hr));

  com_ptr<IWbemContext> context;
  hr = CoCreateInstance(CLSID_WbemContext, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemContext, context.put_void());
  if (FAILED(hr)) return std::unexpected(hresult_error("CoCreateInstance(WbemContext)", hr));

  // The blanket is set on the services proxy, so the calls made through it use per-call
  // authentication with impersonation.
  hr = CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(hr)) return std::unexpected(hresult_error("CoSetProxyBlanket", hr));

  return std::make_unique<WmiConnection>(std::move(services), std::move(context));
}
