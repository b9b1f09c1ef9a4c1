#pragma once
// A folder for a program that may run with the rights of the local system account: nobody but
// the system and the administrators may put a file beside it (a planted DLL would load with
// those rights), and it inherits nothing from its parent, where any user may create files.
#include <expected>
#include <optional>
#include <string>

#include "base/handles.h"

// The folder's security: full control for the local system account and the administrators,
// inherited by what it holds, nothing from the parent. `own_user_sid` is added with full control
// for a process that is neither (it writes and deletes the file itself); a process of the same
// user could change the folder's security as its owner anyway.
std::wstring admin_only_folder_sddl(const std::optional<std::wstring>& own_user_sid);

using LocalSecurityDescriptor = local_mem<void>;

// That security as the system reads it from the text; the error is the system's error text.
std::expected<LocalSecurityDescriptor, std::string> admin_only_folder_security(
    const std::optional<std::wstring>& own_user_sid);

// The running process's user as SDDL text when it is neither the local system account nor a
// member of the administrators with the group in effect; empty for those.
std::expected<std::optional<std::wstring>, std::string> user_sid_needing_own_access();

// Creates the folder at `path` with that security; fails when anything is already there.
// The error is the system's error text.
std::expected<void, std::string> create_admin_only_folder(const std::wstring& path);
