// The two scheduled-task roles, given the process-wide texts; the entry point shows the
// error's display text.
#include "main/process_texts.h"
#include "main/roles.h"
#include "task_schedule_install/task_schedule_install.h"

namespace {

std::expected<void, std::string> with_display_text(const TaskResult<void>& result) {
  if (!result) return std::unexpected(fmt_task_schedule_error(result.error()));
  return {};
}

}  // namespace

std::expected<void, std::string> install_upgrade_task() {
  return with_display_text(install_upgrade_task(TaskTexts{AUTHOR, TASK_NAME, EXE_PATH}));
}

std::expected<void, std::string> uninstall_upgrade_task() { return with_display_text(uninstall_upgrade_task(TASK_NAME)); }
