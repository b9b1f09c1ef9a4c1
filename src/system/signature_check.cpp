/*
 * Runs an Authenticode check on an open file through WinVerifyTrust, with the generic verify
 * action, no user interface and no revocation checks. A second call always closes the verification
 * state, and a non-zero status becomes a context error with the system's text.
 */
#include "system/signature_check.h"

#include <softpub.h>
#include <wintrust.h>

#include "system/system_error.h"

ContextResult<void> verify_signature(const std::wstring& path, HANDLE file) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window tells WinVerifyTrust never to interact with the user.
  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  // The close call releases the state even after a failed check. The first call's status is the
  // one reported.
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (status != ERROR_SUCCESS)
    return std::unexpected(context_error("WinVerifyTrust: " + system_error_text(static_cast<DWORD>(status))));
  return {};
}
