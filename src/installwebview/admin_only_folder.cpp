/*
 * Builds a folder security descriptor from SDDL text and creates a new folder with it.
 * create_admin_only_folder first asks user_sid_needing_own_access whether the caller's own user
 * needs an entry, converts admin_only_folder_sddl's text through admin_only_folder_security and
 * hands the result to CreateDirectoryW. The first failing step returns the system's error text and
 * ends the rest.
 */
#include "installwebview/admin_only_folder.h"

#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <vector>

#include "system/system_error.h"

namespace {

bool is_administrator() {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  // SECURITY_MAX_SID_SIZE fits any SID; if the SID cannot be built the process counts as no
  // administrator, so its user gets its own entry.
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) return false;
  BOOL member = FALSE;
  // The effective token: under UAC a filtered token holds the group for denying only.
  return CheckTokenMembership(nullptr, sid, &member) && member;
}

}  // namespace

std::wstring admin_only_folder_sddl(const std::optional<std::wstring>& own_user_sid) {
  // P: protected, nothing inherited; OICI: files and folders inside get the same entries.
  std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  // SY and BA are the local system and built-in administrators and FA is full file access; the
  // user entry takes the same form with its SID text.
  if (own_user_sid) sddl += L"(A;OICI;FA;;;" + *own_user_sid + L")";
  return sddl;
}

std::expected<std::optional<std::wstring>, std::string> user_sid_needing_own_access() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::unexpected(last_error_text());
  unique_handle token(raw);
  DWORD size = 0;
  // This call only learns the needed size and fails by design; a size of 0 means even that failed.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    return std::unexpected(last_error_text());
  const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (IsWellKnownSid(user, WinLocalSystemSid) || is_administrator()) return std::optional<std::wstring>();
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(user, &text)) return std::unexpected(last_error_text());
  const local_mem<wchar_t> owned(text);
  return std::optional<std::wstring>(std::wstring(text));
}

std::expected<LocalSecurityDescriptor, std::string> admin_only_folder_security(
    const std::optional<std::wstring>& own_user_sid) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(admin_only_folder_sddl(own_user_sid).c_str(), SDDL_REVISION_1,
                                                            &raw, nullptr))
    return std::unexpected(last_error_text());
  return LocalSecurityDescriptor(raw);
}

std::expected<void, std::string> create_admin_only_folder(const std::wstring& path) {
  const auto user = user_sid_needing_own_access();
  if (!user) return std::unexpected(user.error());
  const auto security = admin_only_folder_security(*user);
  if (!security) return std::unexpected(security.error());
  // `security` holds the descriptor until the function returns, after CreateDirectoryW has applied
  // it.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security->get(), FALSE};
  // Fails on anything already there: a folder someone made in advance is never used.
  if (!CreateDirectoryW(path.c_str(), &attributes)) return std::unexpected(last_error_text());
  return {};
}
