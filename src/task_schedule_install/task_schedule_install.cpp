/*
 * Runs the Task Scheduler steps for installing and removing the update task in the order
 * TaskScheduler demands. It stops at the first failing step and returns that step's error. The
 * _with forms take the scheduler, and for installing the local time, so tests can supply them. The
 * plain forms use the COM scheduler and the current local time.
 */
#include "task_schedule_install/task_schedule_install.h"

#include "base/log.h"
#include "base/utf.h"

namespace {

constexpr std::string_view kTarget = "desktop_client::task_schedule_install";

// What registering and deleting both start with: the service, connected, and its root folder.
TaskResult<void> open_root_folder(TaskScheduler& scheduler) {
  // Each step returns its own TaskResult<void>, which is passed on unchanged on failure.
  if (auto r = scheduler.create_service(); !r) return r;
  if (auto r = scheduler.connect(); !r) return r;
  log_debug(kTarget, "Connect OK");
  if (auto r = scheduler.get_root_folder(); !r) return r;
  log_debug(kTarget, "got root folder");
  return {};
}

}  // namespace

TaskResult<void> install_upgrade_task_with(const TaskTexts& texts, const SYSTEMTIME& local_now,
                                           TaskScheduler& scheduler) {
  log_debug(kTarget, "register task at time " + task_start_time_text());
  const std::string document = build_task_xml(texts, start_boundary_text(local_now));
  log_debug(kTarget, "generated task xml: " + document);
  // The document is checked before any COM call, so an invalid one leaves the scheduler untouched.
  if (auto valid = validate_task_xml(document); !valid) return valid;
  // Text that is not UTF-8 cannot be handed over as it stands.
  const auto xml = utf8_to_utf16(document);
  const auto name = utf8_to_utf16(texts.task_name);
  // A task name that is not UTF-8 is also reported as InvalidXml.
  if (!xml || !name) return std::unexpected(InvalidXml{});

  if (auto r = open_root_folder(scheduler); !r) return r;
  if (auto r = scheduler.new_task(); !r) return r;
  log_debug(kTarget, "created new task");
  if (auto r = scheduler.put_xml_text(*xml); !r) return r;
  log_debug(kTarget, "SetXmlText OK");
  if (auto r = scheduler.register_task_definition(*name); !r) return r;
  log_debug(kTarget, "RegisterTaskDefinition OK");
  return {};
}

TaskResult<void> uninstall_upgrade_task_with(std::string_view task_name, TaskScheduler& scheduler) {
  const auto name = utf8_to_utf16(task_name);
  // Here the same failure is reported as an invalid argument instead.
  if (!name) return std::unexpected(ComError{E_INVALIDARG, std::nullopt});

  if (auto r = open_root_folder(scheduler); !r) return r;
  if (auto r = scheduler.delete_task(*name); !r) return r;
  log_debug(kTarget, "DeleteTask OK");
  return {};
}

TaskResult<void> install_upgrade_task(const TaskTexts& texts) {
  SYSTEMTIME local_now;
  GetLocalTime(&local_now);  // the system clock under this machine's time-zone rules
  ComTaskScheduler scheduler;
  // `scheduler` releases its interfaces when this returns.
  return install_upgrade_task_with(texts, local_now, scheduler);
}

TaskResult<void> uninstall_upgrade_task(std::string_view task_name) {
  ComTaskScheduler scheduler;
  return uninstall_upgrade_task_with(task_name, scheduler);
}
